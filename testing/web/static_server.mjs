// A static server of the page's folder and nothing else, on 127.0.0.1, that
// notes every request it gets (the browser test and the page's benchmark).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const kTypes = {'.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.txt': 'text/plain'};

// Resolves to {server, url, requests}.
export function serveFolder(folder) {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') ||
                 'index.html';
    const file = path.join(folder, name);
    const own = !name.includes('/') && !name.startsWith('.') && fs.existsSync(file) && fs.statSync(file).isFile();
    if (request.method !== 'GET' || !own) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': kTypes[path.extname(name)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({server, url: `http://127.0.0.1:${server.address().port}/`, requests});
  }));
}
