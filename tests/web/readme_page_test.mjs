// The README as the page's folder has it for a browser (README.html, made by
// web/readme_to_html.mjs) under node: the Markdown the README is written in,
// case by case; the README itself with every link within it and every link
// of the page into it leading to a heading, and no Markdown left showing;
// and the README's list of the page's folder against the folder's one list.
// Run by ctest in the WebAssembly build with the tests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {describe, test} from 'node:test';
import vm from 'node:vm';

import {readmeBody, readmePage} from '../../web/readme_to_html.mjs';

const readme = fs.readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
const web = (name) => fs.readFileSync(new URL(`../../web/${name}`, import.meta.url), 'utf8');

describe('the README\'s Markdown as HTML', () => {
  const cases = [
    {what: 'headings, with the ids their links use',
     markdown: '# celdump\n\n## The volume\'s name\n\n#### With node: the npm package\n\n## Install\n\n### Install',
     html: '<h1 id="celdump">celdump</h1>\n<h2 id="the-volumes-name">The volume\'s name</h2>\n' +
           '<h4 id="with-node-the-npm-package">With node: the npm package</h4>\n<h2 id="install">Install</h2>\n' +
           '<h3 id="install-1">Install</h3>'},
    {what: 'a heading with code and a link in it',
     markdown: '## `celdump.exe` on [Windows](#where-it-runs)',
     html: '<h2 id="celdumpexe-on-windows"><code>celdump.exe</code> on <a href="#where-it-runs">Windows</a></h2>'},
    {what: 'paragraphs of several lines',
     markdown: 'one\ntwo\n\n\nthree',
     html: '<p>one\ntwo</p>\n<p>three</p>'},
    {what: 'a list, its items\' further lines indented, a blank line between items or not',
     markdown: '- **First.** one\n  more\n- second\n\n- third\n\nafter',
     html: '<ul>\n<li><strong>First.</strong> one\nmore</li>\n<li>second</li>\n<li>third</li>\n</ul>\n<p>after</p>'},
    {what: 'a numbered list',
     markdown: '1. one\n2. two\n   more',
     html: '<ol>\n<li>one</li>\n<li>two\nmore</li>\n</ol>'},
    {what: 'fenced code, as written',
     markdown: 'before\n```sh\nceldump > listing.txt && echo "**done**" <in [a](b)\n\n  `x`\n```\nafter',
     html: '<p>before</p>\n<pre><code>celdump &gt; listing.txt &amp;&amp; echo &quot;**done**&quot; &lt;in [a](b)\n\n' +
           '  `x`</code></pre>\n<p>after</p>'},
    {what: 'a table, with a bar inside a cell',
     markdown: '| message | what to do |\n| --- | --- |\n| I/O error 232 | not `celdump \\| head` |\n' +
               '| File not found | `cd` to [it](#the-volumes-name) |\nafter',
     html: '<div class="table"><table><thead><tr><th>message</th><th>what to do</th></tr></thead><tbody>\n' +
           '<tr><td>I/O error 232</td><td>not <code>celdump | head</code></td></tr>\n' +
           '<tr><td>File not found</td><td><code>cd</code> to <a href="#the-volumes-name">it</a></td></tr>\n' +
           '</tbody></table></div>\n<p>after</p>'},
    {what: 'code spans, across a line too, and what is in them as written',
     markdown: '`a < b` and `**x**` and `chmod u+w\n  ressci.000` and ``a ` b``',
     html: '<p><code>a &lt; b</code> and <code>**x**</code> and <code>chmod u+w   ressci.000</code> and ' +
           '<code>a ` b</code></p>'},
    {what: 'bold, italics and escapes',
     markdown: '**Stop** ends it; *Making the zip…* \\*not italics\\* 2 * 3 * 4 and a_b_c',
     html: '<p><strong>Stop</strong> ends it; <em>Making the zip…</em> *not italics* 2 * 3 * 4 and a_b_c</p>'},
    {what: 'links: within the README, to the web, and to files of the source tree',
     markdown: 'see [The bitmap\nfiles](#the-bitmap-files), [a site](https://example.org/x) and ' +
               '[the guide](docs/developing.md#the-page), [`LICENSE`](LICENSE)',
     html: '<p>see <a href="#the-bitmap-files">The bitmap\nfiles</a>, <a href="https://example.org/x" ' +
           'target="_blank" rel="noopener">a site</a> and the guide, <code>LICENSE</code></p>'},
    {what: 'a picture, as its description',
     markdown: '![The page after a run & its "listing"](docs/web-page.png)',
     html: '<p><span class="picture-words">[A picture: The page after a run &amp; its &quot;listing&quot;]</span></p>'},
    {what: 'markup in the text is text',
     markdown: 'a <script>x</script> & "b"',
     html: '<p>a &lt;script&gt;x&lt;/script&gt; &amp; &quot;b&quot;</p>'},
  ];
  for (const {what, markdown, html} of cases) {
    test(what, () => assert.equal(readmeBody(markdown), html));
  }
});

