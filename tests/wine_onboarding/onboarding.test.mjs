// The Windows executable onboards a Windows computer end to end under Wine, with the dev stack up
// (tools/devstack/devstack.sh up) and the Windows build's signed MSI packages served by its package host.
//
// Each run gets a fresh computer: a Wine prefix copied from a template (fresh-prefix.sh --new) on
// which the test does what the computer's owner and the member would have done before: the test
// publisher's root trusted in the Local Machine "Root" store (as the real vendors' roots are), a
// default browser that signs the member in on the members site (standins/browser.cpp, registered for
// http and https), Microsoft Edge's place taken by a stand-in that hands its app window's address to
// Chromium here (standins/edge.cpp), and the client copied into the member's Downloads folder and
// started from there. Then: the client finds no WebView2 runtime and offers Microsoft's installer in a
// message box, which the member declines (standins/member.cpp), and shows its page in "Edge"; the page
// is driven in Chromium; sign-in goes through rundll32 url.dll,FileProtocolHandler to the browser;
// review; approval starts the elevated copy through ShellExecuteEx "runas"; it resumes from the DPAPI
// hand-off, trusts the team certificate in the machine stores, downloads the Tailscale MSI over
// WinHTTP, checks its signature with WinVerifyTrust, installs it with Wine's msiexec (the package's
// service tables install and start the service through the service control manager), writes the
// policy, runs `tailscale up` against the control server stand-in, does the same for TortoiseSVN and
// checks out the selected folders with svn.exe from the dev stack's Apache server.
//
// Where Wine stands in differently from Windows (each also said where it happens below):
// - Wine starts every program with a full administrator token (elevated), and its "runas" starts the
//   program with the caller's token: it neither asks nor raises a limited token. So the member's first
//   copy, started as Wine starts programs, is already elevated and provisions at once, as the client
//   does when started "as administrator" on Windows: the positive runs show no prompt and no hand-off.
//   The hand-off runs where the member's copy is started as Explorer starts it under User Account
//   Control, with the limited half of the split token (standins/start_as_member.cpp): approval writes
//   the DPAPI hand-off and calls ShellExecuteW "runas", Wine starts the copy without raising it, the
//   copy reads the hand-off and, not elevated, ends with the design's text for a prompt that did not
//   grant administrator rights. That is the nearest real behaviour to a declined prompt Wine has
//   (Windows refuses the start itself with ERROR_CANCELLED and the first copy shows the text).
// - Wine's fresh prefix has no Local Machine "TrustedPublisher" store, which every Windows has: the
//   computer's owner makes it (its registry key), empty.
// - Wine has no WebView2 runtime and no Edge: the client offers the runtime's installer, the member
//   declines, and the page the client opens in "Edge" is shown by Chromium on the build machine (the
//   client's own fallback: its page server on 127.0.0.1); screenshots are Chromium's (the offer's is
//   the virtual screen's).
// - Wine has no Subversion client: the svn.exe stand-in runs the build machine's svn through Wine's
//   way of starting a Unix program, relaying its output as svn.exe writes it on Windows.
// - Wine's WinVerifyTrust checks an MSI's signature but neither that its content still matches it
//   nor that the chain ends in a trusted root; the refused package is one whose signature was altered.
// - A process is killed with SIGKILL on its Wine process (Windows: TerminateProcess).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const build = path.resolve(repo, process.env.KELVO_BUILD_DIR || 'build/windows');
const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const client = path.join(build, 'Orvale-Kelvo-Vedivov.exe');
const standins = path.join(build, 'tests', 'wine-standins');
const packages = path.join(build, 'devstack', 'packages', 'windows');
const alteredPackages = path.join(build, 'devstack', 'packages', 'altered-signature');
const served = path.join(repo, '.devstack', 'packages', 'windows');
const screenshots = path.join(repo, 'build', 'screenshots');
const member = JSON.parse(fs.readFileSync(path.join(repo, 'tools', 'devstack', 'test-member.json'), 'utf8'));
const MEMBERS = 'http://127.0.0.1:9090';
const PACKAGE_HOST = 'http://127.0.0.1:9091';
const CONTROL = 'http://127.0.0.1:9092';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const EDGE_FOLDER = ['Program Files (x86)', 'Microsoft', 'Edge', 'Application'];
const BROWSER_FOLDER = ['Program Files', 'Kelvo Test Browser'];
const MEMBER_FOLDER = ['Program Files', 'Kelvo Test Member'];

