// What the page says under a failure report: what its message means and what
// to do next. The words are the README's (celdumpMessages, which the build
// makes from its table in "When something goes wrong"); nothing here rewrites
// them.
'use strict';

const celdumpReport = (() => {
  // The report is two lines: "Exception <class> in module <name> at <offset>."
  // and the message, with a full stop the report adds to it.
  function messageOf(report) {
    const lines = report.replace(/^\n+/, '').split('\n');
    if (lines.length < 2 || !lines[0].startsWith('Exception ')) return null;
    return lines[1].replace(/\r$/, '').replace(/\.$/, '');
  }

  // A table cell as a sentence of its own.
  function sentence(text) {
    const trimmed = text.trim();
    const capital = trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
    return /[.!?]$/.test(capital) ? capital : capital + '.';
  }

  // The location as the report prints it (eight hex digits), or null.
  function locationOf(report) {
    const match = /^Exception \S+ in module \S+ at ([0-9A-F]{8})\.\r?$/m.exec(report.replace(/^\n+/, ''));
    return match ? match[1] : null;
  }

  // What the page says of the report's location where this browser does not
  // tell it (the worker's `locationKnown`), '' where it does: the number
  // printed in its place is no place in the program.
  function locationWords(report, locationKnown) {
    const printed = locationOf(report);
    if (locationKnown || printed === null) return '';
    return `This browser does not tell where in the program the check was made: the ${printed} in the report ` +
           'is not a real location. To quote the report with its location, run the volume in another browser ' +
           'or with the console program celdump, which print the real one.';
  }

  // {message, meaning, todo, location} for a report; todo is '' when the
  // table says there is nothing to do, location '' when the report's
  // location is known (locationWords). A message the table has no row for
  // is a code of the system's that the README names only in general.
  function explain(report, {locationKnown = true} = {}) {
    const message = messageOf(report);
    if (message === null) return null;
    const location = locationWords(report, locationKnown);
    const row = celdumpMessages[message];
    if (row) {
      return {message, meaning: sentence(row.meaning), todo: row.todo === '—' ? '' : sentence(row.todo), location};
    }
    const code = /^I\/O error (-?\d+)$/.exec(message);
    return {
      message,
      location,
      meaning: code ? `The system refused a request with error ${code[1]}, in the numbering that Windows ` +
                          'uses; the README\'s table has no row for it.'
                    : 'The README\'s table has no row for this message.',
      todo: 'Please report it, with the whole report.',
    };
  }

  return {messageOf, locationOf, explain};
})();