describe('the README as a page', () => {
  const page = readmePage(readme);
  const ids = new Set([...page.matchAll(/ id="([^"]+)"/g)].map((match) => match[1]));

  test('every link within it leads to a heading of it', () => {
    const links = [...page.matchAll(/ href="#([^"]*)"/g)].map((match) => match[1]);
    assert.ok(links.length > 0);
    assert.deepEqual(links.filter((id) => !ids.has(id)), []);
  });

  test('every link of the page into it leads to a heading of it', () => {
    const context = vm.createContext({});
    vm.runInContext(web('status_text.js'), context);
    const help = ['memory', 'disk'].flatMap((store) =>
      [...vm.runInContext('celdumpStatusText', context).overBudgetHelp({store})]);
    const sections = [
      ...help.filter((part) => typeof part !== 'string').map((part) => part.section),
      ...[...web('index.html').matchAll(/href="README\.html#([^"]+)"/g)].map((match) => match[1]),
    ];
    assert.ok(sections.length >= 4, sections.join());
    assert.deepEqual(sections.filter((id) => !ids.has(id)), []);
  });

  test('no Markdown is left showing, and it loads nothing but its style', () => {
    const text = page.replace(/<pre>[\s\S]*?<\/pre>/g, '').replace(/<code>[\s\S]*?<\/code>/g, '');
    for (const mark of ['**', '](', '`', '\n#', '| ---', '\n- ', '\n```']) {
      assert.ok(!text.includes(mark), `"${mark}" in README.html: ` +
                                      text.slice(Math.max(0, text.indexOf(mark) - 80), text.indexOf(mark) + 80));
    }
    assert.deepEqual([...page.matchAll(/<(script|img|iframe|object)\b|\bsrc=/g)].map((match) => match[0]), []);
    assert.deepEqual([...page.matchAll(/<link [^>]*href="([^"]+)"/g)].map((match) => match[1]), ['data:,', 'page.css']);
  });
});

test('the README names every file of the page\'s folder', () => {
  // The folder's one list (web/page_files.txt), and the zip's LICENSE.txt.
  const files = [...web('page_files.txt').split('\n').filter((line) => line !== '' && !line.startsWith('#'))
      .map((line) => line.split(/ +/)[0]), 'LICENSE.txt'];
  const paragraph = readme.split(/\n\n/).find((text) => /^The page is the folder `celdump-[\d.]+-web\/`/.test(text));
  assert.ok(paragraph, 'the README\'s paragraph on the page\'s folder');
  const named = [...paragraph.matchAll(/`([^`]+)`/g)].map((match) => match[1]);
  const matches = (name, pattern) => new RegExp(`^${pattern.replace(/[.]/g, '\\.').replace(/\*/g, '[^/]*')}$`).test(name);
  assert.deepEqual(files.filter((name) => !named.some((pattern) => matches(name, pattern))), [],
                   `the README's folder: ${named.join(', ')}`);
});