async function answers(url) {
  try { return (await fetch(url)).ok; } catch (_) { return false; }
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function eventually(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The package file names the build's configuration names (cmake/config/devstack.cmake).
function configuredPackages() {
  try {
    const values = fs.readFileSync(path.join(build, 'generated', 'config', 'kelvo_config_embedded.cpp'), 'utf8');
    const pick = (name) => path.posix.basename((new RegExp(`${name}[^"]*"([^"]*)"`).exec(values) || [])[1] || '');
    return { tailscale: pick('TailscaleInstallerURL'), tortoisesvn: pick('TortoiseSVNDownloadsURL') };
  } catch (_) { return { tailscale: '', tortoisesvn: '' }; }
}
const names = configuredPackages();

function readLines(file) {
  try { return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean); } catch (_) { return []; }
}

// Unix processes of one Wine prefix, with their command lines.
function prefixProcesses(prefix) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (!env.includes(`WINEPREFIX=${prefix}`)) continue;
      found.push({ pid: Number(entry), cmdline: fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').join(' ') });
    } catch (_) { /* gone meanwhile, or not ours */ }
  }
  return found;
}

// One fresh Windows computer (Wine prefix) with the member's account.
class Computer {
  constructor(t, label) {
    this.prefix = fs.mkdtempSync(path.join(build, `wine-onboarding-${label}-`));
    execFileSync('bash', [path.join(here, 'fresh-prefix.sh'), '--new', this.prefix], { env: { ...process.env, KELVO_BUILD_DIR: build } });
    this.env = { ...process.env, WINEPREFIX: this.prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
    // The computer's own Wine server, started here and stopped by end(): every program of the prefix is
    // its client, and the prefix is removed only once it has ended. A server left over from a removed
    // prefix whose folder number (inode) this one reuses would otherwise take this prefix's programs
    // for its own, and drop them when it ends ("wine client error: wakeup read").
    this.server = spawn(WINESERVER, ['--foreground', '--persistent'], { env: this.env, stdio: 'ignore' });
    this.serverEnded = new Promise((resolve) => this.server.once('exit', resolve));
    this.user = fs.readdirSync(this.drive()).includes('users')
      ? fs.readdirSync(this.drive('users')).find((name) => name !== 'Public') : os.userInfo().username;
    this.children = [];
    this.output = '';
    t.after(() => this.end());
  }

  drive(...parts) { return path.join(this.prefix, 'drive_c', ...parts); }
  // C:\... as the Unix path of this prefix; names match in any letter case, as on Windows (Wine's own
  // folders are lower case: C:\windows\temp).
  unix(windowsPath) {
    let current = this.drive();
    for (const part of windowsPath.slice(3).split('\\').filter(Boolean)) {
      let names = [];
      try { names = fs.readdirSync(current); } catch (_) { /* not there: keep the name as given */ }
      current = path.join(current, names.find((n) => n.toLowerCase() === part.toLowerCase()) ?? part);
    }
    return current;
  }

  wine(args, timeout = 60_000) {
    const ran = spawnSync(WINE, args, { env: this.env, encoding: 'utf8', timeout });
    if (ran.status !== 0) throw new Error(`wine ${args.join(' ')}: ${ran.status} ${ran.stderr}`);
    return ran.stdout;
  }

  start(args) {
    const child = spawn(WINE, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => { this.output += d; });
    child.stderr.on('data', (d) => { this.output += d; });
    this.children.push(child);
    return child;
  }

  regQuery(key, value) {
    const ran = spawnSync(WINE, ['reg', 'query', key, ...(value ? ['/v', value] : [])], { env: this.env, encoding: 'utf8' });
    return ran.status === 0 ? ran.stdout.replace(/\r/g, '') : null;
  }

  // What the computer's owner did before the member arrived.
  prepare() {
    assert.equal(this.server.exitCode, null, `the Wine server of ${this.prefix} runs (another held its place)`);
    const root = path.join(packages, 'test-package-root.der');
    this.wine([path.join(standins, 'trust-root.exe'), `Z:${root.replaceAll('/', '\\')}`]);
    fs.mkdirSync(this.drive(...EDGE_FOLDER), { recursive: true });
    fs.copyFileSync(path.join(standins, 'msedge.exe'), this.drive(...EDGE_FOLDER, 'msedge.exe'));
    fs.mkdirSync(this.drive(...BROWSER_FOLDER), { recursive: true });
    fs.copyFileSync(path.join(standins, 'browser.exe'), this.drive(...BROWSER_FOLDER, 'browser.exe'));
    fs.writeFileSync(this.drive(...BROWSER_FOLDER, 'member.txt'), `${member.member.email}\n${member.member.password}\n`);
    const command = `"C:\\\\${BROWSER_FOLDER.join('\\\\')}\\\\browser.exe" "%1"`.replaceAll('"', '\\"');
    const registration = ['Windows Registry Editor Version 5.00', '',
      ...['http', 'https'].flatMap((scheme) => [`[HKEY_CLASSES_ROOT\\${scheme}\\shell\\open\\command]`, `@="${command}"`, '']),
    ].join('\r\n');
    const regFile = this.drive('browser.reg');
    fs.writeFileSync(regFile, registration);
    this.wine(['reg', 'import', 'C:\\browser.reg']);
    fs.rmSync(regFile);
    // Wine: every Windows has the Local Machine "TrustedPublisher" store; a fresh Wine prefix has not.
    this.wine(['reg', 'add', 'HKLM\\Software\\Microsoft\\SystemCertificates\\TrustedPublisher\\Certificates', '/f']);
    fs.mkdirSync(this.drive(...MEMBER_FOLDER), { recursive: true });
    fs.copyFileSync(path.join(standins, 'member.exe'), this.drive(...MEMBER_FOLDER, 'member.exe'));
    const downloads = this.drive('users', this.user, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    fs.copyFileSync(client, path.join(downloads, 'Orvale-Kelvo-Vedivov.exe'));
    this.executable = `C:\\users\\${this.user}\\Downloads\\Orvale-Kelvo-Vedivov.exe`;
    // The member at the screen, answering the client's message boxes.
    this.start([`C:\\${MEMBER_FOLDER.join('\\')}\\member.exe`]);
  }

  windows() { return readLines(this.drive(...EDGE_FOLDER, 'windows.txt')).map((l) => l.split(' ').slice(1).join(' ')); }
  windowProfiles() { return readLines(this.drive(...EDGE_FOLDER, 'profiles.txt')).map((l) => l.split(' ').slice(1).join(' ')); }
  answered() { return readLines(this.drive(...MEMBER_FOLDER, 'answered.txt')); }
  browsed() { return readLines(this.drive(...BROWSER_FOLDER, 'opened.txt')); }
  // Every log the client wrote on this computer (the member's and the administrators-only ones), for a
  // failure's report: the prefix is removed with the test.
  logs() {
    const found = [];
    const walk = (dir, depth) => {
      let entries = [];
      try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch (_) { return; }
      for (const entry of entries) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory() && !entry.isSymbolicLink() && depth < 8) walk(full, depth + 1);
        else if (entry.isFile() && entry.name === 'connect.log') found.push(full);
      }
    };
    walk(this.drive('windows', 'temp'), 0);
    walk(this.drive('users'), 0);
    return found.map((file) => `--- ${file}\n${fs.readFileSync(file, 'utf8')}`).join('\n');
  }

