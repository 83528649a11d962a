// A cel's preview, decoded by the page itself from the bitmap's own bytes:
// its colour table and only the pixel rows the preview shows, so that no
// preview costs more than kPreviewPixels pixels of 4 bytes, whatever the
// cel's size (a browser decoding the bitmap itself would hold all of it, 4
// bytes a pixel). A cel of more pixels is shown at a whole fraction of its
// size: every step-th pixel of every step-th row.
'use strict';

// The most pixels a preview holds (4 MiB as RGBA), and its longest side
// (a canvas is refused past some tens of thousands of pixels a side).
const kPreviewPixels = 1 << 20;
const kPreviewSide = 4096;
// A preview of every row reads the bitmap's rows in pieces of at most this
// many bytes; one of fewer rows reads each row it shows alone.
const kPreviewReadBytes = 1 << 20;

// The bitmap's fields a preview reads, as picture/bitmap.cpp writes them: the
// 54-byte header, then the colour table (256 entries of blue, green, red and
// 0), then the pixel rows, one byte a pixel, each padded to 4 bytes, from the
// bottom row up (a negative height: from the top down).
const kPreviewHeaderBytes = 54;
const kPreviewFields = {pixelRowsAt: 10, width: 18, height: 22, bitsPerPixel: 28};
const kPreviewColours = 256;

// The step of the preview of a cel of `width` x `height`: the least whole
// number that brings it within kPreviewPixels and kPreviewSide.
function previewStep(width, height) {
  let step = Math.max(1, Math.ceil(Math.sqrt((width * height) / kPreviewPixels)),
                      Math.ceil(width / kPreviewSide), Math.ceil(height / kPreviewSide));
  while (Math.ceil(width / step) * Math.ceil(height / step) > kPreviewPixels) ++step;
  return step;
}

// The layout of the bitmap whose first bytes are `head` (its header and
// colour table): {width, height, topDown, rowsAt, stride}, or null when it
// is no bitmap of one byte a pixel with its rows after its colour table.
function previewLayout(head, size) {
  if (head.length < kPreviewHeaderBytes + 4 * kPreviewColours) return null;
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const width = view.getInt32(kPreviewFields.width, true);
  const signedHeight = view.getInt32(kPreviewFields.height, true);
  const height = Math.abs(signedHeight);
  const rowsAt = view.getUint32(kPreviewFields.pixelRowsAt, true);
  const stride = (width + 3) & ~3;
  if (head[0] !== 0x42 || head[1] !== 0x4d || view.getUint16(kPreviewFields.bitsPerPixel, true) !== 8 ||
      width <= 0 || height <= 0 || rowsAt < kPreviewHeaderBytes + 4 * kPreviewColours ||
      rowsAt + stride * height > size) {
    return null;
  }
  return {width, height, topDown: signedHeight < 0, rowsAt, stride};
}

// Decodes the preview of the bitmap in `blob` (its bytes, as bitmapBlob
// gives them): {width, height, step, rgba}, the preview's size, its step and
// its pixels as red, green, blue and alpha; null when the bytes are no
// bitmap the preview can show. Reads the header and colour table, then the
// rows shown and no others: at a step of 1, neighbouring rows together, each
// piece at most kPreviewReadBytes (or one row); otherwise each row alone.
async function decodePreview(blob) {
  const head = new Uint8Array(await blob.slice(0, kPreviewHeaderBytes + 4 * kPreviewColours).arrayBuffer());
  const layout = previewLayout(head, blob.size);
  if (!layout) return null;
  const {width, height, topDown, rowsAt, stride} = layout;
  const step = previewStep(width, height);
  const shownWidth = Math.ceil(width / step);
  const shownHeight = Math.ceil(height / step);
  // Each colour as one 32-bit RGBA value, in the byte order of the pixels.
  const colours = new Uint32Array(kPreviewColours);
  const rgba = new Uint8ClampedArray(shownWidth * shownHeight * 4);
  const pixels = new Uint32Array(rgba.buffer);
  const entry = new Uint8ClampedArray(4);
  const entryValue = new Uint32Array(entry.buffer);
  for (let index = 0; index < kPreviewColours; ++index) {
    const at = kPreviewHeaderBytes + 4 * index;
    entry.set([head[at + 2], head[at + 1], head[at], 255]);
    colours[index] = entryValue[0];
  }
  // The file's row shown as the preview's row `row`, and where it begins.
  const rowAt = (row) => rowsAt + stride * (topDown ? row * step : height - 1 - row * step);
  // The preview's rows in the order they lie in the file.
  const rows = Array.from({length: shownHeight}, (_, row) => row);
  if (!topDown) rows.reverse();
  for (let first = 0; first < rows.length;) {
    let last = first;
    while (step === 1 && last + 1 < rows.length && rowAt(rows[last + 1]) + width - rowAt(rows[first]) <= kPreviewReadBytes) {
      ++last;
    }
    const start = rowAt(rows[first]);
    const piece = new Uint8Array(await blob.slice(start, rowAt(rows[last]) + width).arrayBuffer());
    for (let at = first; at <= last; ++at) {
      const row = rows[at];
      const from = rowAt(row) - start;
      const to = row * shownWidth;
      for (let column = 0; column < shownWidth; ++column) pixels[to + column] = colours[piece[from + column * step]];
    }
    first = last + 1;
  }
  return {width: shownWidth, height: shownHeight, step, rgba};
}
