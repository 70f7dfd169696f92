// The hidden administrator panel in Debian's Chromium, driven by a scripted stand-in for the shell's
// bridge: opening and closing, busy handling, the forms' payloads and the keyboard-only path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { servePage, pageURL, closeServer, launchChromium } from './page-harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Records calls in window.__calls; answers from window.__answers[method] (a value, {reject: text}, or
// {hold: true}, which waits until window.__release(method, value) is called).
const FAKE_BRIDGE = `
(() => {
  const handlers = new Map();
  const held = new Map();
  window.__calls = [];
  window.__answers = window.__answers || {};
  window.kelvo = {
    call(method, ...args) {
      window.__calls.push({ method, args: JSON.parse(JSON.stringify(args)) });
      const answer = window.__answers[method];
      if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
      if (answer && typeof answer === 'object' && answer.hold) return new Promise((resolve) => held.set(method, resolve));
      if (method === 'GetSnapshot' && answer === undefined) return Promise.reject('not ready');
      return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
    },
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      return () => handlers.get(name).delete(handler);
    },
  };
  window.__release = (method, value) => { const r = held.get(method); held.delete(method); r(value); };
  window.__emit = (snapshot) => {
    for (const h of Array.from(handlers.get('kelvo:snapshot') || [])) h(JSON.parse(JSON.stringify(snapshot)));
  };
})();
`;

let server;
let baseURL;
let browser;

before(async () => {
  server = await servePage(FAKE_BRIDGE);
  baseURL = pageURL(server);
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await closeServer(server);
});

const STATUS = {
  verbose_logging: false,
  log_path: 'C:\\Users\\ana\\AppData\\Local\\OrvaleKelvoConnect\\logs\\connect.log',
  settings_path: 'C:\\Users\\ana\\AppData\\Local\\OrvaleKelvoConnect\\settings.json',
  is_admin: false,
  has_provisioning_data: false,
  settings: { members_base_url: 'https://members.example.org', provisioning_url: 'https://members.example.org/connect_app/', svn_repository_url: 'https://svn.example.org/r' },
  data_folder: 'C:\\Kelvorn',
};

async function openPage(answers = {}) {
  const page = await browser.newPage({ viewport: { width: 540, height: 720 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  await page.addInitScript((a) => { window.__answers = a; }, Object.assign({ AdminGetStatus: STATUS }, answers));
  await page.goto(baseURL);
  await page.waitForSelector('.card');
  page.errors = errors;
  return page;
}

const calls = (page, method) => page.evaluate((m) => window.__calls.filter((c) => c.method === m), method);
const panelOpen = (page) => page.isVisible('.admin-panel');

test('busy disables every panel button but the close button; fields and the checkbox stay usable', async () => {
  const page = await openPage({ AdminRunAction: { hold: true } });
  await page.keyboard.press('Control+Alt+Digit0');
  assert.equal(await panelOpen(page), true);
  await page.click('[data-action="verify_tailscale"]');
  const buttons = page.locator('.admin-panel button');
  const count = await buttons.count();
  for (let i = 0; i < count; i += 1) {
    const label = await buttons.nth(i).getAttribute('aria-label') || await buttons.nth(i).textContent();
    assert.equal(await buttons.nth(i).isDisabled(), label !== 'Close admin panel', label);
  }
  assert.equal(await page.isEnabled('#admin-verbose'), true);
  assert.equal(await page.isEditable('[data-admin-field="svn_username"]'), true);
  assert.deepEqual((await calls(page, 'AdminRunAction'))[0].args, ['verify_tailscale', { data_folder: 'C:\\Kelvorn' }]);

  await page.evaluate(() => window.__release('AdminRunAction', { ok: false, message: 'Tailscale is not online yet',
    status: { last_error: 'Tailscale is not online yet' } }));
  await page.waitForSelector('.admin-error:has-text("Tailscale is not online yet")');
  assert.equal(await page.isEnabled('[data-action="verify_tailscale"]'), true);
  // The panel's own error goes with the panel; the application's last error is shown on reopening.
  await page.keyboard.press('Escape');
  assert.equal(await panelOpen(page), false);
  await page.evaluate(() => { window.__answers.AdminGetStatus = { last_error: 'kept by the application' }; });
  await page.keyboard.press('Control+Alt+Numpad0');
  await page.waitForSelector('.admin-error:has-text("kept by the application")');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('forms send their payloads; the masked fields and autocompletion', async () => {
  const page = await openPage({
    AdminSetManualProvisioning: Object.assign({}, STATUS, { has_provisioning_data: true, last_result: 'Manual provisioning data loaded.' }),
    AdminSetRuntimeSettings: { reject: 'members base URL must use http or https' },
    AdminSetVerboseLogging: Object.assign({}, STATUS, { verbose_logging: true }),
  });
  await page.keyboard.press('Control+Alt+Digit0');
  await page.waitForSelector('.admin-badge:has-text("Standard user")');
  assert.equal(await page.inputValue('[data-admin-field="members_base_url"]'), 'https://members.example.org');
  for (const key of ['svn_password', 'headscale_key']) {
    assert.equal(await page.getAttribute(`[data-admin-field="${key}"]`, 'type'), 'password', key);
  }
  for (const input of await page.locator('.admin-panel input[type="text"], .admin-panel input[type="password"]').all()) {
    assert.match(await input.getAttribute('autocomplete'), /^(off|new-password)$/);
  }
  await page.check('#admin-verbose');
  await page.waitForSelector('.admin-note:visible');
  assert.deepEqual((await calls(page, 'AdminSetVerboseLogging'))[0].args, [true]);

  await page.fill('[data-admin-field="members_base_url"]', 'ftp://typed');
  await page.click('button:has-text("Save Settings")');
  await page.waitForSelector('.admin-error:has-text("members base URL must use http or https")');
  assert.equal(await page.inputValue('[data-admin-field="members_base_url"]'), 'ftp://typed');
  await page.click('button:has-text("Default")');
  const sent = (await calls(page, 'AdminSetRuntimeSettings')).map((c) => c.args[0].members_base_url);
  assert.deepEqual(sent, ['ftp://typed', 'https://members.example.org']);

  await page.fill('[data-admin-field="svn_username"]', 'ana');
  await page.fill('[data-admin-field="svn_password"]', 'pw');
  await page.fill('[data-admin-field="headscale_key"]', 'hskey');
  await page.click('button:has-text("Load Manual Data")');
  await page.waitForSelector('.admin-message:has-text("Manual provisioning data loaded.")');
  assert.deepEqual((await calls(page, 'AdminSetManualProvisioning'))[0].args[0], {
    members_base_url: 'https://members.example.org', provisioning_url: 'https://members.example.org/connect_app/',
    svn_repository_url: 'https://svn.example.org/r', data_folder: 'C:\\Kelvorn',
    svn_username: 'ana', svn_password: 'pw', headscale_key: 'hskey',
  });
  await page.waitForSelector('.admin-badge:has-text("Provisioning data loaded")');
  assert.deepEqual(page.errors, []);
  await page.close();
});