  // The client's own processes (the program of the command line, not an argument naming it).
  clientProcesses() { return prefixProcesses(this.prefix).filter((p) => /^\S*\\Orvale-Kelvo-Vedivov\.exe(\s|$)/.test(p.cmdline)); }

  async end() {
    for (const child of this.children) if (child.exitCode === null) child.kill('SIGKILL');
    spawnSync(WINESERVER, ['-k'], { env: this.env, timeout: 30_000 });
    const stopped = await Promise.race([this.serverEnded.then(() => true), sleep(30_000).then(() => false)]);
    if (!stopped) this.server.kill('SIGKILL');
    // A Subversion client the svn.exe stand-in started ends on its own; what is left after that is ended.
    const ended = () => prefixProcesses(this.prefix).length === 0;
    await eventually(ended, 120_000, 'the computer\'s processes to end').catch(() => {
      for (const p of prefixProcesses(this.prefix)) try { process.kill(p.pid, 'SIGKILL'); } catch (_) { /* gone */ }
    });
    await eventually(ended, 30_000, 'the computer\'s killed processes to end').catch(() => {});
    if (!ended()) {
      // Its folder stays, so no later prefix can be given its number while they run.
      console.error(`processes of ${this.prefix} outlived it; the prefix is kept`);
      return;
    }
    if (!process.env.KELVO_KEEP_PREFIX) fs.rmSync(this.prefix, { recursive: true, force: true });
  }
}

