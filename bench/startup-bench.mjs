// Starts the client ROUNDS times on a simulated computer (web shell, no window) and times each start
// from spawn to its "startup finished state=READY_FOR_AUTH ..." log line, which the client writes as it
// enters READY_FOR_AUTH with the time its outside programs took (watched through inotify, so the line is
// seen within a fraction of a millisecond). Prints one row per start and, on the last line, a JSON
// summary for bench/run-startup.sh.
//   node bench/startup-bench.mjs --client PATH --host DIR [--rounds N] [--fresh-with SIMHOST_TOOL]
// With --fresh-with, every round starts on a computer made fresh by that tool in DIR.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { stop, windowsToHost } from '../tests/signin-e2e/client-helpers.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) =>
  (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []));
const client = path.resolve(args.client);
const host = path.resolve(args.host);
const rounds = Number(args.rounds || 5);
const READY = /startup finished state=READY_FOR_AUTH duration_ms=(\d+) outside_programs_ms=(\d+)/;

function logFolder() {
  const config = JSON.parse(fs.readFileSync(path.join(host, 'host.json'), 'utf8'));
  return path.join(windowsToHost(host, config.environment.LOCALAPPDATA), 'OrvaleKelvoConnect', 'logs');
}

// Resolves with the match once the log, read from offset on, holds the line (or rejects after limitMs).
function waitForLine(folder, offset, limitMs) {
  const file = path.join(folder, 'connect.log');
  return new Promise((resolve, reject) => {
    let text = '';
    let done = false;
    const finish = (fn, value) => { if (!done) { done = true; watcher.close(); clearTimeout(timer); fn(value); } };
    const check = () => {
      if (done) return;
      try {
        const fd = fs.openSync(file, 'r');
        try {
          const size = fs.fstatSync(fd).size;
          if (size < offset) { offset = 0; text = ''; }  // rotated
          if (size > offset) {
            const buffer = Buffer.alloc(size - offset);
            fs.readSync(fd, buffer, 0, buffer.length, offset);
            offset = size;
            text += buffer.toString('utf8');
          }
        } finally { fs.closeSync(fd); }
      } catch (_) { return; }
      const match = READY.exec(text);
      if (match) finish(resolve, { at: performance.now(), clientMs: Number(match[1]), programsMs: Number(match[2]) });
    };
    const watcher = fs.watch(folder, check);
    const timer = setTimeout(() => finish(reject, new Error(`no READY_FOR_AUTH line within ${limitMs} ms:\n${text}`)), limitMs);
    check();
  });
}

const rows = [];
console.log(`${'round'.padEnd(6)} ${'spawn to READY_FOR_AUTH ms'.padStart(27)} ${'outside programs ms'.padStart(20)} ${'own ms'.padStart(8)} ${'own share'.padStart(10)}`);
for (let round = 1; round <= rounds; round++) {
  if (args['fresh-with']) {
    fs.rmSync(host, { recursive: true, force: true });
    execFileSync(path.resolve(args['fresh-with']), ['init', host, '--computer-name', 'BENCH-FRESH']);
  }
  const folder = logFolder();
  fs.mkdirSync(folder, { recursive: true });
  const logFile = path.join(folder, 'connect.log');
  const offset = fs.existsSync(logFile) ? fs.statSync(logFile).size : 0;
  const urlFile = path.join(path.dirname(host), `startup-bench-url-${process.pid}`);
  const waiting = waitForLine(folder, offset, 60_000);
  const started = performance.now();
  const child = spawn(client, [], {
    env: { ...process.env, KELVO_SIMHOST: host, KELVO_SHELL: 'web', KELVO_SHELL_URL_FILE: urlFile },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  let ready;
  try {
    ready = await waiting;
  } catch (err) {
    await stop(child);
    throw new Error(`${err.message}\nclient stderr:\n${stderr}`);
  }
  await stop(child);
  const wholeMs = ready.at - started;
  const ownMs = wholeMs - ready.programsMs;
  rows.push({ wholeMs, programsMs: ready.programsMs, clientMs: ready.clientMs, ownMs, share: ownMs / wholeMs });
  console.log(`${String(round).padEnd(6)} ${wholeMs.toFixed(1).padStart(27)} ${String(ready.programsMs).padStart(20)} ` +
    `${ownMs.toFixed(1).padStart(8)} ${(100 * ownMs / wholeMs).toFixed(1).padStart(9)}%`);
  // The run's detached clean-up process removes the web view profile; let it finish before the next start.
  await new Promise((resolve) => setTimeout(resolve, 300));
}
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
console.log(JSON.stringify({
  rounds,
  wholeMedian: median(rows.map((r) => r.wholeMs)),
  programsMedian: median(rows.map((r) => r.programsMs)),
  ownMedian: median(rows.map((r) => r.ownMs)),
  shareMedian: median(rows.map((r) => r.share)),
  shareBest: Math.min(...rows.map((r) => r.share)),
}));
