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

  // {message, meaning, todo} for a report; todo is '' when the table says
  // there is nothing to do. A message the table has no row for is a code of
  // the system's that the README names only in general.
  function explain(report) {
    const message = messageOf(report);
    if (message === null) return null;
    const row = celdumpMessages[message];
    if (row) {
      return {message, meaning: sentence(row.meaning), todo: row.todo === '—' ? '' : sentence(row.todo)};
    }
    const code = /^I\/O error (-?\d+)$/.exec(message);
    return {
      message,
      meaning: code ? `The system refused a request with error ${code[1]}, in the numbering that Windows ` +
                          'uses; the README\'s table has no row for it.'
                    : 'The README\'s table has no row for this message.',
      todo: 'Please report it, with the whole report.',
    };
  }

  return {messageOf, explain};
})();