function screenshotScreen(name) {
  spawnSync('import', ['-window', 'root', path.join(screenshots, name)], { timeout: 20_000 });
}

// Starts the client from Downloads (as Wine starts programs, elevated, or with options.asMember as
// Explorer starts them under User Account Control), declines the WebView2 offer, signs in, approves
// with the page's defaults and returns the page, which shows the provisioning. onStep(name, page) is
// called at the offer (page null), sign-in and review.
async function signInAndApprove(computer, browser, onStep = async () => {}, options = {}) {
  const seenWindows = computer.windows().length;
  const seenOffers = computer.answered().filter((l) => l.startsWith('shown:')).length;
  computer.start(options.asMember
    ? [`Z:${path.join(standins, 'start-as-member.exe').replaceAll('/', '\\')}`, computer.executable] : [computer.executable]);
  // No WebView2 runtime: the client offers Microsoft's installer first.
  await eventually(() => computer.answered().filter((l) => l.startsWith('shown:')).length > seenOffers, 90_000,
    'the WebView2 installer offer');
  await onStep('webview2-offer', null);
  const firstURL = await eventually(() => computer.windows()[seenWindows], 90_000, 'the client window (Edge) address');
  // Edge's command line can be read by any program of the account: it carries a one-use code, not the token.
  assert.match(firstURL, /^http:\/\/127\.0\.0\.1:\d+\/__kelvo\/launch\?code=[0-9a-f]{64}$/);
  const page = await browser.newPage({ viewport: { width: 540, height: 720 } });
  await page.goto(firstURL);
  await page.waitForFunction(() => document.body.dataset.state === 'READY_FOR_AUTH', null, { timeout: 90_000 });
  await onStep('signin', page);
  const browsedBefore = computer.browsed().length;
  await page.click('button:has-text("Sign In")');
  await page.waitForFunction(() => ['READY_TO_UPDATE', 'READY_TO_CONNECT', 'ERROR'].includes(document.body.dataset.state), null,
    { timeout: 120_000 });
  const visits = computer.browsed().slice(browsedBefore);
  assert.ok(visits.some((l) => l.startsWith(`open ${MEMBERS}/auth/check?`)), visits.join('\n'));
  assert.ok(visits.some((l) => l.startsWith('signed in, the client answered HTTP/1.1 200')), visits.join('\n'));
  const reviewed = await page.evaluate(() => window.kelvo.call('GetSnapshot'));
  assert.notEqual(reviewed.state, 'ERROR', `${reviewed.message} ${reviewed.error || ''}`);
  await onStep('review', page);
  await page.click('[data-key="connect"]');
  // The window stays for the whole run: the administrator part runs in a worker behind it, started
  // through "runas" (Wine starts it at once, without a prompt and without raising a member's token).
  return page;
}

async function waitForEnd(page) {
  await page.waitForFunction(() => ['CONNECTED', 'ERROR'].includes(document.body.dataset.state), null,
    { timeout: 300_000, polling: 200 });
  return page.evaluate(() => window.kelvo.call('GetSnapshot'));
}

