// One whole onboarding in the WebKitGTK window with the main-loop probe on, for bench/run-window-stalls.sh:
// a fresh simulated computer, the client started with KELVO_SHELL=gtk, its page driven by
// bench/window-stalls-page.js (Sign In, the approval, then on the elevated copy the administrator
// panel's "Sync SVN" into a second data folder, then Done), the members site's sign-in page filled in
// real Chromium as the member's browser. Both copies (the first and the elevated one) write their own
// probe report; this prints them and one JSON line "result: {...}" with the merged figures.
// Runs under an X server (xvfb-run); needs the built client (KELVO_BUILD_DIR) and the dev stack.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, eventually, handoffProcesses, initComputer, placeClientAsMember, stop, windowsToHost,
} from '../tests/signin-e2e/client-helpers.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(repo, process.env.KELVO_BUILD_DIR || 'build/release');
const client = path.join(buildDir, 'Orvale-Kelvo-Vedivov');
const simhostTool = path.join(buildDir, 'kelvo-simhost');
const makePackages = path.join(repo, 'tools', 'devstack', 'make-packages.js');
const pageScript = path.join(repo, 'bench', 'window-stalls-page.js');
const devstackState = path.join(repo, '.devstack');
const member = JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devstack', 'test-member.json'), 'utf8'));
const BUCKETS = ['<1 ms', '1-5 ms', '5-10 ms', '10-20 ms', '20-50 ms', '50-100 ms', '>100 ms'];
const ADMIN_DATA_FOLDER = 'C:\\KelvornAdmin';

function freshComputer() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvo-window-stalls-'));
  const host = path.join(work, 'host');
  const browserCommand = path.join(work, 'browser.sh');
  const opened = path.join(work, 'opened.txt');
  const computerName = `BENCH-${Math.random().toString(36).slice(2, 9).toUpperCase()}`;
  initComputer(simhostTool, host, browserCommand, opened, computerName);
  execFileSync(process.execPath, [makePackages, '--build', buildDir, '--out', path.join(devstackState, 'packages'),
    '--host', host]);
  const { hostConfig, executable } = placeClientAsMember(host, client, member);
  return { work, host, opened, executable, hostConfig };
}

function pidAlive(pid) {
  try { process.kill(pid, 0); return true; } catch (_) { return false; }
}

async function signInInBrowser(address) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  try {
    const sitePage = await browser.newPage();
    await sitePage.goto(address);
    await sitePage.fill('#email', member.member.email);
    await sitePage.fill('#password', member.member.password);
    await Promise.all([sitePage.waitForURL(/\/kelvo_connect\/\?/), sitePage.click('button[type="submit"]')]);
  } finally {
    await browser.close();
  }
}

function readLog(computer) {
  const folder = windowsToHost(computer.host, computer.hostConfig.environment.LOCALAPPDATA);
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name === 'connect.log') found.push(full);
    }
  };
  walk(folder);
  return found.map((f) => fs.readFileSync(f, 'utf8')).join('\n');
}

function fmt(ms) { return `${ms.toFixed(1)} ms`; }

