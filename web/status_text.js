// The status line's texts, one per moment of a run, each read at a glance:
// what happened first, then the counts. Every one names the file the run is
// on. The keys are the run's phases (page_state.js), the warning of a file
// that is not a whole volume, the help at the page's limit, and the zip's two
// moments.
'use strict';

const celdumpStatusText = (() => {
  // A whole number with a comma between each three digits: 1,234,567.
  const grouped = (number) => String(number).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  function count(number, one, many) {
    return `${grouped(number)} ${number === 1 ? one : many}`;
  }
  const entries = (number) => count(number, 'entry', 'entries');
  const bitmaps = (number) => count(number, 'bitmap', 'bitmaps');
  const byteCount = (number) => count(number, 'byte', 'bytes');
  const seconds = (ms) => ms < 100 ? 'under 0.1 s' : `${(ms / 1000).toFixed(1)} s`;
  // A size as a person reads it: bytes, then KiB, MiB and GiB with one
  // decimal.
  function size(bytes) {
    if (bytes < 1024) return byteCount(bytes);
    const units = ['KiB', 'MiB', 'GiB'];
    let unit = 0;
    let value = bytes / 1024;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      ++unit;
    }
    return `${value.toFixed(1)} ${units[unit]}`;
  }
  // The file a run is on: its name and size, or that it is the sample.
  const file = ({name, size: bytes, sample}) =>
    sample ? `the sample volume (${size(bytes)})` : `${name} (${size(bytes)})`;
  const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  // A share of the volume in whole per cent, never 100 before the end.
  const share = (read, whole) => whole > 0 ? `${Math.min(99, Math.floor((read / whole) * 100))}%` : '0%';
  // The same, where a share under one per cent is not rounded to nothing.
  const covered = (read, whole) => read > 0 && read * 100 < whole ? 'under 1%' : share(read, whole);
  // Why the listing is shorter than the bitmaps, when it is: the program
  // prints through a buffer, and the run ended before it printed them.
  const unlistedText = (unlisted) => {
    if (unlisted === 0) return '';
    const one = unlisted === 1;
    return ` The listing lacks the ${one ? 'line of the last picture' : `lines of the last ${grouped(unlisted)} pictures`} ` +
           `with bitmaps here: the program had not yet printed ${one ? 'it' : 'them'} when the run ended.`;
  };

  // What the file is, where its entries do not make it, as far as the page
  // can tell (volumeFit in page_state.js): the last entry listed should end
  // at `end` and the file has `size` bytes. Far past the end, it is most
  // likely no volume at all; a little past it, a volume cut short; a few
  // bytes before it (too few for another entry), stray bytes.
  const fitText = {
    tooSmall: ({end, size: bytes}, named) =>
      `${named} is far too small for a resource volume: read as one, its entries would reach byte ` +
      `${grouped(end)}, more than ${grouped(Math.floor(end / bytes))} times its size. It is most likely another ` +
      'kind of file, or only a small part of a volume.',
    cutShort: ({end, size: bytes}, named) =>
      `${named} is cut short: its last entry should end at byte ${grouped(end)}, and the file ends ` +
      `${byteCount(end - bytes)} before that, at byte ${grouped(bytes)}. Or it is not a resource volume.`,
    strayBytes: ({end, size: bytes}, named) =>
      `${named} has ${byteCount(bytes - end)} after the end of its last entry (byte ${grouped(end)} of ` +
      `${grouped(bytes)}), too few for another entry: stray bytes, or a volume cut inside the header of its ` +
      'next entry.',
  };

  // The end of a run the page stopped at its limit: where the page keeps
  // the output (`store`: 'memory', the default, or 'disk') and how much;
  // `limitAsked`: on disk, the limit is the budget the page's address asks
  // for, not the grant.
  const limitText = ({store, budgetText, limitAsked}) => store !== 'disk' ?
    `${budgetText}, the most this page keeps in memory` : limitAsked ?
    `${budgetText}, the most the page's address asks it to keep on disk` :
    `${budgetText}, the storage this browser grants this page`;

  return {
    grouped,
    size,
    file,
    reading: (counts) => `Reading ${file(counts.file)}…`,
    running: ({read, size: whole, bitmaps: written, file: named}) =>
      `Running on ${file(named)}: ${share(read, whole)} of it read, ${bitmaps(written)} so far…`,
    done: ({entries: listed, bitmaps: written, runMs, file: named}) =>
      `Done with ${file(named)}: ${entries(listed)} listed, ${bitmaps(written)} written in ${seconds(runMs)}.`,
    // A run that ended with status 0 on a file its entries do not make:
    // what the file is first, then what the program did.
    notWhole: ({fit, entries: listed, bitmaps: written, runMs, file: named}) =>
      `Not a whole volume: ${fitText[fit.kind](fit, file(named))} The program ended normally all the same ` +
      `(status 0): ${entries(listed)} listed, ${bitmaps(written)} written in ${seconds(runMs)}.`,
    failed: ({message, entries: listed, bitmaps: written, incomplete, file: named}) =>
      `Failed on ${file(named)}: ${message}. ${capital(entries(listed))} listed, ${bitmaps(written)} written` +
      (incomplete > 0 ? ` (${grouped(incomplete)} cut short).` : '.') + ' What it means is below the report.',
    stopped: ({read, size: whole, entries: listed, bitmaps: written, unlisted, file: named}) =>
      `Stopped by you at ${share(read, whole)} of ${file(named)}: ${entries(listed)} listed, ` +
      `${bitmaps(written)} written so far.${unlistedText(unlisted)}`,
    // How much of the volume the run covered: the entries listed, and the
    // bytes up to the end of the last of them.
    overBudget: ({read, size: whole, entries: listed, bitmaps: written, unlisted, file: named, ...limit}) =>
      `Stopped: the program's output passed ${limitText(limit)}. ` +
      (listed > 0 ? `The run covered ${entries(listed)} of ${file(named)}, its first ${byteCount(read)} ` +
                    `(${covered(read, whole)})` :
                    `The run stopped before the program had printed the first line of the listing of ${file(named)}`) +
      `, with ${bitmaps(written)} written${written > 0 || listed > 0 ? ', all shown below' : ''}.` +
      unlistedText(unlisted),
    // What a person with only a browser can do for the rest, in parts: text,
    // and links ({text, section}: a section of the README).
    overBudgetHelp: ({store}) => [
      store === 'disk' ? 'More free room on this disk lets the browser grant the page more. ' : '',
      'For all of the volume, run celdump itself, outside the browser: on any system with node 18 or later, ',
      {text: 'the npm package', section: 'with-node-the-npm-package'},
      '; on Windows, ',
      {text: 'celdump.exe', section: 'from-the-packages'},
      '; on Linux, ',
      {text: 'the Debian package', section: 'from-the-packages'},
      '. Each link opens the README beside this page.',
    ].filter((part) => part !== ''),
    notRun: ({why, file: named}) => `The program could not be run on ${file(named)}: ${why}`,
    // The chosen file could no longer be read (the browser refuses a file
    // changed, moved or removed since it was chosen).
    fileChanged: ({file: named}) =>
      `${named.sample ? capital(file(named)) : `The file ${file(named)}`} could no longer be read: the browser ` +
      'refuses to read a file that was changed, moved or removed since it was chosen. Choose it again to run the ' +
      'program on it as it is now.',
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
