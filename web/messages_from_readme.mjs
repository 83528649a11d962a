// Writes the page's table of failure messages (celdump-messages.js) from the
// README's table in "When something goes wrong": the one place where each
// message's meaning and what to do next are written. Run by the build:
//
//   node messages_from_readme.mjs README.md celdump-messages.js
//
// The script defines celdumpMessages, a frozen object from each message to
// {meaning, todo}, as plain text: code spans lose their backticks, links
// keep their text. A row of several codes ("I/O error 87, 206") gives one
// key per code. Without the table, or with a row of another shape, the build
// stops: the page is not made with its explanations missing.
import fs from 'node:fs';

const kSection = '## When something goes wrong';
const kHeader = '| message | what it means | what to do |';

function fail(text) {
  console.error(`messages_from_readme: ${text}`);
  process.exit(1);
}

// A table cell of the README as the page shows it.
function plainText(cell) {
  return cell.replace(/\\\|/g, '|')
      .replace(/\(see above\)/g, `(see "${kSection.slice(3)}" in the README)`)
      .replace(/\[([^\]]+)\]\((#[^)]+)\)/g, '"$1" in the README')
      .replace(/\[([^\]]+)\]\([^)]+\)/g, '$1')
      .replace(/`([^`]*)`/g, '$1')
      .replace(/\*\*([^*]+)\*\*/g, '$1')
      .trim();
}

// The cells of one table row; "\|" is a bar inside a cell.
function cells(row) {
  return row.trim().replace(/^\|/, '').replace(/\|$/, '').split(/(?<!\\)\|/).map(plainText);
}

// The keys a row's first cell stands for.
function keysOf(message) {
  const codes = /^I\/O error (\d+(?:, \d+)*)$/.exec(message);
  return codes ? codes[1].split(', ').map((code) => `I/O error ${code}`) : [message];
}

function readMessages(readme) {
  const lines = readme.split('\n');
  const section = lines.indexOf(kSection);
  if (section < 0) fail(`no section "${kSection}"`);
  const header = lines.findIndex((line, at) => at > section && line.trim() === kHeader);
  if (header < 0) fail(`no table "${kHeader}" in "${kSection}"`);
  const messages = {};
  for (let at = header + 2; at < lines.length && lines[at].startsWith('|'); ++at) {
    const row = cells(lines[at]);
    if (row.length !== 3 || row.some((cell) => cell === '')) fail(`line ${at + 1}: not a row of three cells`);
    const [message, meaning, todo] = row;
    for (const key of keysOf(message)) messages[key] = {meaning, todo};
  }
  if (Object.keys(messages).length === 0) fail(`the table in "${kSection}" has no rows`);
  return messages;
}

const [readmePath, outputPath] = process.argv.slice(2);
if (!readmePath || !outputPath) fail('usage: node messages_from_readme.mjs README.md OUTPUT.js');
const messages = readMessages(fs.readFileSync(readmePath, 'utf8'));
fs.writeFileSync(outputPath,
                 '// The failure messages: what each means and what to do next, from the\n' +
                 '// README\'s table in "When something goes wrong" (web/messages_from_readme.mjs).\n' +
                 `const celdumpMessages = Object.freeze(${JSON.stringify(messages, null, 2)});\n`);
