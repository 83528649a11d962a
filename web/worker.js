// The worker's half of the page: runs celdump once, on one volume, in an
// in-memory folder, and hands the page what the program prints and the files
// it writes, as it goes.
//
// The build puts this file after the module's code (CeldumpModule, the
// factory that instantiates the program) inside one function, which the page
// turns into the worker's script; so the page needs no second file, no fetch
// and no script URL of its own, and works opened from disk too. Each worker
// runs the program once: the program keeps its state in static storage, so a
// new volume gets a new worker, a new module and a fresh folder.

// The folder the program runs in, and the name it opens there.
const kFolder = '/volume';
const kVolumeName = 'ressci.000';
// How often, at most, the page hears how far the run has got.
const kProgressEveryMs = 100;

// The cel files' names as the program makes them: the picture's payload
// offset and the cel's number, both hexadecimal. Sorted by the two numbers,
// they are in the order the program wrote them; any other name comes last.
function writtenOrder(a, b) {
  const pattern = /^([0-9A-F]{8})_([0-9A-F]+)\.bmp$/;
  const ma = pattern.exec(a);
  const mb = pattern.exec(b);
  if (ma && mb) {
    const byOffset = parseInt(ma[1], 16) - parseInt(mb[1], 16);
    return byOffset !== 0 ? byOffset : parseInt(ma[2], 16) - parseInt(mb[2], 16);
  }
  if (ma || mb) return ma ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Takes the files the program has written out of the folder (the volume
// stays): their names and bytes, in the order they were written.
function takeWrittenFiles(fs) {
  const names = fs.readdir(kFolder).filter((name) => name !== '.' && name !== '..' && name !== kVolumeName);
  names.sort(writtenOrder);
  return names.map((name) => {
    const bytes = fs.readFile(name);
    fs.unlink(name);
    return {name, bytes};
  });
}

// Standard output, byte for byte (the listing and the failure report), and
// the page's progress. The program writes to standard output only while it
// writes a listing line, before that entry's bitmaps, or the report at the
// end: whenever a line end arrives, every bitmap in the folder is finished,
// and those are handed to the page then, so that the folder never holds more
// than the bitmaps of the last moments.
function makeOutput(fs) {
  let bytes = new Uint8Array(1 << 16);
  let length = 0;
  let posted = 0;
  let lines = 0;
  let lastPost = 0;
  const post = (type, extra) => {
    const text = bytes.slice(posted, length);
    posted = length;
    const files = takeWrittenFiles(fs);
    self.postMessage({type, lines, text, files, ...extra},
                     [text.buffer, ...files.map((file) => file.bytes.buffer)]);
  };
  return {
    put(byte) {
      if (byte === null || byte === undefined) return;
      if (length === bytes.length) {
        const larger = new Uint8Array(bytes.length * 2);
        larger.set(bytes);
        bytes = larger;
      }
      // The device hands over signed bytes.
      bytes[length++] = byte & 0xff;
      if ((byte & 0xff) !== 0x0a) return;
      ++lines;
      const now = Date.now();
      if (now - lastPost < kProgressEveryMs) return;
      lastPost = now;
      post('progress', {});
    },
    // The rest of the output and of the files, with the exit status and the
    // whole output once more.
    finish(status, runMs) {
      post('done', {status, runMs, stdout: bytes.slice(0, length)});
    },
  };
}

async function runOnce(volumeFile) {
  let volume;
  try {
    volume = new Uint8Array(await volumeFile.arrayBuffer());
  } catch (error) {
    throw new Error(`the volume (${volumeFile.size} bytes) could not be read into memory: ${error.message}`);
  }
  self.postMessage({type: 'started', volumeSize: volume.length});
  let output = null;
  const program = await CeldumpModule({
    // The name the failure report gives the module, as the Linux program's.
    thisProgram: 'celdump',
    stdout: (byte) => output.put(byte),
    // The program writes nothing to standard error; the runtime's own words
    // (an abort) go to the console.
    stderr: () => {},
    printErr: (text) => console.warn(text),
  });
  const fs = program.FS;
  output = makeOutput(fs);
  fs.mkdir(kFolder);
  fs.chdir(kFolder);
  // The folder owns the volume's bytes from here on: no second copy.
  const stream = fs.open(kVolumeName, 'w+');
  fs.write(stream, volume, 0, volume.length, 0, /*canOwn=*/true);
  fs.close(stream);

  const started = performance.now();
  const status = program.callMain([]);
  output.finish(status, performance.now() - started);
}

self.onmessage = (event) => {
  runOnce(event.data.volume).catch((error) => {
    self.postMessage({type: 'failed', message: String((error && error.message) || error)});
  });
};
