// One whole onboarding in the WebKitGTK window with the main-loop probe on, for bench/run-window-stalls.sh:
// a fresh simulated computer, the client started with KELVO_SHELL=gtk, its page driven by
// bench/window-stalls-page.js (Sign In, the approval, then once connected the administrator panel's
// "Sync SVN" into a second data folder, then Done), the members site's sign-in page filled in real
// Chromium as the member's browser. The one window writes its probe report; this prints it and one
// JSON line "result: {...}" with the figures.
// Runs under an X server (xvfb-run); needs the built client (KELVO_BUILD_DIR) and the dev stack.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, eventually, initComputer, placeClientAsMember, stop, windowsToHost,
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
    // One window from sign-in to the end (the administrator part runs in a worker without a window):
    // the page script ends it once the administrator action is done.
    // The limit's timer is cleared once the window has ended: left running it would keep this process
    // alive for the rest of its 15 minutes.
    let limit;
    await Promise.race([firstExit, new Promise((_, reject) => {
      limit = setTimeout(() => reject(new Error('the window did not finish the onboarding and the administrator action')), 900_000);
    })]).finally(() => clearTimeout(limit));
    await eventually(() => probeFiles().length >= 1, 10_000, 'the probe report');
  } catch (err) {
    const log = (() => { try { return readLog(computer); } catch (_) { return ''; } })();
    console.log(`FAILED: ${err.message}\nclient output:\n${output}\nlog errors:\n${log.split('\n').filter((l) => l.includes('ERROR')).join('\n')}`);
    await stop(first);
    await removeWork(computer.work);
    process.exit(1);
  }
  const elapsed = (Date.now() - started) / 1000;

  const log = readLog(computer);
  const finished = (log.match(/provisioning finished state=\S+ duration_ms=\d+/g) || []).at(-1) || 'no provisioning line';
  const admin = (log.match(/admin action=sync_svn .*/g) || []).at(-1) || 'no administrator action line';
  const adminCopy = fs.existsSync(path.join(windowsToHost(computer.host, ADMIN_DATA_FOLDER), '.svn'));
  const reports = probeFiles().map((n) => JSON.parse(fs.readFileSync(path.join(computer.work, n), 'utf8')))
    .sort((a, b) => a.pid - b.pid);
  const merged = Object.fromEntries(BUCKETS.map((b) => [b, 0]));
  const longest = [];
  let spans = 0;
  let maxCpu = 0;
  for (const report of reports) {
    const role = 'window (sign-in, review, approval, pipeline, administrator action)';
    console.log(`${role}: pid ${report.pid}, ${report.spans} busy spans, ${fmt(report.busy_ms_total)} busy in all, ` +
      `longest ${fmt(report.max_ms)}, most processor time in one span ${fmt(report.max_cpu_ms)}`);
    maxCpu = Math.max(maxCpu, report.max_cpu_ms);
    for (const bucket of report.buckets) merged[bucket.range] += bucket.count;
    spans += report.spans;
    for (const span of report.longest) longest.push({ ...span, role: 'window' });
  }
  longest.sort((a, b) => b.ms - a.ms);
  console.log(`onboarding ${elapsed.toFixed(0)} s: ${finished}; ${admin}; second working copy ${adminCopy ? 'made' : 'MISSING'}`);
  console.log('busy span of the window thread   count');
  for (const bucket of BUCKETS) console.log(`  ${bucket.padEnd(30)} ${String(merged[bucket]).padStart(6)}`);
  console.log('longest spans:');
  for (const span of longest.slice(0, 6))
    console.log(`  ${fmt(span.ms).padStart(9)} (cpu ${fmt(span.cpu_ms)}, ${span.waits} waits, ${span.preemptions} preemptions) ` +
      `${span.role} at ${span.at_s.toFixed(1)} s: ${span.running}`);
  // The onboarding is the run; the administrator action after it is counted on its own (it may fail
  // without taking the onboarding's figures with it).
  const ok = /state=CONNECTED/.test(finished);
  const adminOK = /completed/.test(admin) && adminCopy;
  console.log(`result: ${JSON.stringify({ ok, admin_ok: adminOK, max_ms: longest.length ? longest[0].ms : 0, max_cpu_ms: maxCpu, spans, buckets: merged })}`);
  await removeWork(computer.work);
}

// The client's profile clean-up may still be emptying the computer's folders after the window has gone
// (it waits for the window's process, then retries for a while): wait for it rather than race it.
async function removeWork(folder) {
  const end = Date.now() + 60_000;
  for (;;) {
    try {
      fs.rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      return;
    } catch (err) {
      if (Date.now() > end) {
        console.log(`left ${folder}: ${err.message}`);
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}

await main();
