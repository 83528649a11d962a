// The page's previews under node (web/preview.js, loaded as the page loads
// it): bitmaps written here in the layout the program writes, decoded pixel
// for pixel against the colours their indices name, and the reads a preview
// makes of a cel far larger than it, counted. Run by ctest in the
// WebAssembly build with the tests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {describe, test} from 'node:test';
import vm from 'node:vm';

const context = vm.createContext({Blob, Uint8Array, Uint8ClampedArray, Uint32Array, DataView});
vm.runInContext(fs.readFileSync(new URL('../../web/preview.js', import.meta.url), 'utf8'), context,
                {filename: 'preview.js'});
const page = (name) => vm.runInContext(name, context);
const kPreviewPixels = page('kPreviewPixels');
const kPreviewReadBytes = page('kPreviewReadBytes');

// A cel's index at (x, y), counted from its top left, and each index's
// colour (red, green, blue): all different, so that a pixel read from the
// wrong place, or a colour's bytes in the wrong order, shows.
const indexAt = (x, y) => (x * 7 + y * 13 + ((x * y) >> 3)) & 255;
const colourOf = (index) => [index, 255 - index, index ^ 0x5a];

const kRowsAt = 1078;

// The 54-byte header and the colour table of a bitmap of width x height
// (rows from the top down when `topDown`), one byte a pixel, as the program
// writes them; `bitsPerPixel` and `magic` may be made wrong.
function bitmapHead(width, height, {topDown = false, bitsPerPixel = 8, magic = 'BM'} = {}) {
  const stride = (width + 3) & ~3;
  const head = new Uint8Array(kRowsAt);
  const view = new DataView(head.buffer);
  head.set([magic.charCodeAt(0), magic.charCodeAt(1)], 0);
  view.setUint32(2, kRowsAt + stride * height, true);
  view.setUint32(10, kRowsAt, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, width, true);
  view.setInt32(22, topDown ? -height : height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, bitsPerPixel, true);
  view.setUint32(34, stride * height, true);
  for (let index = 0; index < 256; ++index) {
    const [red, green, blue] = colourOf(index);
    head.set([blue, green, red, 0], 54 + 4 * index);
  }
  return head;
}

// The bytes of such a bitmap from `start` to `end`, made as they are asked
// for (the padding of each row is 0xEE, which no preview may show).
function bitmapBytes(width, height, topDown, start, end) {
  const stride = (width + 3) & ~3;
  const head = bitmapHead(width, height, {topDown});
  const bytes = new Uint8Array(end - start);
  for (let at = start; at < end; ++at) {
    if (at < kRowsAt) {
      bytes[at - start] = head[at];
      continue;
    }
    const row = Math.floor((at - kRowsAt) / stride);
    const x = (at - kRowsAt) % stride;
    const y = topDown ? row : height - 1 - row;
    bytes[at - start] = x < width ? indexAt(x, y) : 0xee;
  }
  return bytes;
}

// A Blob of the bitmap that makes its bytes when they are read, and notes
// each read's size.
function bitmapBlob(width, height, {topDown = false} = {}) {
  const stride = (width + 3) & ~3;
  const size = kRowsAt + stride * height;
  const reads = [];
  const slice = (start = 0, end = size) => {
    const from = Math.max(0, Math.min(size, start));
    const to = Math.max(from, Math.min(size, end));
    return {size: to - from, arrayBuffer: async () => {
      reads.push(to - from);
      return bitmapBytes(width, height, topDown, from, to).buffer;
    }};
  };
  return {blob: {size, slice}, reads};
}

// Every pixel of the preview is the colour of the cel's pixel it stands for.
function assertPixels(image, width, height) {
  assert.equal(image.width, Math.ceil(width / image.step));
  assert.equal(image.height, Math.ceil(height / image.step));
  assert.equal(image.rgba.length, image.width * image.height * 4);
  for (let y = 0; y < image.height; ++y) {
    for (let x = 0; x < image.width; ++x) {
      const at = (y * image.width + x) * 4;
      const shown = [...image.rgba.subarray(at, at + 4)];
      const expected = [...colourOf(indexAt(x * image.step, y * image.step)), 255];
      if (shown.join() !== expected.join()) {
        assert.fail(`pixel (${x}, ${y}) of the preview (step ${image.step}): ${shown}, not ${expected}`);
      }
    }
  }
}

