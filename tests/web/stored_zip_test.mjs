// The page's zip (web/stored_zip.js) under node, read back by Python's
// zipfile: every member's name and bytes (checked against its CRC) in
// order, made in memory (a Blob of copies of the small members and the
// larger ones' own Blobs) and into a file (a stream of chunks and Blobs);
// from 65,535 members on, and past 4 GiB (a sparse file: the large member a
// hole), the directory as ZIP64 gives it. CELDUMP_PYTHON names Python 3
// (python3 by default).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, describe, test} from 'node:test';
import vm from 'node:vm';

const context = vm.createContext({Blob, Uint8Array, Uint32Array, DataView, BigInt, Date, Error});
vm.runInContext(fs.readFileSync(new URL('../../web/stored_zip.js', import.meta.url), 'utf8'), context);
const zip = vm.runInContext('celdumpZip', context);
const python = process.env.CELDUMP_PYTHON || 'python3';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'celdump-zip-'));
after(() => fs.rmSync(work, {recursive: true, force: true}));

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The zip's members as Python's zipfile reads them: [name, digest of the
// bytes], each read checked against its CRC; `skip` names those not read.
function zipMembers(file, skip = []) {
  const script = 'import hashlib, json, sys, zipfile\n' +
                 'archive = zipfile.ZipFile(sys.argv[1])\n' +
                 'skip = set(json.loads(sys.argv[2]))\n' +
                 'print(json.dumps([[m.filename, m.file_size, None if m.filename in skip else ' +
                 'hashlib.sha256(archive.read(m)).hexdigest()] for m in archive.infolist()]))\n';
  const read = spawnSync(python, ['-c', script, file, JSON.stringify(skip)], {encoding: 'utf8', maxBuffer: 1 << 28});
  assert.equal(read.status, 0, read.stderr);
  return JSON.parse(read.stdout);
}

// A sink's writable stream as a file on disk: its chunks written, a Blob
// written as it is, or left a hole of its size (`holes`).
function fileWritable(file, {holes = false} = {}) {
  const descriptor = fs.openSync(file, 'w');
  let at = 0;
  return {
    async write(part) {
      if (part instanceof Uint8Array) {
        fs.writeSync(descriptor, part, 0, part.length, at);
        at += part.length;
      } else if (holes) {
        at += part.size;
      } else {
        const bytes = new Uint8Array(await part.arrayBuffer());
        fs.writeSync(descriptor, bytes, 0, bytes.length, at);
        at += bytes.length;
      }
    },
    async close() {
      fs.ftruncateSync(descriptor, at);
      fs.closeSync(descriptor);
    },
  };
}

// Members of the given sizes, one after the other in one Blob (as the
// bitmaps of a file on disk or of a batch), each of bytes of its own.
function membersOf(sizes) {
  const bytes = sizes.map((size, index) => crypto.createHash('sha512').update(String(index)).digest()
      .subarray(0, 1).toString('hex').repeat(size).slice(0, size)).map((text) => Buffer.from(text));
  const blob = new Blob(bytes);
  let offset = 0;
  return sizes.map((size, index) => {
    const member = {name: `${String(index).padStart(8, '0')}_00.bmp`, blob, offset, length: size, bytes: bytes[index]};
    offset += size;
    return member;
  });
}

async function zipToFile(members, sinkKind) {
  const file = path.join(work, `${sinkKind}-${members.length}.zip`);
  if (sinkKind === 'memory') {
    const made = await zip.zipOf(members, zip.memorySink());
    fs.writeFileSync(file, new Uint8Array(await made.arrayBuffer()));
  } else {
    await zip.zipOf(members, zip.fileSink(fileWritable(file), () => file));
  }
  return file;
}

describe('the zip, read back by Python', () => {
  // Small members copied, larger ones as their Blobs, a member of none, and
  // pieces of 4 MiB.
  const sizes = [1, 1082, 16383, 16384, 16385, 65078, 0, (1 << 20) - 1, 1 << 20, (4 << 20) + 7, 3];
  for (const sinkKind of ['memory', 'file']) {
    test(`${sinkKind}: every member, its bytes and its CRC`, async () => {
      const members = membersOf(sizes);
      const file = await zipToFile(members, sinkKind);
      assert.deepEqual(zipMembers(file), members.map((member) => [member.name, member.length, sha256(member.bytes)]));
    });
  }
  test('65,535 members and more: the ZIP64 directory', async () => {
    const members = membersOf(Array.from({length: 70000}, (_, index) => index % 3));
    const file = await zipToFile(members, 'file');
    const read = zipMembers(file);
    assert.equal(read.length, 70000);
    // The count the zip's end says (Python reads the directory whole
    // without it): 0xFFFF there, the count in the ZIP64 end before it.
    const bytes = fs.readFileSync(file);
    const end = bytes.subarray(bytes.length - 22);
    assert.equal(end.readUInt32LE(0), 0x06054b50, 'the end record');
    assert.equal(end.readUInt16LE(10), 0xffff, 'the end record sends to ZIP64');
    const locator = bytes.subarray(bytes.length - 42, bytes.length - 22);
    assert.equal(locator.readUInt32LE(0), 0x07064b50, 'the ZIP64 locator');
    const end64 = bytes.subarray(Number(locator.readBigUInt64LE(8)));
    assert.equal(end64.readUInt32LE(0), 0x06064b50, 'the ZIP64 end record');
    assert.equal(Number(end64.readBigUInt64LE(32)), 70000);
    assert.deepEqual(read[69999], [members[69999].name, members[69999].length, sha256(members[69999].bytes)]);
  });
  test('past 4 GiB: where a member begins, in its ZIP64 field', async () => {
    // A member of 4 GiB less 2 bytes (a bitmap is never 4 GiB: its size
    // field has 32 bits), zeros never held (a Blob-like that gives the same
    // zeros for each piece), then two small ones, which begin past 4 GiB.
    const zeros = new Uint8Array(4 << 20);
    const huge = {size: 2 ** 32 - 2, slice: (from, to) => ({size: to - from, arrayBuffer: async () => zeros.slice(0, to - from).buffer})};
    const small = membersOf([5, 1082]);
    const members = [{name: 'huge.bmp', blob: huge, offset: 0, length: huge.size}, ...small];
    const file = path.join(work, 'past-4-GiB.zip');
    await zip.zipOf(members, zip.fileSink(fileWritable(file, {holes: true}), () => file));
    assert.deepEqual(zipMembers(file, ['huge.bmp']),
                     [['huge.bmp', 2 ** 32 - 2, null], ...small.map((member) => [member.name, member.length, sha256(member.bytes)])]);
  });
});

test('CRC-32: the check value, and in pieces as at once', () => {
  const text = new TextEncoder().encode('123456789');
  assert.equal(zip.crc32(text), 0xcbf43926);
  const bytes = crypto.randomBytes(1000);
  assert.equal(zip.crc32(bytes.subarray(300), zip.crc32(bytes.subarray(0, 300))), zip.crc32(bytes));
});
