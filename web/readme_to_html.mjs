// Writes the README as a page a browser shows as readable text
// (README.html in the page's folder), from README.md. Run by the build:
//
//   node readme_to_html.mjs README.md README.html
//
// It reads the Markdown the README is written in, and no more: headings
// (each with the id its links use: the heading's words in lower case, spaces
// made hyphens, other punctuation left out), paragraphs, lists of "- " or
// "1. " items (an item's lines after its first indented), fenced code,
// tables, and within a line code spans, links, **bold**, *italics* and
// backslash escapes. A link within the README stays a link; one to a file
// that is not in the page's folder keeps only its words, and a picture its
// description. Everything else is text, shown as written. The page has no
// script and loads nothing but page.css.
import fs from 'node:fs';
import {pathToFileURL} from 'node:url';

const kEscapes = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'};
const escape = (text) => text.replace(/[&<>"]/g, (c) => kEscapes[c]);

// The inline forms, earliest first: a code span, a backslash escape, a
// picture, a link, bold, italics.
const kInline = new RegExp([
  /(`+)([\s\S]*?[^`])\1(?!`)/.source,
  /\\([!-/:-@[-`{-~])/.source,
  /!\[([^\]]*)\]\(([^)\s]+)\)/.source,
  /\[((?:`[^`]*`|[^\]])+)\]\(([^)\s]+)\)/.source,
  /\*\*([\s\S]+?)\*\*/.source,
  /\*([^*\s](?:[^*]*[^*\s])?)\*/.source,
].join('|'));

// One line's (or paragraph's) inline Markdown as HTML.
function inline(text) {
  let html = '';
  let rest = text;
  for (let match = kInline.exec(rest); match; match = kInline.exec(rest)) {
    html += escape(rest.slice(0, match.index));
    rest = rest.slice(match.index + match[0].length);
    const [, , code, escaped, alt, , words, href, bold, italics] = match;
    if (code !== undefined) html += `<code>${escape(code.replace(/\n/g, ' ').replace(/^ (.*) $/, '$1'))}</code>`;
    else if (escaped !== undefined) html += escape(escaped);
    else if (alt !== undefined) html += `<span class="picture-words">[A picture: ${escape(alt)}]</span>`;
    else if (words !== undefined) html += link(inline(words), href);
    else if (bold !== undefined) html += `<strong>${inline(bold)}</strong>`;
    else html += `<em>${inline(italics)}</em>`;
  }
  return html + escape(rest);
}

// A link: within the README, or to the web (opened in a tab of its own);
// a file of the source tree is not in the page's folder, and keeps its words.
function link(words, href) {
  if (href.startsWith('#')) return `<a href="${escape(href)}">${words}</a>`;
  if (/^https?:\/\//.test(href)) return `<a href="${escape(href)}" target="_blank" rel="noopener">${words}</a>`;
  return words;
}

// The text of a heading, as its id is made from it.
function headingId(markdown, used) {
  const text = inline(markdown).replace(/<[^>]*>/g, '').replace(/&(amp|lt|gt|quot);/g, (_, name) =>
    ({amp: '&', lt: '<', gt: '>', quot: '"'})[name]);
  const base = text.toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-');
  let id = base;
  for (let again = 1; used.has(id); ++again) id = `${base}-${again}`;
  used.add(id);
  return id;
}

// The cells of a table row; "\|" is a bar inside a cell.
function cells(row) {
  return row.trim().replace(/^\|/, '').replace(/\|$/, '').split(/(?<!\\)\|/)
      .map((cell) => cell.trim().replace(/\\\|/g, '|'));
}

const kFence = /^```/;
const kHeading = /^(#{1,6}) +(.*?) *#*$/;
const kItem = /^(-|\d+\.) +(.*)$/;
const kTableRule = /^\|? *:?-+:? *(\| *:?-+:? *)*\|? *$/;
const kPicture = /^!\[[^\]]*\]\([^)\s]+\)$/;

// The README's Markdown as the HTML of its body.
export function readmeBody(markdown) {
  const lines = markdown.replace(/\r\n/g, '\n').split('\n');
  const used = new Set();
  const out = [];
  let paragraph = [];
  const endParagraph = () => {
    if (paragraph.length > 0) out.push(`<p>${inline(paragraph.join('\n'))}</p>`);
    paragraph = [];
  };
  for (let at = 0; at < lines.length;) {
    const line = lines[at];
    if (kFence.test(line)) {
      endParagraph();
      const code = [];
      for (++at; at < lines.length && !kFence.test(lines[at]); ++at) code.push(lines[at]);
      ++at;
      out.push(`<pre><code>${escape(code.join('\n'))}</code></pre>`);
      continue;
    }
    const heading = kHeading.exec(line);
    if (heading) {
      endParagraph();
      const level = heading[1].length;
      out.push(`<h${level} id="${escape(headingId(heading[2], used))}">${inline(heading[2])}</h${level}>`);
      ++at;
      continue;
    }
    if (line.startsWith('|') && at + 1 < lines.length && kTableRule.test(lines[at + 1])) {
      endParagraph();
      const head = cells(line).map((cell) => `<th>${inline(cell)}</th>`).join('');
      const rows = [];
      for (at += 2; at < lines.length && lines[at].startsWith('|'); ++at) {
        rows.push(`<tr>${cells(lines[at]).map((cell) => `<td>${inline(cell)}</td>`).join('')}</tr>`);
      }
      out.push(`<div class="table"><table><thead><tr>${head}</tr></thead><tbody>\n${rows.join('\n')}\n</tbody>` +
               '</table></div>');
      continue;
    }
    const item = kItem.exec(line);
    if (item && paragraph.length === 0) {
      const ordered = item[1] !== '-';
      const items = [];
      // Items one after the other, a blank line between them or not; an
      // item's further lines are indented.
      while (at < lines.length) {
        const next = kItem.exec(lines[at]);
        if (!next || (next[1] !== '-') === !ordered) break;
        const text = [next[2]];
        for (++at; at < lines.length && /^ {2,}\S/.test(lines[at]); ++at) text.push(lines[at].trim());
        items.push(`<li>${inline(text.join('\n'))}</li>`);
        if (at + 1 < lines.length && lines[at] === '' && kItem.test(lines[at + 1])) ++at;
      }
      const tag = ordered ? 'ol' : 'ul';
      out.push(`<${tag}>\n${items.join('\n')}\n</${tag}>`);
      continue;
    }
    if (kPicture.test(line.trim()) && paragraph.length === 0) {
      out.push(`<p>${inline(line.trim())}</p>`);
      ++at;
      continue;
    }
    if (line.trim() === '') endParagraph();
    else paragraph.push(line);
    ++at;
  }
  endParagraph();
  return out.join('\n');
}

// The whole page: its policy allows its style sheet and nothing else.
export function readmePage(markdown) {
  return '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
         '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'self\'; ' +
         'img-src data:; base-uri \'none\'; form-action \'none\'">\n' +
         '<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
         '<title>celdump: the README</title>\n<link rel="icon" href="data:,">\n' +
         '<link rel="stylesheet" href="page.css">\n</head>\n<body class="readme">\n<main>\n' +
         '<p class="note">The README of celdump, as it comes with the page (its folder holds it as README.md ' +
         'too).</p>\n' + readmeBody(markdown) + '\n</main>\n</body>\n</html>\n';
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [readmePath, outputPath] = process.argv.slice(2);
  if (!readmePath || !outputPath) {
    console.error('readme_to_html: usage: node readme_to_html.mjs README.md OUTPUT.html');
    process.exit(1);
  }
  fs.writeFileSync(outputPath, readmePage(fs.readFileSync(readmePath, 'utf8')));
}
