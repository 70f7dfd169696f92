// Makes an onboarded simulated computer for the start-up benchmark: the real client signs in on the dev
// stack's members site (real Chromium), is approved, and its administrator worker installs and connects
// Tailscale and TortoiseSVN while the window checks the folders out, to "CONNECTED". A later start of the client on
// that computer runs every start-up check with its programs (tailscale.exe, svn.exe).
// The packages the dev stack serves are trusted as they are (their signature records are merged into
// the new computer); the folder they are served from is left alone.
//   node bench/startup-onboard-host.mjs --build BUILD_DIR --host DIR
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, eventually, initComputer, placeClientAsMember, readPageURL, stop,
} from '../tests/signin-e2e/client-helpers.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) =>
  (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []));
const buildDir = path.resolve(args.build);
const host = path.resolve(args.host);
const client = path.join(buildDir, 'Orvale-Kelvo-Vedivov');
const member = JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devstack', 'test-member.json'), 'utf8'));

const work = path.dirname(host);
const browserCommand = path.join(work, 'startup-host-browser.sh');
const opened = path.join(work, 'startup-host-opened.txt');
const urlFile = path.join(work, 'startup-host-url');
fs.rmSync(host, { recursive: true, force: true });
fs.rmSync(opened, { force: true });
fs.rmSync(urlFile, { force: true });
initComputer(path.join(buildDir, 'kelvo-simhost'), host, browserCommand, opened, 'BENCH-STARTUP');
const served = JSON.parse(fs.readFileSync(path.join(repo, '.devstack', 'packages', 'signed-files.json'), 'utf8'));
fs.writeFileSync(path.join(host, 'signed-files.json'), JSON.stringify(served, null, 2) + '\n');
// Started from the member's Downloads folder, as a member does.
const { executable } = placeClientAsMember(host, client, member);
const env = { ...process.env, KELVO_SIMHOST: host, KELVO_SHELL: 'web', KELVO_SHELL_URL_FILE: urlFile };
const children = [];
let output = '';
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
try {
  const first = spawn(executable, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(first);
  first.stdout.on('data', (d) => { output += d; });
  first.stderr.on('data', (d) => { output += d; });
  const firstURL = await eventually(() => readPageURL(urlFile), 60_000, 'the client page address');
  const page = await browser.newPage();
  await page.goto(firstURL);
  await page.waitForFunction(() => document.body.dataset.state === 'READY_FOR_AUTH', null, { timeout: 60_000 });
  await page.click('button:has-text("Sign In")');
  const signIn = await eventually(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim().split('\n')[0],
    60_000, 'the sign-in page address');
  const site = await browser.newPage();
  await site.goto(signIn);
  await site.fill('#email', member.member.email);
  await site.fill('#password', member.member.password);
  await Promise.all([site.waitForURL(/\/kelvo_connect\/\?/), site.click('button[type="submit"]')]);
  await page.waitForFunction(() => ['READY_TO_UPDATE', 'READY_TO_CONNECT'].includes(document.body.dataset.state), null,
    { timeout: 90_000 });
  await page.click('[data-key="connect"]');
  // One window to the end: the administrator part runs in a worker behind it.
  await page.waitForFunction(() => ['CONNECTED', 'ERROR'].includes(document.body.dataset.state), null,
    { timeout: 600_000, polling: 500 });
  const snapshot = await page.evaluate(() => window.kelvo.call('GetSnapshot'));
  if (snapshot.state !== 'CONNECTED') throw new Error(`onboarding ended ${snapshot.state}: ${snapshot.message} ${snapshot.error || ''}`);
  const ended = new Promise((resolve) => first.once('exit', resolve));
  await page.evaluate(() => window.kelvo.call('Done')).catch(() => {});
  let limit;
  await Promise.race([ended, new Promise((_, reject) => {
    limit = setTimeout(() => reject(new Error('the client did not end')), 30_000);
  })]).finally(() => clearTimeout(limit));
  console.log(`onboarded ${host}`);
} catch (err) {
  console.error(`client output:\n${output}`);
  throw err;
} finally {
  for (const child of children.reverse()) await stop(child);
  await browser.close();
}
