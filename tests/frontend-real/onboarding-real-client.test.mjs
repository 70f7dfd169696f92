// The onboarding page served by the real client through the web shell, on a fresh simulated host.
// Needs a built client and kelvo-simhost: KELVO_BUILD_DIR (default build/linux) must hold
// Orvale-Kelvo-Vedivov and kelvo-simhost. Skips when they are missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.resolve(repo, process.env.KELVO_BUILD_DIR || 'build/linux');
const client = path.join(buildDir, 'Orvale-Kelvo-Vedivov');
const simhostTool = path.join(buildDir, 'kelvo-simhost');
const missing = [client, simhostTool].filter((p) => !fs.existsSync(p));

async function eventually(check, timeoutMs = 60_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Runs body({ work, host, browser }) with the real client started on a fresh simulated host (extraEnv(work)
// adds to its environment) and a headless Chromium; the client's output is printed when body fails, and
// everything is stopped and removed afterwards.
async function withRealClient(prefix, extraEnv, body) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const host = path.join(work, 'host');
  execFileSync(simhostTool, ['init', host]);
  const child = spawn(client, [], {
    env: { ...process.env, KELVO_SIMHOST: host, KELVO_SHELL: 'web', ...extraEnv(work) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    await body({ work, host, browser });
  } catch (err) {
    console.log(`client output:\n${output}`);
    throw err;
  } finally {
    await browser.close();
    if (child.exitCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(work, { recursive: true, force: true });
  }
}

test('the real client reaches the sign-in view in the page', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, async () => {
  await withRealClient('kelvo-page-real-', (work) => ({ KELVO_SHELL_URL_FILE: path.join(work, 'url') }), async ({ work, browser }) => {
    const urlFile = path.join(work, 'url');
    const url = await eventually(() => {
      try {
        const text = fs.readFileSync(urlFile, 'utf8').trim();
        return /^http:\/\/127\.0\.0\.1:\d+\/#token=/.test(text) ? text : null;
      } catch (_) { return null; }
    });
    const page = await browser.newPage({ viewport: { width: 540, height: 720 } });
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    await page.goto(url);
    await page.waitForFunction(() => document.body.dataset.state === 'READY_FOR_AUTH', null, { timeout: 60_000 });
    assert.equal(await page.textContent('.pill-text'), 'READY');
    assert.equal(await page.getAttribute('.pill', 'data-tone'), 'idle');
    assert.equal(await page.textContent('#message'), 'Vedivov this computer to the Kelvo private network.');
    assert.equal(await page.isEnabled('button:has-text("Sign In")'), true);
    fs.mkdirSync(path.join(repo, 'build', 'screenshots'), { recursive: true });
    await page.screenshot({ path: path.join(repo, 'build', 'screenshots', 'real-client-signin.png') });
    assert.deepEqual(errors, []);
  });
});

// The window the client opens is started on a one-use launch address; the page then lives on a session
// cookie the browser keeps in memory, which a reload presents again. A second use of the address (a
// program that read the window's command line) ends the session for everyone.
test('the window the real client opens keeps its page on a session through a reload, and its address works once', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, async () => {
  // The window's browser: records what it was started with and stays open, as a browser window does.
  const fakeBrowser = (work) => {
    const file = path.join(work, 'browser');
    const args = path.join(work, 'window-args');
    fs.writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$@" > "${args}.tmp"\nmv "${args}.tmp" "${args}"\nexec sleep 600\n`, { mode: 0o700 });
    return file;
  };
  await withRealClient('kelvo-page-window-', (work) => ({ KELVO_SHELL_BROWSER: fakeBrowser(work) }), async ({ work, browser }) => {
    const windowArgs = path.join(work, 'window-args');
    const launchUrl = await eventually(() => {
      try {
        const app = fs.readFileSync(windowArgs, 'utf8').split('\n').find((arg) => arg.startsWith('--app='));
        return app ? app.slice('--app='.length) : null;
      } catch (_) { return null; }
    });
    assert.match(launchUrl, /^http:\/\/127\.0\.0\.1:\d+\/__kelvo\/launch\?code=[0-9a-f]{64}$/);
    const page = await browser.newPage({ viewport: { width: 540, height: 720 } });
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    await page.goto(launchUrl);
    assert.equal(new URL(page.url()).pathname, '/');
    await page.waitForFunction(() => document.body.dataset.state === 'READY_FOR_AUTH', null, { timeout: 60_000 });
    assert.equal(await page.evaluate(() => document.cookie), '', 'the session cookie is readable by scripts');
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.state === 'READY_FOR_AUTH', null, { timeout: 60_000 });
    assert.equal((await page.evaluate(() => window.kelvo.call('GetSnapshot'))).state, 'READY_FOR_AUTH');
    assert.deepEqual(errors, []);

    const thief = await browser.newContext();
    const stolen = await (await thief.newPage()).goto(launchUrl);
    assert.equal(stolen.status(), 403);
    await thief.close();
    const refused = await page.evaluate(() => window.kelvo.call('GetSnapshot').then(() => 'answered', (err) => String(err)));
    assert.match(refused, /forbidden/);
  });
});