function sha1Upper(file) {
  return crypto.createHash('sha1').update(fs.readFileSync(file)).digest('hex').toUpperCase();
}

function assertConnected(computer, snapshot) {
  assert.equal(snapshot.state, 'CONNECTED', `${snapshot.message} ${snapshot.error || ''} ${JSON.stringify(snapshot.progress)}`);
  assert.equal(snapshot.message, 'Connected');
  assert.ok(snapshot.progress.every((s) => s.status === 'done' || s.status === 'skipped'), JSON.stringify(snapshot.progress));
  assert.equal(snapshot.signing_certificate.installed, true);
  // The team certificate in the machine's registry-backed Local Machine stores.
  const thumbprint = sha1Upper(path.join(build, 'devstack', 'code-signing.der'));
  for (const store of ['Root', 'TrustedPublisher']) {
    const listed = computer.regQuery(`HKLM\\Software\\Microsoft\\SystemCertificates\\${store}\\Certificates`) || '';
    assert.ok(listed.toUpperCase().includes(thumbprint), `team certificate ${thumbprint} in ${store}`);
  }
  // Tailscale: installed by msiexec, its service registered by the package, the policy, registered.
  assert.ok(fs.existsSync(computer.drive('Program Files', 'Tailscale', 'tailscale.exe')));
  assert.match(computer.regQuery('HKLM\\System\\CurrentControlSet\\Services\\Tailscale', 'ImagePath') || '', /tailscaled\.exe/);
  assert.ok(prefixProcesses(computer.prefix).some((p) => p.cmdline.includes('tailscaled.exe')), 'the Tailscale service runs');
  assert.match(computer.regQuery('HKLM\\SOFTWARE\\Policies\\Tailscale', 'LoginURL') || '', new RegExp(CONTROL.replaceAll('.', '\\.')));
  const tailscaleState = JSON.parse(fs.readFileSync(computer.drive('ProgramData', 'Tailscale', 'kelvo-fake-state.json'), 'utf8'));
  assert.equal(tailscaleState.logged_in, true);
  assert.equal(tailscaleState.login_server, CONTROL);
  assert.equal(snapshot.tailscale.message, 'Connected to the Kelvo network');
  // TortoiseSVN: where the real product puts it, registered as it registers.
  assert.ok(fs.existsSync(computer.drive('Program Files', 'TortoiseSVN', 'bin', 'svn.exe')));
  assert.match(computer.regQuery('HKLM\\Software\\TortoiseSVN', 'Directory') || '', /C:\\Program Files\\TortoiseSVN\\/);
  assert.equal(snapshot.svn.configured, true, snapshot.svn.message);
  // The working copy.
  const dataFolder = computer.unix(snapshot.data_folder);
  assert.ok(fs.existsSync(path.join(dataFolder, '.svn')), `the data folder ${snapshot.data_folder} is a working copy`);
  assert.ok(fs.existsSync(path.join(dataFolder, 'Common', 'part-000.txt')), 'the required folder is checked out');
  assert.equal(execFileSync('/usr/bin/svn', ['status', dataFolder], { encoding: 'utf8' }).trim(), '', 'the working copy is clean');
  const log = fs.readFileSync(computer.unix(snapshot.log_path), 'utf8');
  assert.ok(!log.includes(member.svn.password), 'the SVN password stays out of the log');
  return tailscaleState;
}

// The served packages are those of this build; a test may swap one for a while.
function servePackages(t, replacements = {}) {
  fs.mkdirSync(served, { recursive: true });
  for (const name of [names.tailscale, names.tortoisesvn]) {
    fs.copyFileSync(replacements[name] || path.join(packages, name), path.join(served, name));
  }
  if (Object.keys(replacements).length) {
    t.after(() => { for (const name of Object.keys(replacements)) fs.copyFileSync(path.join(packages, name), path.join(served, name)); });
  }
}

const built = [client, path.join(standins, 'browser.exe'), path.join(standins, 'msedge.exe'), path.join(standins, 'member.exe'),
  path.join(standins, 'trust-root.exe'), path.join(packages, names.tailscale || 'none'), path.join(packages, names.tortoisesvn || 'none')]
  .every((file) => fs.existsSync(file));
