#!/usr/bin/env node
// Stand-in for the installer package host. It serves every file below its folder (default
// .devstack/packages in the repository) and answers "<file>.sha256" for any served file with
// "<lower-case SHA-256>  <file name>" unless a real .sha256 file lies beside it. A folder request
// ("/stable/") gets a download page that links every file of the folder, newest version first, the way
// the official download page lists several versions and architectures. Files are read when requested,
// so packages rebuilt while the server runs are served at once.
//
// Usage: node package-host.js [--port 9091] [--dir FOLDER]
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { escapeHTML } = require('./http-helpers');

const repoRoot = path.resolve(__dirname, '..', '..');

function parseArgs(argv) {
  const options = { port: 9091, dir: path.join(repoRoot, '.devstack', 'packages') };
  for (let i = 0; i < argv.length; i++) {
    const [name, inline] = argv[i].split(/=(.*)/s);
    const value = inline !== undefined ? inline : argv[++i];
    switch (name) {
      case '--port': options.port = Number(value); break;
      case '--dir': options.dir = path.resolve(value); break;
      default: throw new Error(`unknown option ${name}`);
    }
  }
  return options;
}

// "tailscale-setup-1.80.3-amd64.msi" sorts before "tailscale-setup-1.78.1-amd64.msi".
function compareNewestFirst(a, b) {
  const version = (name) => (name.match(/(\d+(?:\.\d+)+)/) || ['', '0'])[1].split('.').map(Number);
  const va = version(a);
  const vb = version(b);
  for (let i = 0; i < Math.max(va.length, vb.length); i++) {
    const d = (vb[i] || 0) - (va[i] || 0);
    if (d !== 0) return d;
  }
  return a.localeCompare(b);
}

function downloadPage(urlPath, names) {
  const items = names
    .sort(compareNewestFirst)
    .map((name) => `    <li><a href="${escapeHTML(name)}">${escapeHTML(name)}</a></li>`)
    .join('\n');
  return `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Packages ${escapeHTML(urlPath)}</title></head>\n` +
    `<body>\n  <h1>Packages in ${escapeHTML(urlPath)}</h1>\n  <ul>\n${items}\n  </ul>\n</body></html>\n`;
}

function sha256File(file) {
  return new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    fs.createReadStream(file).on('data', (d) => hash.update(d)).on('end', () => resolve(hash.digest('hex'))).on('error', reject);
  });
}

function createServer(options) {
  const root = path.resolve(options.dir);
  return http.createServer(async (req, res) => {
    const fail = (status, text) => {
      res.writeHead(status, { 'Content-Type': 'text/plain' });
      res.end(`${text}\n`);
    };
    try {
      if (req.method !== 'GET' && req.method !== 'HEAD') return fail(405, 'method not allowed');
      const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
      if (urlPath === '/health') return fail(200, 'ok');
      const target = path.resolve(root, '.' + urlPath);
      if (target !== root && !target.startsWith(root + path.sep)) return fail(403, 'forbidden');

      let stat = null;
      try { stat = fs.statSync(target); } catch { /* missing */ }
      if (stat && stat.isDirectory()) {
        if (!urlPath.endsWith('/')) {
          res.writeHead(301, { Location: urlPath + '/' });
          return res.end();
        }
        const names = fs.readdirSync(target, { withFileTypes: true })
          .filter((e) => e.isFile() && !e.name.endsWith('.sha256') && !e.name.startsWith('.'))
          .map((e) => e.name);
        const body = downloadPage(urlPath, names);
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
        return res.end(req.method === 'HEAD' ? undefined : body);
      }
      if (stat && stat.isFile()) {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': stat.size });
        if (req.method === 'HEAD') return res.end();
        return fs.createReadStream(target).pipe(res);
      }
      if (target.endsWith('.sha256')) {
        const installer = target.slice(0, -'.sha256'.length);
        if (fs.existsSync(installer) && fs.statSync(installer).isFile()) {
          const body = `${await sha256File(installer)}  ${path.basename(installer)}\n`;
          res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(body) });
          return res.end(req.method === 'HEAD' ? undefined : body);
        }
      }
      return fail(404, 'not found');
    } catch (err) {
      return fail(500, err.message);
    }
  });
}

if (require.main === module) {
  const options = parseArgs(process.argv.slice(2));
  fs.mkdirSync(options.dir, { recursive: true });
  const server = createServer(options);
  server.listen(options.port, '127.0.0.1', () => {
    console.log(`package host listening on http://127.0.0.1:${server.address().port} serving ${options.dir}`);
  });
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
}

module.exports = { createServer, downloadPage };