async function main() {
  for (const p of [client, simhostTool]) if (!fs.existsSync(p)) throw new Error(`missing ${p}`);
  const computer = freshComputer();
  const probeFiles = () => fs.readdirSync(computer.work).filter((n) => /^probe-\d+\.json$/.test(n));
  let first = null;
  let output = '';
  const started = Date.now();
  try {
    first = spawn(computer.executable, [], {
      env: {
        ...process.env, KELVO_SIMHOST: computer.host, KELVO_SHELL: 'gtk',
        KELVO_MAIN_LOOP_PROBE: path.join(computer.work, 'probe-%p.json'), KELVO_SHELL_PAGE_SCRIPT: pageScript,
        // Xvfb has no GPU: WebKit paints through its software path, as the window tests run it.
        WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    first.stdout.on('data', (d) => { output += d; });
    first.stderr.on('data', (d) => { output += d; });
    const firstExit = new Promise((resolve) => first.once('exit', resolve));

    const address = await eventually(() => fs.existsSync(computer.opened) &&
      fs.readFileSync(computer.opened, 'utf8').trim().split('\n')[0], 120_000, 'the page to press Sign In');
    await signInInBrowser(address);
    await Promise.race([firstExit, new Promise((_, reject) => setTimeout(() => reject(new Error('the first copy did not hand over')), 120_000))]);
    const elevated = await eventually(() => { const c = handoffProcesses(computer.host); return c.length ? c[0] : null; },
      30_000, 'the elevated copy');
    await eventually(() => !pidAlive(elevated.pid), 900_000, 'the elevated copy to finish the onboarding and the administrator action');
    await eventually(() => probeFiles().length >= 2, 10_000, 'both probe reports');
  } catch (err) {
    const log = (() => { try { return readLog(computer); } catch (_) { return ''; } })();
    console.log(`FAILED: ${err.message}\nclient output:\n${output}\nlog errors:\n${log.split('\n').filter((l) => l.includes('ERROR')).join('\n')}`);
    for (const { pid } of handoffProcesses(computer.host)) { try { process.kill(pid, 'SIGKILL'); } catch (_) { /* ended */ } }
    await stop(first);
    fs.rmSync(computer.work, { recursive: true, force: true });
    process.exit(1);
  }
  const elapsed = (Date.now() - started) / 1000;

  const log = readLog(computer);
  const finished = (log.match(/provisioning finished state=\S+ duration_ms=\d+/g) || []).at(-1) || 'no provisioning line';
  const admin = (log.match(/admin action=sync_svn \S+/g) || []).at(-1) || 'no administrator action line';
  const adminCopy = fs.existsSync(path.join(windowsToHost(computer.host, ADMIN_DATA_FOLDER), '.svn'));
  const reports = probeFiles().map((n) => JSON.parse(fs.readFileSync(path.join(computer.work, n), 'utf8')))
    .sort((a, b) => a.pid - b.pid);
  const merged = Object.fromEntries(BUCKETS.map((b) => [b, 0]));
  const longest = [];
  let spans = 0;
  let maxCpu = 0;
  for (const [i, report] of reports.entries()) {
    const role = i === 0 ? 'first copy (sign-in, review, approval)' : 'elevated copy (pipeline, administrator action)';
    console.log(`${role}: pid ${report.pid}, ${report.spans} busy spans, ${fmt(report.busy_ms_total)} busy in all, ` +
      `longest ${fmt(report.max_ms)}, most processor time in one span ${fmt(report.max_cpu_ms)}`);
    maxCpu = Math.max(maxCpu, report.max_cpu_ms);
    for (const bucket of report.buckets) merged[bucket.range] += bucket.count;
    spans += report.spans;
    for (const span of report.longest) longest.push({ ...span, role: i === 0 ? 'first' : 'elevated' });
  }
  longest.sort((a, b) => b.ms - a.ms);
  console.log(`onboarding ${elapsed.toFixed(0)} s: ${finished}; ${admin}; second working copy ${adminCopy ? 'made' : 'MISSING'}`);
  console.log('busy span of the window thread   count');
  for (const bucket of BUCKETS) console.log(`  ${bucket.padEnd(30)} ${String(merged[bucket]).padStart(6)}`);
  console.log('longest spans:');
  for (const span of longest.slice(0, 6))
    console.log(`  ${fmt(span.ms).padStart(9)} (cpu ${fmt(span.cpu_ms)}, ${span.waits} waits, ${span.preemptions} preemptions) ` +
      `${span.role} copy at ${span.at_s.toFixed(1)} s: ${span.running}`);
  const ok = /state=CONNECTED/.test(finished) && /completed/.test(admin) && adminCopy;
  console.log(`result: ${JSON.stringify({ ok, max_ms: longest.length ? longest[0].ms : 0, max_cpu_ms: maxCpu, spans, buckets: merged })}`);
  fs.rmSync(computer.work, { recursive: true, force: true });
}

await main();
