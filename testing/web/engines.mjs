// The three browser engines the page is tested in, each behind the same small
// tab: open a URL, run a function in the page (or one that only reads it),
// give a file to a file input, a screenshot, what the browser's other tabs
// show, the process whose tree is the browser, close, and kill (a browser
// that does not answer).
//   chromium  Debian's Chromium, headless, through puppeteer-core (CDP)
//   firefox   Debian's Firefox ESR, headless, through puppeteer-core (WebDriver BiDi)
//   webkit    WebKitGTK's MiniBrowser through Debian's WebKitWebDriver (classic
//             WebDriver, testing/web/webdriver.mjs), on an Xvfb display of its own
// No engine downloads anything or reaches past this machine.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {killTree} from './process_memory.mjs';
import {startSession} from './webdriver.mjs';

export const kEngines = ['chromium', 'firefox', 'webkit'];

// The longest a call to the browser may take: the bound of the puppeteer
// protocol and of our WebDriver client, beyond the page's tests' own bound of
// each call (testing/web/page_session.mjs, which names the call).
const kScriptTimeoutMs = 300000;
// The longest a browser, Xvfb or a page may take to start or load: seconds
// on a machine busy with other work; the bound tells a hang.
const kStartMs = 180000;

function puppeteerTab(browser, page) {
  return {
    rootPid: browser.process().pid,
    goto: (url) => page.goto(url, {waitUntil: 'load', timeout: kStartMs}),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    // A function that only reads the page (see launchWebKit's).
    read: (fn, ...args) => page.evaluate(fn, ...args),
    // A script's text run in the page as it is (a library for the test).
    addScript: (source) => page.evaluate(source),
    // Presses `keys` (Tab, Enter, Shift+Tab).
    async press(keys) {
      const parts = keys.split('+');
      for (const key of parts.slice(0, -1)) await page.keyboard.down(key);
      await page.keyboard.press(parts[parts.length - 1]);
      for (const key of parts.slice(0, -1).reverse()) await page.keyboard.up(key);
    },
    async upload(selector, file) {
      const input = await page.$(selector);
      await input.uploadFile(file);
    },
    screenshot: (file) => page.screenshot({path: file, fullPage: true}),
    // The page's width and height, in CSS pixels.
    resize: (width, height) => page.setViewport({width, height}),
    // `fn` run in each of the browser's other tabs (one the page opened), its
    // answers in a list; a tab that does not answer yet (still loading) is
    // left out.
    async otherTabs(fn, ...args) {
      const others = (await browser.pages()).filter((other) => other !== page);
      const answers = await Promise.all(others.map((other) => other.evaluate(fn, ...args).catch(() => undefined)));
      return answers.filter((answer) => answer !== undefined);
    },
    close: () => browser.close(),
    kill: () => killTree(browser.process().pid),
  };
}