const stackUp = (await answers(`${MEMBERS}/health`)) && (await answers(`${CONTROL}/health`)) && (await answers(`${PACKAGE_HOST}/health`));
const skip = !built ? 'needs the Windows build with its MSI packages and Wine stand-ins (cmake --build --preset windows)'
  : !stackUp ? 'needs a running dev stack (tools/devstack/devstack.sh up)'
    : !process.env.DISPLAY ? 'needs a display for the client\'s message box (run under xvfb-run)' : false;

test('the Windows executable onboards a fresh Wine computer to CONNECTED', { skip, timeout: 600_000 }, async (t) => {
  servePackages(t);
  const computer = new Computer(t, 'connected');
  computer.prepare();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  t.after(() => browser.close());
  fs.mkdirSync(screenshots, { recursive: true });
  try {
    const page = await signInAndApprove(computer, browser, async (name, view) => {
      if (view) await view.screenshot({ path: path.join(screenshots, `wine-${name}.png`) });
      else screenshotScreen(`wine-${name}.png`);
    });
    assert.ok(computer.answered().some((l) => l.includes('WebView2')), computer.answered().join('\n'));
    // The window runs as administrator (every Wine program does): its browser profile, which keeps what
    // its pages were given, lies in its administrators-only folder, not in the member's profile.
    assert.match(computer.windowProfiles().at(-1), /^C:\\windows\\temp\\kelvo-elevated-\d+\\WebView$/i);
    // The synchronisation, caught while it runs.
    const during = await page.waitForFunction(() => {
      const state = document.body.dataset.state;
      if (state === 'ERROR' || state === 'CONNECTED') return state;
      const el = [...document.querySelectorAll('.progress-list li')]
        .find((li) => li.textContent.includes('Configuring Kelvo data folder') && /\(\d+%\)/.test(li.textContent));
      return el ? 'SYNC' : null;
    }, null, { timeout: 300_000, polling: 20 });
    if (await during.jsonValue() === 'SYNC') await page.screenshot({ path: path.join(screenshots, 'wine-sync.png') });
    if (await during.jsonValue() !== 'SYNC') {
      const ended = await page.evaluate(() => window.kelvo.call('GetSnapshot'));
      assert.fail(`the synchronisation was not seen running: ${ended.state} ${ended.message} ${ended.error || ''}`);
    }
    const snapshot = await waitForEnd(page);
    await page.screenshot({ path: path.join(screenshots, 'wine-connected.png') });
    const registered = assertConnected(computer, snapshot);
    // Registered with the control server under the computer's name as a DNS label.
    assert.match(registered.hostname, /^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$/);
    const machines = await (await fetch(`${CONTROL}/machines`)).json();
    assert.ok(JSON.stringify(machines).includes(`"hostname":"${registered.hostname}"`), JSON.stringify(machines));
  } catch (err) {
    console.log(`client output:\n${computer.output}\nclient logs:\n${computer.logs()}`);
    throw err;
  }
});

test('a Tailscale package whose signature was altered is refused and nothing is installed', { skip, timeout: 600_000 }, async (t) => {
  servePackages(t, { [names.tailscale]: path.join(alteredPackages, names.tailscale) });
  const computer = new Computer(t, 'altered');
  computer.prepare();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  t.after(() => browser.close());
  try {
    const page = await signInAndApprove(computer, browser);
    const snapshot = await waitForEnd(page);
    assert.equal(snapshot.state, 'ERROR');
    const text = `${snapshot.message} ${snapshot.error || ''} ${JSON.stringify(snapshot.progress)}`;
    assert.match(text, /publisher signature could not be verified/, text);
    assert.ok(!fs.existsSync(computer.drive('Program Files', 'Tailscale')), 'nothing of Tailscale is installed');
    assert.equal(computer.regQuery('HKLM\\System\\CurrentControlSet\\Services\\Tailscale'), null, 'no Tailscale service');
    // The policy is the client's own, written before the installer runs (the installer reads it).
  } catch (err) {
    console.log(`client output:\n${computer.output}\nclient logs:\n${computer.logs()}`);
    throw err;
  }
});