describe('a preview shows the cel\'s own pixels in its own colours', () => {
  // Widths with each padding (0 to 3 bytes a row), one row and one column,
  // and cels just past the most pixels a preview holds.
  const cases = [
    {width: 64, height: 48}, {width: 33, height: 20}, {width: 7, height: 5}, {width: 2, height: 301},
    {width: 1, height: 1}, {width: 301, height: 1}, {width: 1025, height: 1024}, {width: 4097, height: 3},
    {width: 3000, height: 2000},
  ];
  for (const {width, height} of cases) {
    for (const topDown of [false, true]) {
      test(`${width} x ${height}, rows ${topDown ? 'from the top down' : 'from the bottom up'}`, async () => {
        const {blob} = bitmapBlob(width, height, {topDown});
        const image = await page('decodePreview')(blob);
        assert.ok(image, 'a preview');
        assert.ok(image.width * image.height <= kPreviewPixels, `${image.width} x ${image.height}`);
        assertPixels(image, width, height);
      });
    }
  }
  // A cel within the bound is shown whole, its rows read in pieces of at
  // most the bound, none of them read twice; one past it, at a whole
  // fraction of its size.
  const sizes = [
    {width: 1024, height: 1024, shown: [1024, 1024, 1]},
    {width: 4096, height: 256, shown: [4096, 256, 1]},
    {width: 1025, height: 1024, shown: [513, 512, 2]},
    {width: 4097, height: 1, shown: [2049, 1, 2]},
    {width: 4097, height: 256, shown: [2049, 128, 2]},
    {width: 1, height: 4097, shown: [1, 2049, 2]},
    {width: 3000, height: 2000, shown: [1000, 667, 3]},
    // Half of each side is within the bound, but not half of each side
    // rounded up (1,024 x 1,025).
    {width: 2047, height: 2049, shown: [683, 683, 3]},
  ];
  for (const {width, height, shown} of sizes) {
    test(`the size of the preview of ${width} x ${height}`, async () => {
      const {blob, reads} = bitmapBlob(width, height);
      const image = await page('decodePreview')(blob);
      assert.deepEqual([image.width, image.height, image.step], shown);
      const stride = (width + 3) & ~3;
      const rows = reads.slice(1);
      assert.ok(Math.max(...rows) <= Math.max(kPreviewReadBytes, width), `a read of ${Math.max(...rows)} bytes`);
      assert.ok(rows.reduce((sum, bytes) => sum + bytes, 0) <= (image.step === 1 ? height * stride : image.height * width));
    });
  }
});

describe('a preview of a cel far larger than it reads only the rows it shows', () => {
  // The cels of the largest bitmaps the page's budget keeps: their previews
  // must cost no more than the bound, whatever the cel.
  const cases = [{width: 16000, height: 16700}, {width: 65535, height: 4095}, {width: 65535, height: 1},
                 {width: 1, height: 65535}];
  for (const {width, height} of cases) {
    test(`${width} x ${height}`, async () => {
      const {blob, reads} = bitmapBlob(width, height);
      const image = await page('decodePreview')(blob);
      assert.ok(image.width * image.height <= kPreviewPixels, `${image.width} x ${image.height}`);
      assert.ok(image.width <= 4096 && image.height <= 4096, `${image.width} x ${image.height}`);
      // The header and colour table, then each row shown, alone.
      assert.ok(image.step > 1);
      assert.deepEqual(reads, [kRowsAt, ...Array(image.height).fill(width)]);
      assertPixels(image, width, height);
    });
  }
});

describe('bytes that are no bitmap the preview shows', () => {
  const cases = [
    {what: 'a bitmap of 24 bits a pixel', head: bitmapHead(4, 4, {bitsPerPixel: 24})},
    {what: 'no bitmap at all', head: bitmapHead(4, 4, {magic: 'PK'})},
    {what: 'a width of 0', head: bitmapHead(0, 4)},
    {what: 'a header and colour table cut short', head: bitmapHead(4, 4).subarray(0, 600)},
    {what: 'rows cut short', head: bitmapHead(4, 4), rows: 15},
  ];
  for (const {what, head, rows = 0} of cases) {
    test(what, async () => {
      const bytes = new Uint8Array(head.length + rows);
      bytes.set(head);
      assert.equal(await page('decodePreview')(new Blob([bytes])), null);
    });
  }
});
