// The status line's texts, one per moment of a run, each read at a glance:
// what happened first, then the counts.
'use strict';

const celdumpStatusText = (() => {
  function count(number, one, many) {
    return `${number} ${number === 1 ? one : many}`;
  }
  const entries = (number) => count(number, 'entry', 'entries');
  const bitmaps = (number) => count(number, 'bitmap', 'bitmaps');
  const cels = (number) => count(number, 'cel', 'cels');
  const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
  // A share of the volume in whole per cent, never 100 before the end.
  const share = (read, size) => size > 0 ? `${Math.min(99, Math.floor((read / size) * 100))}%` : '0%';

  return {
    reading: (fileName, sizeText) => `Reading ${fileName} (${sizeText})…`,
    running: ({read, size, cels: written}) =>
      `Running: ${share(read, size)} of the volume, ${cels(written)} so far…`,
    done: ({entries: listed, bitmaps: written, runMs}) =>
      `Done: ${entries(listed)} listed, ${bitmaps(written)} written in ${seconds(runMs)}.`,
    failed: ({message, entries: listed, bitmaps: written, incomplete}) =>
      `Failed: ${message}. ${entries(listed)} listed, ${bitmaps(written)} written` +
      (incomplete > 0 ? ` (${incomplete} cut short).` : '.') + ' What it means is below the report.',
    stopped: ({read, size, entries: listed, bitmaps: written}) =>
      `Stopped by you at ${share(read, size)} of the volume: ${entries(listed)} listed, ` +
      `${bitmaps(written)} written so far.`,
    overBudget: ({budgetText, entries: listed, bitmaps: written}) =>
      `Stopped: the program's output passed ${budgetText}, more than this page keeps; what it wrote until ` +
      `then is below (${bitmaps(written)}, ${entries(listed)} listed). Run celdump on the volume itself for all of it.`,
    zipping: (number) => `Making the zip of ${bitmaps(number)}…`,
    notRun: (why) => `The program could not be run: ${why}`,
    zipFailed: (why) => `The zip could not be made: ${why}`,
  };
})();