async function launchChromium(settings, profile) {
  // This machine has no network: Chromium is told not to look for one.
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-quic',
                `--user-data-dir=${profile}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const browser = await settings.puppeteer.launch({executablePath: settings.chromium, headless: true, args,
                                                   protocolTimeout: kScriptTimeoutMs, timeout: kStartMs});
  const page = await browser.newPage();
  await page.setViewport({width: 1000, height: 800});
  page.setDefaultTimeout(kScriptTimeoutMs);
  // A command of Chromium's own protocol (CDP).
  const protocol = async (method, params) => (await page.createCDPSession()).send(method, params);
  return {...puppeteerTab(browser, page), protocol};
}

async function launchFirefox(settings, profile, {firefoxPrefs = {}} = {}) {
  const browser = await settings.puppeteer.launch({
    browser: 'firefox', executablePath: settings.firefox, headless: true, userDataDir: profile,
    protocolTimeout: kScriptTimeoutMs, timeout: kStartMs,
    // Nothing fetched from elsewhere: no updates, no telemetry, no safe browsing lists.
    extraPrefsFirefox: {'app.update.enabled': false, 'browser.safebrowsing.malware.enabled': false,
                        'browser.safebrowsing.phishing.enabled': false, 'network.captive-portal-service.enabled': false,
                        'datareporting.policy.dataSubmissionEnabled': false, 'toolkit.telemetry.enabled': false,
                        'extensions.update.enabled': false, 'browser.region.network.url': '',
                        'network.connectivity-service.enabled': false, ...firefoxPrefs},
  });
  const [page] = await browser.pages();
  await page.setViewport({width: 1000, height: 800});
  page.setDefaultTimeout(kScriptTimeoutMs);
  return puppeteerTab(browser, page);
}

// An X display of its own for MiniBrowser: Xvfb picks a free number and
// writes it to descriptor 3.
function startXvfb(xvfb) {
  const child = spawn(xvfb, ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                      {stdio: ['ignore', 'ignore', 'ignore', 'pipe']});
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`Xvfb gave no display in ${kStartMs / 1000} s`));
    }, kStartMs);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      clearTimeout(timer);
      resolve({display: `:${text.trim()}`, stop: () => child.kill('SIGTERM')});
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
}

async function launchWebKit(settings, profile) {
  const x = await startXvfb(settings.xvfb);
  try {
    const env = {...process.env, DISPLAY: x.display, HOME: profile, XDG_CACHE_HOME: path.join(profile, 'cache'),
                 XDG_DATA_HOME: path.join(profile, 'data'), XDG_CONFIG_HOME: path.join(profile, 'config')};
    delete env.WAYLAND_DISPLAY;
    const session = await startSession(settings.webkitDriver, env, {
      'webkitgtk:browserOptions': {binary: settings.miniBrowser, args: ['--automation']},
    }, kScriptTimeoutMs);
    return {
      rootPid: session.driverPid,
      goto: (url) => session.goto(url),
      evaluate: (fn, ...args) => session.evaluate(fn.toString(), args),
      // A function that only reads the page, and so may be run again: once
      // more if WebKitWebDriver could not parse the browser's answer. The
      // driver says so when the answer's text is not JSON it reads (an answer
      // nested too deep, every time); once, on a busy machine, a read in the
      // 100 MiB test got it and the rerun passed, and answers of 1 to 64 MiB,
      // on a loaded machine and a busy page, have not brought it back. A
      // read's second answer is as good as its first and is checked as
      // strictly; a second failure stands, and any other error, or a script
      // that changes the page, is never run again.
      async read(fn, ...args) {
        try {
          return await session.evaluate(fn.toString(), args);
        } catch (error) {
          if (!/Could not parse script result/.test(error.message)) throw error;
          process.stderr.write(`WebKit: ${error.message}; read again\n`);
          return session.evaluate(fn.toString(), args);
        }
      },
      addScript: (source) => session.evaluate(`function() {\n${source}\n}`, []),
      press: (keys) => session.press(keys),
      upload: (selector, file) => session.upload(selector, file),
      screenshot: async (file) => fs.writeFileSync(file, Buffer.from(await session.screenshot(), 'base64')),
      // The window's size. MiniBrowser's window keeps a least width of its
      // own (about 450 px under Xvfb); narrower than that, the page's root
      // element is given the width asked for, and lays out as on a screen
      // that wide (media queries aside: they see the window).
      async resize(width, height) {
        await session.setWindowSize(width, height);
        await session.evaluate(((wanted) => {
          if (document.documentElement.clientWidth > wanted) document.documentElement.style.width = `${wanted}px`;
        }).toString(), [width]);
      },
      // As the other engines' (puppeteerTab): each other window in turn, the
      // driver's attention given back to this one.
      async otherTabs(fn, ...args) {
        const mine = await session.currentWindow();
        const answers = [];
        for (const handle of (await session.windowHandles()).filter((other) => other !== mine)) {
          await session.switchToWindow(handle);
          try {
            answers.push(await session.evaluate(fn.toString(), args));
          } catch {
            // Not answering yet.
          } finally {
            await session.switchToWindow(mine);
          }
        }
        return answers;
      },
      async close() {
        await session.close();
        x.stop();
      },
      kill() {
        killTree(session.driverPid);
        x.stop();
      },
    };
  } catch (error) {
    x.stop();
    throw error;
  }
}

// A browser of `engine` with a fresh profile under `work`, and its one tab.
// `options`: firefoxPrefs, more preferences of Firefox.
export function launch(engine, settings, work, options = {}) {
  const profile = fs.mkdtempSync(path.join(work, `profile-${engine}-`));
  if (engine === 'chromium') return launchChromium(settings, profile);
  if (engine === 'firefox') return launchFirefox(settings, profile, options);
  return launchWebKit(settings, profile);
}
