// The status line's texts, one per moment of a run, each read at a glance:
// what happened first, then the counts. The keys are the run's phases
// (page_state.js), and the zip's two moments.
'use strict';

const celdumpStatusText = (() => {
  // A whole number with a comma between each three digits: 1,234,567.
  const grouped = (number) => String(number).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  function count(number, one, many) {
    return `${grouped(number)} ${number === 1 ? one : many}`;
  }
  const entries = (number) => count(number, 'entry', 'entries');
  const bitmaps = (number) => count(number, 'bitmap', 'bitmaps');
  const cels = (number) => count(number, 'cel', 'cels');
  const seconds = (ms) => ms < 100 ? 'under 0.1 s' : `${(ms / 1000).toFixed(1)} s`;
  // A share of the volume in whole per cent, never 100 before the end.
  const share = (read, size) => size > 0 ? `${Math.min(99, Math.floor((read / size) * 100))}%` : '0%';
  // Why the listing is shorter than the bitmaps, when it is: the program
  // prints through a buffer, and the run ended before it printed them.
  const unlistedText = (unlisted) => {
    if (unlisted === 0) return '';
    const one = unlisted === 1;
    return ` The listing lacks the ${one ? 'line of the last picture' : `lines of the last ${grouped(unlisted)} pictures`} ` +
           `with bitmaps here: the program had not yet printed ${one ? 'it' : 'them'} when the run ended.`;
  };

  // How the last entry listed ends against the file's end, as the README's
  // check has it: the entry's offset, 13 and its packed size should make the
  // file's size. Past it, the volume is cut short or is no volume; a few
  // bytes before it (too few for another entry) are stray bytes or the
  // beginning of an entry the file cuts off.
  function wholeVolume({read, size}) {
    if (read === size) return '';
    if (read > size) {
      return `Done, but the last entry should end at byte ${grouped(read)} and the file has ${grouped(size)}: ` +
             'it is cut short, or it is not a resource volume.';
    }
    return `Done, but the file goes on ${count(size - read, 'byte', 'bytes')} past the end of the last entry ` +
           `(byte ${grouped(read)} of ${grouped(size)}), too few for another: stray bytes, or a volume cut ` +
           'inside the header of its next entry.';
  }

  return {
    grouped,
    reading: (fileName, sizeText) => `Reading ${fileName} (${sizeText})…`,
    running: ({read, size, cels: written}) =>
      `Running: ${share(read, size)} of the volume, ${cels(written)} so far…`,
    done(counts) {
      const {entries: listed, bitmaps: written, runMs} = counts;
      const whole = wholeVolume(counts);
      const told = `${entries(listed)} listed, ${bitmaps(written)} written in ${seconds(runMs)}.`;
      return whole === '' ? `Done: ${told}` : `${whole} ${told.charAt(0).toUpperCase()}${told.slice(1)}`;
    },
    failed: ({message, entries: listed, bitmaps: written, incomplete}) =>
      `Failed: ${message}. ${entries(listed)} listed, ${bitmaps(written)} written` +
      (incomplete > 0 ? ` (${grouped(incomplete)} cut short).` : '.') + ' What it means is below the report.',
    stopped: ({read, size, entries: listed, bitmaps: written, unlisted}) =>
      `Stopped by you at ${share(read, size)} of the volume: ${entries(listed)} listed, ` +
      `${bitmaps(written)} written so far.${unlistedText(unlisted)}`,
    overBudget: ({budgetText, entries: listed, bitmaps: written, unlisted}) =>
      `Stopped: the program's output passed ${budgetText}, more than this page keeps; what it wrote until ` +
      `then is below (${bitmaps(written)}, ${entries(listed)} listed). Run celdump on the volume itself for all ` +
      `of it.${unlistedText(unlisted)}`,
    notRun: (why) => `The program could not be run: ${why}`,
    zipping: (number) => `Making the zip of ${bitmaps(number)}…`,
    zipFailed: (why) => `The zip could not be made: ${why}. The bitmaps are still here, each with its own download.`,
    // What the page keeps of a run, as its address sets it (outputBudget).
    budget: ({budgetText, asked, maxText}) => asked === '' ? `at most ${budgetText}` :
      `at most ${budgetText} (the address asks for "budget=${asked}"; the page takes a whole number of MiB, ` +
      `up to ${maxText}, which every browser it is tested in can hold)`,
    // The bitmaps written into a folder the person chose, as they go, when
    // all are, and when one could not be.
    savingToFolder: (saved, number) => `Saving ${grouped(saved)} of ${bitmaps(number)} into the folder…`,
    savedToFolder: ({number, folder}) => `${bitmaps(number)} saved into the folder ${folder}.`,
    folderFailed: ({saved, name, why}) => `${bitmaps(saved)} saved into the folder; ${name} could not be: ${why}.`,
    // The same where a run keeps its bitmaps on disk (page_store.js).
    budgetOnDisk: ({grantedText}) => `on disk as much as this browser grants it (${grantedText} now)`,
    // Where the page keeps bitmaps: on disk, how much of what the browser
    // grants (empty texts where it cannot tell), or in memory, and why.
    storageOnDisk: ({usedText, grantedText}) => usedText === '' ? 'Bitmaps are kept on disk.' :
      `Kept on disk: ${usedText} of the ${grantedText} this browser grants the page.`,
    storageInMemory: ({budgetText, why, fromDisk}) => `Bitmaps are kept in memory, up to ${budgetText}: ` + (
      why === 'none' ? 'this browser gives the page no storage on disk; Chromium and Firefox do, with the ' +
                       'page\'s folder served.' :
      fromDisk ? 'serve the page\'s folder (the README gives the command) to keep them on disk instead.' :
      'this browser refused the page storage on disk (in a private window it has none).'),
  };
})();
