// The members site stand-in over real HTTP: sign-in form, redirect to the loopback callback, the
// single-use provisioning exchange with its S256 check, key registration with the control server
// stand-in, the folder manifest and the error-report sink.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const devstack = path.resolve(here, '..', '..', 'tools', 'devstack');
const membersSite = require(path.join(devstack, 'members-site.js'));
const controlServer = require(path.join(devstack, 'control-server.js'));
const member = JSON.parse(fs.readFileSync(path.join(devstack, 'test-member.json'), 'utf8'));

const b64url = (buffer) => buffer.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const challengeOf = (verifier) => b64url(createHash('sha256').update(verifier).digest());

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
}
function close(server) {
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

describe('members site stand-in', () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'members-site-'));
  const keysFile = path.join(scratch, 'issued-keys.json');
  const manifestFile = path.join(scratch, 'manifest.json');
  let control, controlURL, site, base;

  before(async () => {
    control = controlServer.createServer({ port: 0, keys: keysFile, state: path.join(scratch, 'state.json'), cidr: '100.64.0.0/24' });
    controlURL = await listen(control);
    site = membersSite.createServer({
      member: path.join(devstack, 'test-member.json'),
      manifest: manifestFile,
      controlUrl: controlURL,
    });
    base = await listen(site);
  });
  after(async () => {
    await close(site);
    await close(control);
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  const verifier = b64url(Buffer.alloc(48, 7));
  const signIn = (overrides = {}) => ({
    state: 'state-123',
    callback: 'http://127.0.0.1:50123/kelvo_connect/',
    code_challenge: challengeOf(verifier),
    code_challenge_method: 'S256',
    ...overrides,
  });

  async function submit(values, credentials = member.member) {
    const form = new URLSearchParams({ ...values, email: credentials.email, password: credentials.password });
    return fetch(`${base}/auth/check`, {
      method: 'POST',
      body: form,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      redirect: 'manual',
    });
  }

  async function connRef(values = signIn()) {
    const reply = await submit(values);
    assert.equal(reply.status, 302);
    return new URL(reply.headers.get('location')).searchParams.get('conn_ref');
  }

  async function exchange(ref, codeVerifier) {
    const reply = await fetch(`${base}/connect_app/`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ conn_ref: ref, code_verifier: codeVerifier, system: { operating_system: 'Windows' } }),
    });
    return { status: reply.status, body: await reply.json() };
  }

  const lastExchange = async () => (await fetch(`${base}/__test/last-exchange`)).json();

  test('the authentication-check page shows the sign-in form with the request carried along', async () => {
    const reply = await fetch(`${base}/auth/check?${new URLSearchParams(signIn({ state: 'a"<b>' }))}`);
    assert.equal(reply.status, 200);
    const page = await reply.text();
    assert.match(page, /<form method="post" action="\/auth\/check">/);
    assert.match(page, /name="password" type="password"/);
    assert.match(page, /name="state" value="a&quot;&lt;b&gt;"/);
    assert.match(page, /name="callback" value="http:\/\/127.0.0.1:50123\/kelvo_connect\/"/);
  });

  test('a sign-in request that does not return to a loopback listener is refused', async () => {
    const refused = [
      { callback: 'https://127.0.0.1:50123/kelvo_connect/' },
      { callback: 'http://localhost:50123/kelvo_connect/' },
      { callback: 'http://127.0.0.1.evil.test:50123/' },
      { callback: 'http://evil.test/kelvo_connect/' },
      { callback: 'http://127.0.0.1/kelvo_connect/' },
      { callback: 'http://user:pw@127.0.0.1:50123/kelvo_connect/' },
      { callback: 'javascript:alert(1)' },
      { callback: '' },
      { state: '' },
      { code_challenge_method: 'plain' },
      { code_challenge: 'short' },
    ];
    for (const overrides of refused) {
      const page = await fetch(`${base}/auth/check?${new URLSearchParams(signIn(overrides))}`);
      assert.equal(page.status, 400, JSON.stringify(overrides));
      const post = await submit(signIn(overrides));
      assert.equal(post.status, 400, JSON.stringify(overrides));
      assert.equal(post.headers.get('location'), null);
    }
  });

  test('wrong credentials show the form again without a redirect', async () => {
    for (const credentials of [{ email: member.member.email, password: 'wrong' }, { email: 'x@y.test', password: member.member.password }]) {
      const reply = await submit(signIn(), credentials);
      assert.equal(reply.status, 401);
      assert.equal(reply.headers.get('location'), null);
      assert.match(await reply.text(), /The email or password is not correct\./);
    }
  });

  test('signing in redirects to the callback with the state and a fresh connection reference', async () => {
    const first = await submit(signIn({ callback: 'http://127.0.0.1:50123/kelvo_connect/?keep=1' }));
    assert.equal(first.status, 302);
    const location = new URL(first.headers.get('location'));
    assert.equal(location.origin, 'http://127.0.0.1:50123');
    assert.equal(location.pathname, '/kelvo_connect/');
    assert.equal(location.searchParams.get('keep'), '1');
    assert.equal(location.searchParams.get('state'), 'state-123');
    assert.match(location.searchParams.get('conn_ref'), /^[A-Za-z0-9_-]{43}$/);
    assert.notEqual(await connRef(), location.searchParams.get('conn_ref'));
  });

  test('the exchange hands out the account once, with a key the control server accepts', async () => {
    const ref = await connRef();
    const { status, body } = await exchange(ref, verifier);
    assert.equal(status, 200);
    assert.equal(body.success, true);
    assert.equal(body.svn_username, member.svn.username);
    assert.equal(body.svn_password, member.svn.password);
    assert.equal(body.svn_repository_url, member.svn_repository_url);
    assert.match(body.headscale_key, /^hskey-dev-[0-9a-f]{48}$/);
    const last = await lastExchange();
    assert.equal(last.s256_passed, true);
    assert.equal(last.outcome, 'provisioned');
    assert.deepEqual(last.system, { operating_system: 'Windows' });

    const registration = await fetch(`${controlURL}/machine/register`, {
      method: 'POST',
      body: JSON.stringify({ key: body.headscale_key, hostname: 'desktop-1', machine: 'm-1' }),
    });
    assert.equal(registration.status, 200);

    const again = await exchange(ref, verifier);
    assert.equal(again.status, 400);
    assert.equal(again.body.error, 'The connection reference has already been used.');
    assert.equal((await lastExchange()).conn_ref_reused, true);
  });

  test('a reference never issued or a verifier of another challenge is refused, and spends the reference', async () => {
    const unknown = await exchange('never-issued', verifier);
    assert.equal(unknown.status, 400);
    assert.equal(unknown.body.error, 'The connection reference is not valid.');
    assert.equal((await lastExchange()).conn_ref_known, false);

    const ref = await connRef();
    const wrong = await exchange(ref, b64url(Buffer.alloc(48, 8)));
    assert.equal(wrong.status, 400);
    assert.equal(wrong.body.error, 'The code verifier does not match the sign-in challenge.');
    const last = await lastExchange();
    assert.equal(last.conn_ref_known, true);
    assert.equal(last.s256_passed, false);
    assert.equal((await exchange(ref, verifier)).status, 400);

    const notJSON = await fetch(`${base}/connect_app/`, { method: 'POST', body: 'conn_ref=x' });
    assert.equal(notJSON.status, 400);
  });

  test('the manifest comes from the file when there is one, else from the fixed list', async () => {
    fs.rmSync(manifestFile, { force: true });
    const fallback = await (await fetch(`${base}/api/svn_folders/get`)).json();
    assert.ok(fallback.folders.length > 1);
    assert.ok(fallback.folders.some((folder) => folder.required === true));

    const written = { revision: 7, folders: [{ name: 'Common', size_bytes: 12, required: true }, { name: 'Mécanique', size_bytes: 3, required: false }] };
    fs.writeFileSync(manifestFile, JSON.stringify(written));
    const reply = await fetch(`${base}/api/svn_folders/get`);
    assert.equal(reply.headers.get('content-type'), 'application/json');
    assert.deepEqual(await reply.json(), written);

    fs.writeFileSync(manifestFile, '{"revision": 7, "fold');
    assert.deepEqual((await (await fetch(`${base}/api/svn_folders/get`)).json()).folders, fallback.folders);
  });

  test('error reports are kept and listed for tests', async () => {
    await fetch(`${base}/__test/reports`, { method: 'DELETE' });
    const report = { error: 'sync failed', svn_username: 'ada.test', stage: 'sync_svn', app_version: 'v0.12.11', os: 'Windows', os_version: '11', tailscale_version: 'NotInstalled' };
    for (const stage of ['sync_svn', 'tailscale_login']) {
      const sent = await fetch(`${base}/connect/error/`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ...report, stage }) });
      assert.equal(sent.status, 200);
    }
    const { reports } = await (await fetch(`${base}/__test/reports`)).json();
    assert.deepEqual(reports.map((entry) => entry.report), [report, { ...report, stage: 'tailscale_login' }]);
    assert.equal(reports[0].content_type, 'application/json');
    assert.equal((await fetch(`${base}/connect/error/`, { method: 'POST', body: 'nope' })).status, 400);
  });
});

test('the command line binds a free loopback port when asked for port 0 and prints it', async () => {
  const child = spawn(process.execPath, [path.join(devstack, 'members-site.js'), '--port', '0', '--control-url', 'none'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    const url = await new Promise((resolve, reject) => {
      let output = '';
      child.stdout.on('data', (chunk) => {
        output += chunk;
        const match = output.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
        if (match) resolve(match[1]);
      });
      child.on('exit', (code) => reject(new Error(`exited with ${code}`)));
    });
    assert.equal(await (await fetch(`${url}/health`)).text(), 'ok\n');
  } finally {
    child.kill('SIGTERM');
  }
});
