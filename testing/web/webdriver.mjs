// A small client of the classic WebDriver protocol (HTTP and JSON), enough to
// drive WebKitGTK's MiniBrowser through WebKitWebDriver: a session, a
// page, scripts run in it, a file given to a file input. Every request is
// bounded in time.
import {spawn} from 'node:child_process';
import http from 'node:http';
import net from 'node:net';

// The longest the driver, the browser or a page may take to start or load:
// seconds on a machine busy with other work; the bound tells a hang.
const kStartMs = 180000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function request(port, method, path, body, timeoutMs) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const sent = http.request({
      host: '127.0.0.1', port, method, path,
      headers: data ? {'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(data)} : {},
      timeout: timeoutMs,
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let answer;
        try {
          answer = JSON.parse(text);
        } catch {
          reject(new Error(`WebDriver ${method} ${path}: not JSON: ${text.slice(0, 200)}`));
          return;
        }
        const value = answer.value;
        if (response.statusCode !== 200 || (value && value.error)) {
          reject(new Error(`WebDriver ${method} ${path}: ${value && value.error}: ${value && value.message}`));
        } else {
          resolve(value);
        }
      });
    });
    sent.on('timeout', () => sent.destroy(new Error(`WebDriver ${method} ${path}: no answer in ${timeoutMs} ms`)));
    sent.on('error', reject);
    if (data) sent.write(data);
    sent.end();
  });
}

// The name of the function whose text is `body`, or the text's beginning.
function scriptName(body) {
  const named = /^\s*(?:async\s+)?function\s*\*?\s*([\w$]+)/.exec(body);
  return named ? named[1] : JSON.stringify(body.trim().slice(0, 40));
}

// Waits until the driver on `port` answers; null when it ended first (the
// port was taken by another program between freePort and its start).
async function waitForDriver(port, exited, deadline) {
  let ended = false;
  exited.then(() => {
    ended = true;
  });
  for (;;) {
    try {
      const status = await request(port, 'GET', '/status', undefined, 2000);
      if (status && status.ready !== false) return port;
    } catch (error) {
      if (ended) return null;
      if (Date.now() > deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The driver started on a free port of 127.0.0.1: {child, port, exited}.
// Tests run side by side: a port found free may be taken before the driver
// binds it, and then the driver ends at once and another port is tried.
async function startDriver(driver, env) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const child = spawn(driver, [`--port=${port}`], {env, stdio: ['ignore', 'ignore', 'inherit']});
    const exited = new Promise((resolve) => child.once('exit', resolve));
    try {
      if (await waitForDriver(port, exited, Date.now() + kStartMs) !== null) return {child, port, exited};
    } catch (error) {
      child.kill('SIGKILL');
      throw error;
    }
    if (attempt === 5) throw new Error(`${driver} ended at its start on five ports in turn`);
  }
}

// Starts `driver` (with `env`) and a session whose capabilities are
// `capabilities`; the session's requests, each within `timeoutMs`.
export async function startSession(driver, env, capabilities, timeoutMs) {
  const {child, port, exited} = await startDriver(driver, env);
  try {
    const created = await request(port, 'POST', '/session', {capabilities: {alwaysMatch: capabilities}}, kStartMs);
    const base = `/session/${created.sessionId}`;
    const send = (method, path, body, ms = timeoutMs) => request(port, method, base + path, body, ms);
    await send('POST', '/timeouts', {script: timeoutMs, pageLoad: kStartMs, implicit: 0});
    return {
      driverPid: child.pid,
      goto: (url) => send('POST', '/url', {url}),
      // Runs `body` (a function's text) with `args`; its promise's value. A
      // failure names the function, so that a driver's error says which script.
      evaluate: (body, args) => send('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1];
                 Promise.resolve((${body})(...Array.prototype.slice.call(arguments, 0, -1)))
                   .then((value) => done({value}), (error) => done({error: String(error && error.stack || error)}));`,
        args,
      }).then((answer) => {
        if (answer && answer.error) throw new Error(answer.error);
        return answer ? answer.value : undefined;
      }, (error) => {
        error.message = `${scriptName(body)}: ${error.message}`;
        throw error;
      }),
      // Presses `keys` (names as puppeteer's: Tab, Enter, Shift+Tab, Home, End,
      // ArrowUp, ArrowDown; any other a character) in turn.
      press(keys) {
        const codes = {Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Home: '\uE011', End: '\uE010',
                       ArrowUp: '\uE013', ArrowDown: '\uE015'};
        const parts = keys.split('+').map((key) => codes[key] || key);
        const actions = [...parts.map((value) => ({type: 'keyDown', value})),
                         ...parts.reverse().map((value) => ({type: 'keyUp', value}))];
        return send('POST', '/actions', {actions: [{type: 'key', id: 'keyboard', actions}]});
      },
      setWindowSize: (width, height) => send('POST', '/window/rect', {width, height}),
      // The browser's windows, the one commands go to, and a change of it.
      windowHandles: () => send('GET', '/window/handles'),
      currentWindow: () => send('GET', '/window'),
      switchToWindow: (handle) => send('POST', '/window', {handle}),
      // The page as a PNG, in base64.
      screenshot: () => send('GET', '/screenshot'),
      async upload(selector, file) {
        const element = await send('POST', '/element', {using: 'css selector', value: selector});
        const id = element[Object.keys(element)[0]];
        await send('POST', `/element/${id}/value`, {text: file});
      },
      async close() {
        try {
          await send('DELETE', '', undefined, 20000);
        } catch {
          // The browser may be gone already; the driver ends below.
        }
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      },
    };
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
}
