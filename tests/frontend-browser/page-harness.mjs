// What every browser test of the page (and the page benchmark) stands on: the page's own files served
// from loopback beside a scripted stand-in for the shell's bridge, and Debian's Chromium, headless.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const frontend = path.join(repo, 'frontend');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

// Serves frontend/ with bridgeScript as kelvo-bridge.js; resolves to the server, listening on a free port.
export async function servePage(bridgeScript) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    if (name === 'kelvo-bridge.js') {
      res.writeHead(200, { 'Content-Type': TYPES['.js'] });
      res.end(bridgeScript);
      return;
    }
    const file = path.join(frontend, name);
    if (!file.startsWith(frontend + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

export const pageURL = (server) => `http://127.0.0.1:${server.address().port}/`;

export const closeServer = (server) => new Promise((resolve) => server.close(resolve));

// launch() gives the browser a fresh, empty profile of its own and removes it at close.
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}