test('approval from a member\'s copy that runas does not elevate ends with the design\'s text, nothing installed', { skip, timeout: 600_000 }, async (t) => {
  servePackages(t);
  const computer = new Computer(t, 'declined');
  computer.prepare();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  t.after(() => browser.close());
  try {
    const page = await signInAndApprove(computer, browser, async () => {}, { asMember: true });
    await page.waitForFunction(() => ['ERROR', 'CONNECTED'].includes(document.body.dataset.state), null, { timeout: 120_000 });
    const snapshot = await page.evaluate(() => window.kelvo.call('GetSnapshot'));
    await page.screenshot({ path: path.join(screenshots, 'wine-not-granted.png') });
    assert.equal(snapshot.state, 'ERROR');
    assert.equal(snapshot.message, 'Administrator permission was not granted.');
    const log = fs.readFileSync(computer.unix(snapshot.log_path), 'utf8');
    assert.match(log, /handoff resumed without elevation/);
    // The copy read the DPAPI hand-off and removed it; nothing was changed on the computer.
    const temp = computer.drive('users', computer.user, 'AppData', 'Local', 'Temp');
    const left = fs.existsSync(temp) ? fs.readdirSync(temp).filter((n) => n.startsWith('kelvo-connect-handoff')) : [];
    assert.deepEqual(left, [], 'no hand-off file is left');
    assert.ok(!fs.existsSync(computer.drive('Program Files', 'Tailscale')), 'nothing of Tailscale is installed');
    assert.ok(!fs.existsSync(computer.drive('Program Files', 'TortoiseSVN')), 'nothing of TortoiseSVN is installed');
    const thumbprint = sha1Upper(path.join(build, 'devstack', 'code-signing.der'));
    const listed = computer.regQuery('HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates') || '';
    assert.ok(!listed.toUpperCase().includes(thumbprint), 'the team certificate is not trusted');
  } catch (err) {
    console.log(`client output:\n${computer.output}\nclient logs:\n${computer.logs()}`);
    throw err;
  }
});

test('the elevated copy killed during the checkout, then onboarding again ends CONNECTED', { skip, timeout: 900_000 }, async (t) => {
  servePackages(t);
  const computer = new Computer(t, 'resumed');
  computer.prepare();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  t.after(() => browser.close());
  try {
    const page = await signInAndApprove(computer, browser);
    await page.waitForFunction(() => {
      const state = document.body.dataset.state;
      if (state === 'ERROR' || state === 'CONNECTED') return true;
      return [...document.querySelectorAll('.progress-list li')]
        .some((li) => li.textContent.includes('Configuring Kelvo data folder') && /\(\d+%\)/.test(li.textContent));
    }, null, { timeout: 300_000, polling: 20 });
    // The member's copy is the program Wine started (beside it runs the helper it starts itself).
    const copy = computer.children.at(-1).pid;
    assert.ok(computer.clientProcesses().some((p) => p.pid === copy), JSON.stringify(computer.clientProcesses()));
    // Wine: the member's copy is elevated and provisions itself; SIGKILL on its process stands for
    // TerminateProcess.
    process.kill(copy, 'SIGKILL');
    await eventually(() => !computer.clientProcesses().some((p) => p.pid === copy), 30_000, 'the killed copy to be gone');
    // The svn the killed copy ran is not ended with it (Wine starts it as a Unix program): the member's
    // next attempt comes after it has finished, as the simulated host's test does.
    await eventually(() => !prefixProcesses(computer.prefix).some((p) => p.cmdline.includes('/usr/bin/svn')), 180_000,
      'the killed copy\'s svn to end');
    await page.close();
    const again = await signInAndApprove(computer, browser);
    const snapshot = await waitForEnd(again);
    assertConnected(computer, snapshot);
  } catch (err) {
    console.log(`client output:\n${computer.output}\nclient logs:\n${computer.logs()}`);
    throw err;
  }
});
