// The zip of the bitmaps: each member stored as it is (no compression), so
// that the zip is the bitmaps' own bytes with headers between them, made
// member by member into a sink that never holds them all: a file on disk
// (written by a stream, by 4 MiB), or, where there is no disk, a Blob made
// of the bitmaps' own Blobs (the larger ones) and of copies of the small
// ones (a Blob of tens of thousands of Blobs is slow to make and takes
// gigabytes in Chromium). Each member is read once, in pieces, for its
// CRC-32 (a small one's bytes kept from that read); from 65,535 members or
// 4 GiB on, the zip's directory is written as ZIP64 says.
'use strict';

const celdumpZip = (() => {
  // CRC-32 (the polynomial of zip, reflected), eight bytes a step: the table
  // of each byte's CRC, then seven more tables for the bytes before it.
  const kTables = (() => {
    const tables = Array.from({length: 8}, () => new Uint32Array(256));
    for (let byte = 0; byte < 256; ++byte) {
      let crc = byte;
      for (let bit = 0; bit < 8; ++bit) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
      tables[0][byte] = crc;
    }
    for (let byte = 0; byte < 256; ++byte) {
      for (let table = 1; table < 8; ++table) {
        const before = tables[table - 1][byte];
        tables[table][byte] = tables[0][before & 0xff] ^ (before >>> 8);
      }
    }
    return tables;
  })();

  // The CRC-32 of `bytes` following a CRC of the bytes before them (`crc`,
  // 0 for none).
  function crc32(bytes, crc = 0) {
    const [t0, t1, t2, t3, t4, t5, t6, t7] = kTables;
    let c = ~crc >>> 0;
    let at = 0;
    for (const end = bytes.length - 8; at <= end; at += 8) {
      const low = (c ^ (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24))) >>> 0;
      c = t7[low & 0xff] ^ t6[(low >>> 8) & 0xff] ^ t5[(low >>> 16) & 0xff] ^ t4[low >>> 24] ^
          t3[bytes[at + 4]] ^ t2[bytes[at + 5]] ^ t1[bytes[at + 6]] ^ t0[bytes[at + 7]];
    }
    for (; at < bytes.length; ++at) c = t0[(c ^ bytes[at]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }

  const kPieceBytes = 4 << 20;
  const kDirectoryRun = 4096;
  const kChunkBytes = 4 << 20;
  // Members below these are copied into the zip's own bytes (in memory,
  // few bytes on top of the page's budget); the larger ones are their Blobs
  // (in memory: at most some thousands within the page's budget) or written
  // from them (into a file).
  const kCopyInMemoryBelow = 16 << 10;
  const kCopyToFileBelow = 1 << 20;
  const kMax16 = 0xffff;
  const kMax32 = 0xffffffff;

  // A little-endian record of fields [bytes, value] (8-byte values as
  // numbers up to 2^53).
  function record(fields) {
    const bytes = new Uint8Array(fields.reduce((total, [size]) => total + size, 0));
    const view = new DataView(bytes.buffer);
    let at = 0;
    for (const [size, value] of fields) {
      if (size === 2) view.setUint16(at, value, true);
      else if (size === 4) view.setUint32(at, value, true);
      else view.setBigUint64(at, BigInt(value), true);
      at += size;
    }
    return bytes;
  }

  // The time of day and the date as MS-DOS writes them (local time).
  function dosTime(date) {
    return {
      time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
      date: (Math.max(0, date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
    };
  }

  const ascii = (name) => Uint8Array.from(name, (character) => character.charCodeAt(0) & 0xff);

  // The arrays one after the other, in one.
  function joined(arrays) {
    const bytes = new Uint8Array(arrays.reduce((total, array) => total + array.length, 0));
    let at = 0;
    for (const array of arrays) {
      bytes.set(array, at);
      at += array.length;
    }
    return bytes;
  }

  // Reads the members' bytes in pieces of at most kPieceBytes, taking a run
  // of members that lie one after the other in the same Blob in the same
  // pieces: `each(bytes)` for each piece of the member at `offset` in
  // `blob`.
  function pieceReader() {
    let cached = {blob: null, start: 0, bytes: new Uint8Array(0)};
    return async (blob, offset, length, each) => {
      for (let at = offset; at < offset + length;) {
        const inCache = cached.blob === blob && at >= cached.start && at < cached.start + cached.bytes.length;
        if (!inCache) {
          const end = Math.min(blob.size, at + kPieceBytes);
          cached = {blob, start: at, bytes: new Uint8Array(await blob.slice(at, end).arrayBuffer())};
          if (cached.bytes.length === 0) throw new Error(`a bitmap's bytes end at ${at} of ${offset + length}`);
        }
        const upTo = Math.min(offset + length, cached.start + cached.bytes.length);
        each(cached.bytes.subarray(at - cached.start, upTo - cached.start));
        at = upTo;
      }
    };
  }

  // The sinks a zip is made into: bytes(array) and blob(Blob) add to its
  // end (each may be awaited), finish() gives the zip; a member smaller than
  // `copyBelow` goes as bytes, header and data together, a larger one as its
  // own Blob after its header.

  // In memory: a Blob of the larger members' own Blobs and of Blobs of the
  // bytes between them, copied by kChunkBytes through one buffer (no array
  // left to the collector for each member).
  function memorySink() {
    const parts = [];
    const chunk = new Uint8Array(kChunkBytes);
    let length = 0;
    const close = () => {
      if (length > 0) parts.push(new Blob([chunk.subarray(0, length)]));
      length = 0;
    };
    return {
      copyBelow: kCopyInMemoryBelow,
      bytes(array) {
        for (let at = 0; at < array.length;) {
          const part = Math.min(array.length - at, chunk.length - length);
          chunk.set(array.subarray(at, at + part), length);
          length += part;
          at += part;
          if (length === chunk.length) close();
        }
      },
      blob(blob) {
        close();
        parts.push(blob);
      },
      finish() {
        close();
        return new Blob(parts, {type: 'application/zip'});
      },
    };
  }

  // Into a file: `writable` (a FileSystemWritableFileStream), by kChunkBytes,
  // a larger member's Blob written as it is; finish() closes the stream and
  // gives `file()`, the File written.
  function fileSink(writable, file) {
    let buffer = new Uint8Array(kChunkBytes);
    let length = 0;
    const flush = async () => {
      if (length > 0) await writable.write(buffer.slice(0, length));
      length = 0;
    };
    return {
      copyBelow: kCopyToFileBelow,
      async bytes(array) {
        if (length + array.length > buffer.length) await flush();
        if (array.length > buffer.length) buffer = new Uint8Array(array.length);
        buffer.set(array, length);
        length += array.length;
      },
      async blob(blob) {
        await flush();
        await writable.write(blob);
      },
      async finish() {
        await flush();
        await writable.close();
        return file();
      },
    };
  }

  // The zip of `members` ({name, blob, offset, length}: the member's bytes
  // are `length` bytes of `blob` from `offset`) made into `sink`: what its
  // finish() gives. `pause()` is awaited between members, so that the page
  // can answer while the zip is made.
  async function zipOf(members, sink, {pause = async () => {}, date = new Date()} = {}) {
    const {time, date: day} = dosTime(date);
    const read = pieceReader();
    // The directory's records, joined by kDirectoryRun.
    const directory = [];
    let records = [];
    let at = 0;
    for (const member of members) {
      // A bitmap's size field has 32 bits: no bitmap needs ZIP64's sizes.
      if (member.length >= kMax32) throw new Error(`${member.name} is of 4 GiB or more`);
      let crc = 0;
      // A small member's pieces as read (views of the reader's pieces),
      // copied into the sink after its header.
      const copied = member.length < sink.copyBelow ? [] : null;
      await read(member.blob, member.offset, member.length, (bytes) => {
        crc = crc32(bytes, crc);
        if (copied) copied.push(bytes);
      });
      await pause();
      const name = ascii(member.name);
      const local = record([[4, 0x04034b50], [2, 20], [2, 0], [2, 0], [2, time], [2, day], [4, crc],
                            [4, member.length], [4, member.length], [2, name.length], [2, 0]]);
      await sink.bytes(joined([local, name]));
      if (copied) {
        for (const piece of copied) await sink.bytes(piece);
      } else {
        await sink.blob(member.blob.slice(member.offset, member.offset + member.length));
      }
      // Where the local header is: past 4 GiB, in a ZIP64 field of its own.
      const far = at >= kMax32;
      const extra = far ? record([[2, 0x0001], [2, 8], [8, at]]) : new Uint8Array(0);
      records.push(record([[4, 0x02014b50], [2, far ? 45 : 20], [2, far ? 45 : 20], [2, 0], [2, 0], [2, time],
                           [2, day], [4, crc], [4, member.length], [4, member.length], [2, name.length],
                           [2, extra.length], [2, 0], [2, 0], [2, 0], [4, 0], [4, far ? kMax32 : at]]),
                   name, extra);
      if (records.length >= 3 * kDirectoryRun) {
        directory.push(joined(records));
        records = [];
      }
      at += local.length + name.length + member.length;
    }
    directory.push(joined(records));
    const directoryAt = at;
    let directorySize = 0;
    for (const part of directory) {
      await sink.bytes(part);
      directorySize += part.length;
    }
    const count = members.length;
    if (count >= kMax16 || directoryAt >= kMax32 || directorySize >= kMax32) {
      const end64At = directoryAt + directorySize;
      await sink.bytes(joined([
        record([[4, 0x06064b50], [8, 44], [2, 45], [2, 45], [4, 0], [4, 0], [8, count], [8, count],
                [8, directorySize], [8, directoryAt]]),
        record([[4, 0x07064b50], [4, 0], [8, end64At], [4, 1]]),
        record([[4, 0x06054b50], [2, 0], [2, 0], [2, kMax16], [2, kMax16], [4, kMax32], [4, kMax32], [2, 0]])]));
    } else {
      await sink.bytes(record([[4, 0x06054b50], [2, 0], [2, 0], [2, count], [2, count], [4, directorySize],
                               [4, directoryAt], [2, 0]]));
    }
    return sink.finish();
  }

  return {crc32, zipOf, memorySink, fileSink};
})();
