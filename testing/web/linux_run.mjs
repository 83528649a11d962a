// What the Linux program makes of a volume, for the page's tests to hold the
// page against: its standard output, exit status and bitmaps, kept in a
// folder (once for all the tests: testing/web/make_volumes.mjs), and the fields
// of a bitmap the tests read back (as picture/bitmap.cpp names them); the
// members of a zip as Python's zipfile reads them.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The cel files' names in the order the program writes them: by the
// picture's payload offset, then by the cel's number (both hexadecimal).
function writtenOrder(a, b) {
  const [, offsetA, celA] = /^([0-9A-F]{8})_([0-9A-F]+)\.bmp$/.exec(a);
  const [, offsetB, celB] = /^([0-9A-F]{8})_([0-9A-F]+)\.bmp$/.exec(b);
  return parseInt(offsetA, 16) - parseInt(offsetB, 16) || parseInt(celA, 16) - parseInt(celB, 16);
}

// A run of the Linux program is kept in a folder of its own: its standard
// output (stdout), its exit status with the names of the files it wrote, in
// the order it wrote them, and the digest of each (run.json, written last),
// and the first `keep` of those files (kept/). A run may write hundreds of
// thousands of files: each is removed as soon as it is read, which is many
// times quicker than one removal of their folder.

// The folder made anew for a run of `program` on `volume`: the volume as
// ressci.000 in its run/ (a link where the file system allows one), and the
// command's options, standard output into stdout.
function prepare(volume, folder) {
  fs.rmSync(folder, {recursive: true, force: true});
  fs.mkdirSync(path.join(folder, 'run'), {recursive: true});
  fs.mkdirSync(path.join(folder, 'kept'));
  const target = path.join(folder, 'run', 'ressci.000');
  try {
    fs.linkSync(volume, target);
  } catch {
    fs.copyFileSync(volume, target);
  }
  return fs.openSync(path.join(folder, 'stdout'), 'w');
}

function finish(folder, status, keep) {
  const run = path.join(folder, 'run');
  const names = fs.readdirSync(run).filter((file) => file !== 'ressci.000').sort(writtenOrder);
  const digests = [];
  for (const [at, file] of names.entries()) {
    const from = path.join(run, file);
    digests.push(sha256(fs.readFileSync(from)));
    if (at < keep) fs.renameSync(from, path.join(folder, 'kept', file));
    else fs.unlinkSync(from);
  }
  fs.rmSync(run, {recursive: true, force: true});
  fs.writeFileSync(path.join(folder, 'run.json'), JSON.stringify({status, names, digests}));
}

// Runs `program` on `volume` and keeps the run in `folder`, keeping the
// first `keep` files it writes (all by default).
export function makeLinuxRunSync(program, volume, folder, keep = Infinity) {
  const stdout = prepare(volume, folder);
  const run = spawnSync(program, [], {cwd: path.join(folder, 'run'), stdio: ['ignore', stdout, 'inherit']});
  fs.closeSync(stdout);
  assert.equal(run.error, undefined);
  finish(folder, run.status, keep);
}

// The run kept in `folder`, or null where none is: its standard output, exit
// status, the names of the files it wrote in the order it wrote them, the
// digest of each, and the bytes of those kept.
export function readLinuxRun(folder) {
  const record = path.join(folder, 'run.json');
  if (!fs.existsSync(record)) return null;
  const {status, names, digests} = JSON.parse(fs.readFileSync(record, 'utf8'));
  const files = new Map();
  for (const name of names) {
    const kept = path.join(folder, 'kept', name);
    if (!fs.existsSync(kept)) break;
    files.set(name, fs.readFileSync(kept));
  }
  return {stdout: fs.readFileSync(path.join(folder, 'stdout')), status, names, files,
          digests: new Map(names.map((name, at) => [name, digests[at]]))};
}

// The listing's entries: one line each, ended by CR LF.
export function entries(linux) {
  return linux.stdout.toString('latin1').split('\r\n').length - 1;
}

// The bitmap header's fields: the header (the template) is followed by the
// colour table; the template's field at kPixelRowsFieldAt says where the
// pixel rows begin.
const kBitmapTemplateSize = 54;
const kFileSizeAt = 2;
const kPixelRowsFieldAt = 10;
const kWidthAt = 18;
const kHeightAt = kWidthAt + 4;
const kColourTableAt = kBitmapTemplateSize;

export function isComplete(bitmap) {
  return bitmap.length >= kBitmapTemplateSize && bitmap.readUInt32LE(kFileSizeAt) === bitmap.length;
}

// A bitmap's size; a negative height in the file means its rows are stored
// from the top down.
export function bitmapSize(bitmap) {
  const height = bitmap.readInt32LE(kHeightAt);
  return {width: bitmap.readInt32LE(kWidthAt), height: Math.abs(height), topDown: height < 0};
}

// The palette colour of the bitmap's pixel (x, y), counted from its top left.
export function colourAt(bitmap, x, y) {
  const {width, height, topDown} = bitmapSize(bitmap);
  const rows = bitmap.readUInt32LE(kPixelRowsFieldAt);
  const stride = (width + 3) & ~3;
  // The palette's entries are blue, green, red, 0.
  const index = bitmap[rows + (topDown ? y : height - 1 - y) * stride + x];
  const entry = kColourTableAt + 4 * index;
  return [bitmap[entry + 2], bitmap[entry + 1], bitmap[entry]];
}

// Where in the bitmap to read pixels back, and the palette colour each must
// have: the corners and the middle.
export function pixelProbes(bitmap) {
  const {width, height} = bitmapSize(bitmap);
  const points = [[0, 0], [width - 1, 0], [0, height - 1], [width - 1, height - 1],
                  [width >> 1, height >> 1]];
  return points.map(([x, y]) => ({x, y, rgb: colourAt(bitmap, x, y)}));
}

// The report's location is an offset into the program that printed it.
export function maskLocation(text) {
  return text.replace(/( in module \S+ at )[0-9A-F]{8}\./, '$1XXXXXXXX.');
}

// The zip's members as Python's zipfile reads them (each checked against its
// CRC): [name, digest of the bytes] in the zip's order.
export function zipMembers(python, file) {
  const script = 'import hashlib, json, sys, zipfile\n' +
                 'archive = zipfile.ZipFile(sys.argv[1])\n' +
                 'print(json.dumps([[m.filename, hashlib.sha256(archive.read(m)).hexdigest()] ' +
                 'for m in archive.infolist()]))\n';
  const read = spawnSync(python, ['-c', script, file], {encoding: 'utf8', maxBuffer: 1 << 28});
  assert.equal(read.status, 0, read.stderr);
  return JSON.parse(read.stdout);
}
