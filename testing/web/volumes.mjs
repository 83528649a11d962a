// The volumes the page's tests give the page, by name, each made by our own
// tools (tools/make_sample_volume, bench/make_bench_volume) or cut from the
// sample, on first use, in a test's own folder: a test makes only the ones it
// runs.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// file: the name it is given (any name: the page reads the volume as
// ressci.000); sample: made by the sample maker; bench: make_bench_volume's
// operands; cut: the sample's bytes changed; bytes: the file's bytes.
const kVolumes = {
  sample: {file: 'sample volume.dat', sample: true},
  // The sample volume cut inside the last cel of its second picture.
  damaged: {file: 'damaged.vol', cut: (sample) => sample.subarray(0, sample.length - 30 - 40)},
  // The sample cut inside its last entry (a plain one), and with bytes after
  // its end; a file that is no volume: a small PNG picture.
  cutPlain: {file: 'cut-plain.vol', cut: (sample) => sample.subarray(0, sample.length - 5)},
  strayBytes: {file: 'stray-bytes.vol', cut: (sample) => Buffer.concat([sample, Buffer.from('celdu')])},
  foreign: {file: 'picture.png',
            bytes: () => Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b55' +
                                     '0000000a4944415408d763f80f00000101000518d84e0000000049454e44ae426082', 'hex')},
  mixed: {file: 'mixed', bench: ['pictures', '3', '16x16,1x1,301x2,2x301']},
  large: {file: 'large.vol', bench: ['pictures', '400', '512x512']},
  largeCel: {file: 'large-cel.vol', bench: ['cels', '4097x4097']},
  // Hostile volumes: a few bytes that ask for many cels, read again and again
  // from one cel record; and megabytes of zeros, an entry every 13 bytes.
  asks65535: {file: 'asks-65535.vol', bench: ['asking', '1', '65535', '64x64']},
  asks65535x15: {file: 'asks-65535x15.vol', bench: ['asking', '15', '65535', '64x64']},
  asks10000: {file: 'asks-10000.vol', bench: ['asking', '1', '10000', '16x16']},
  zeros: {file: 'zeros.vol', bench: ['zeros', String(64 << 20)]},
  // Hostile to the budget: one cel of 314 MB of pixels (a sparse file), and
  // 260,000 pictures of one pixel, each bitmap with a colour table of its own
  // (281 MB of bitmaps from a volume of 27 MB).
  hugeCel: {file: 'cel-65535x4800.vol', bench: ['blank', '65535x4800']},
  palettes: {file: 'palettes.vol', bench: ['palettes', '260000', '1x1']},
  // One cel each, just under the budget, whose previews the page must draw
  // within its bound (sparse files).
  tallCel: {file: 'cel-16000x16700.vol', bench: ['blank', '16000x16700']},
  wideCel: {file: 'cel-65535x4095.vol', bench: ['blank', '65535x4095']},
  // The benchmark's volume (bench/scenarios.cpp), 514 MB: 2,000 pictures of
  // four cels of 320 x 200 (8,000 bitmaps, 521 MB); and 1,200 pictures of
  // 512 x 512 (316 MB): more than the page keeps in memory.
  bench514: {file: 'bench-514.vol', bench: ['pictures', '2000', '320x200,320x200,320x200,320x200']},
  pictures1200: {file: 'pictures-1200.vol', bench: ['pictures', '1200', '512x512']},
  // Many small cels: a run long enough to be looked at while it goes, and stopped.
  // (100,000 cels, 165 MB of bitmaps: some seconds in the program alone.)
  manyCels: {file: 'many-cels.vol', bench: ['pictures', '20000', '24x24,24x24,24x24,24x24,24x24']},
  manyCelsAgain: {file: 'many-cels-again.vol', bench: ['pictures', '20000', '24x24,24x24,24x24,24x24,24x24']},
};

// The path of the volume `name` in `folder`, made there if it is not yet:
// `tools` names the sample maker (makeSampleVolume) and makeBenchVolume.
export function volumePath(name, folder, tools) {
  const volume = kVolumes[name];
  assert.ok(volume, `no volume is named ${name}`);
  const file = path.join(folder, volume.file);
  if (fs.existsSync(file)) return file;
  fs.mkdirSync(folder, {recursive: true});
  const make = (command, operands) => {
    const made = spawnSync(command, [...operands, file], {stdio: ['ignore', 'inherit', 'inherit']});
    assert.equal(made.status, 0, `${command} ${operands.join(' ')}`);
  };
  if (volume.sample) make(tools.makeSampleVolume, []);
  else if (volume.bench) make(tools.makeBenchVolume, volume.bench);
  else if (volume.cut) fs.writeFileSync(file, volume.cut(fs.readFileSync(volumePath('sample', folder, tools))));
  else fs.writeFileSync(file, volume.bytes());
  return file;
}
