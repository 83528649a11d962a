// The volumes the page's tests give the page, by name, each made by our own
// tools (tools/make_sample_volume, bench/make_bench_volume) or cut from the
// sample, with what the tests read of the Linux program's run on it. CTest
// makes them all once, with those runs, for the tests to share
// (testing/web/make_volumes.mjs); a subject run by hand makes those it
// gives the page in a folder of its own.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// file: the name it is given (any name: the page reads the volume as
// ressci.000); sample: made by the sample maker; bench: make_bench_volume's
// operands; cut: the sample's bytes changed; bytes: the file's bytes; copyOf:
// another volume's bytes (whose Linux run is this one's too). keep:
// how many of the bitmaps of the Linux program's run the tests read back
// (all unless given); noLinuxRun: the tests hold the page to no run of the
// Linux program on it (which would write gigabytes); slow: that run takes
// tens of seconds (hundreds of thousands of bitmaps or lines), and CTest makes
// it in a test of its own, which only the tests that read it wait for (the
// program writes 5.2 million listing lines of zeros in 128-byte blocks).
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
  asks65535: {file: 'asks-65535.vol', bench: ['asking', '1', '65535', '64x64'], keep: 100, slow: true},
  asks65535x15: {file: 'asks-65535x15.vol', bench: ['asking', '15', '65535', '64x64'], noLinuxRun: true},
  asks10000: {file: 'asks-10000.vol', bench: ['asking', '1', '10000', '16x16']},
  zeros: {file: 'zeros.vol', bench: ['zeros', String(64 << 20)], keep: 0, slow: true},
  // Hostile to the budget: one cel of 314 MB of pixels (a sparse file), and
  // 260,000 pictures of one pixel, each bitmap with a colour table of its own
  // (281 MB of bitmaps from a volume of 27 MB).
  hugeCel: {file: 'cel-65535x4800.vol', bench: ['blank', '65535x4800'], noLinuxRun: true},
  palettes: {file: 'palettes.vol', bench: ['palettes', '260000', '1x1'], keep: 100, slow: true},
  // One cel each, just under the budget, whose previews the page must draw
  // within its bound (sparse files).
  tallCel: {file: 'cel-16000x16700.vol', bench: ['blank', '16000x16700'], noLinuxRun: true},
  wideCel: {file: 'cel-65535x4095.vol', bench: ['blank', '65535x4095'], noLinuxRun: true},
  // The benchmark's volume (bench/scenarios.cpp), 514 MB: 2,000 pictures of
  // four cels of 320 x 200 (8,000 bitmaps, 521 MB); and 1,200 pictures of
  // 512 x 512 (316 MB): more than the page keeps in memory. The tests read
  // their Linux runs' listings and digests, not their bitmaps.
  bench514: {file: 'bench-514.vol', bench: ['pictures', '2000', '320x200,320x200,320x200,320x200'], keep: 0,
             slow: true},
  pictures1200: {file: 'pictures-1200.vol', bench: ['pictures', '1200', '512x512'], keep: 0, slow: true},
  // Many small cels: a run long enough to be looked at while it goes, and stopped.
  // (100,000 cels, 165 MB of bitmaps: some seconds in the program alone.)
  manyCels: {file: 'many-cels.vol', bench: ['pictures', '20000', '24x24,24x24,24x24,24x24,24x24'], keep: 100,
             slow: true},
  // The same again, in a file of another name: a second run, after the first.
  manyCelsAgain: {file: 'many-cels-again.vol', copyOf: 'manyCels'},
};

export const kVolumeNames = Object.keys(kVolumes);
// The volumes whose Linux run is slow.
export const kSlowRuns = kVolumeNames.filter((name) => kVolumes[name].slow);

// What the tests read of the Linux program's run on the volume `name`: the
// volume whose run it is (`name`, or the one it is a copy of) and the first
// `keep` bitmaps; null when the tests hold the page to no such run.
export function linuxRunOf(name) {
  const volume = kVolumes[name];
  assert.ok(volume, `no volume is named ${name}`);
  if (volume.copyOf) return linuxRunOf(volume.copyOf);
  return volume.noLinuxRun ? null : {name, keep: volume.keep === undefined ? Infinity : volume.keep};
}

// The path of the volume `name` in `folder`, made there if it is not yet:
// `tools` names the sample maker (makeSampleVolume) and makeBenchVolume
// (null: the folder's volumes were all made, and none is made now).
export function volumePath(name, folder, tools) {
  const volume = kVolumes[name];
  assert.ok(volume, `no volume is named ${name}`);
  const file = path.join(folder, volume.file);
  if (fs.existsSync(file)) return file;
  assert.ok(tools, `${file} is not there`);
  fs.mkdirSync(folder, {recursive: true});
  const make = (command, operands) => {
    const made = spawnSync(command, [...operands, file], {stdio: ['ignore', 'inherit', 'inherit']});
    assert.equal(made.status, 0, `${command} ${operands.join(' ')}`);
  };
  if (volume.sample) make(tools.makeSampleVolume, []);
  else if (volume.bench) make(tools.makeBenchVolume, volume.bench);
  else if (volume.copyOf) fs.copyFileSync(volumePath(volume.copyOf, folder, tools), file);
  else if (volume.cut) fs.writeFileSync(file, volume.cut(fs.readFileSync(volumePath('sample', folder, tools))));
  else fs.writeFileSync(file, volume.bytes());
  return file;
}
