// The onboarding page patches what a snapshot changes instead of building the page again: a snapshot
// that changes only the progress detail keeps every node, the keyboard focus and the scroll position,
// and a changed folder list patched into the page reads exactly like the same snapshot rendered afresh.
// Debian's Chromium, driven by a scripted stand-in for the shell's bridge. Writes a screenshot of the
// ready view with 1,000 folders to build/screenshots/page-1000-folders.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { servePage, pageURL, closeServer, launchChromium } from './page-harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shots = path.join(repo, 'build', 'screenshots');

// Records calls in window.__calls; GetSnapshot fails (the page keeps its default until an event);
// window.__emit(snapshot) delivers an event as JSON text, the way the shells' bridges do.
const FAKE_BRIDGE = `
(() => {
  const handlers = new Set();
  window.__calls = [];
  window.kelvo = {
    call(method, ...args) {
      window.__calls.push({ method, args: JSON.parse(JSON.stringify(args)) });
      return method === 'GetSnapshot' ? Promise.reject('not ready') : Promise.resolve(null);
    },
    on(name, handler) {
      if (name === 'kelvo:snapshot') handlers.add(handler);
      return () => handlers.delete(handler);
    },
  };
  window.__emit = (snapshot) => {
    const text = JSON.stringify(snapshot);
    for (const h of Array.from(handlers)) h(JSON.parse(text));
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
  fs.mkdirSync(shots, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await closeServer(server);
});

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 540, height: 720 } });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  await page.goto(baseURL);
  await page.waitForSelector('.card');
  page.errors = errors;
  return page;
}

const emit = (page, snapshot) => page.evaluate((s) => window.__emit(s), snapshot);
const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

// Rows off screen are laid out only when scrolled to, so the page settles over a few frames after a
// scroll: wait until the scroll position has not moved for three frames.
const settle = (page) => page.evaluate(async (frameText) => {
  const frame = eval(frameText);
  let last = -1;
  for (let same = 0, i = 0; same < 3 && i < 60; i += 1) {
    await frame();
    same = window.scrollY === last ? same + 1 : 0;
    last = window.scrollY;
  }
  return window.scrollY;
}, frame.toString());

const summary = (over) => Object.assign({ installed: true, configured: false, needs_action: true, message: '' }, over);
const folderList = (count, required = 97) => Array.from({ length: count }, (_, i) => ({
  name: `folder-${String(i).padStart(4, '0')}`, estimated_size_bytes: i * 7919, required: i % required === 0 }));

function readySnapshot(over) {
  return Object.assign({
    state: 'READY_TO_UPDATE',
    message: 'Updates need approval.',
    detail: 'Review the checks below, then apply the required updates when you are ready.',
    data_folder: 'C:\\Kelvorn',
    signing_certificate: summary({ configured: true, needs_action: false, message: 'Kelvo update certificate is trusted.' }),
    tailscale: summary({ message: 'Tailscale will be installed.' }),
    svn: summary({ installed: false }),
    svn_folders: folderList(1000),
    svn_folders_fallback: false,
    pending_changes: ['Install Tailscale', 'Install TortoiseSVN'],
    progress: [{ id: 'svn_sync', label: 'Synchronising SVN folders', status: 'pending', detail: '' }],
  }, over);
}

const syncSteps = (detail) => [
  { id: 'tailscale_verify', label: 'Verifying Tailscale', status: 'done', detail: 'Connected' },
  { id: 'svn_sync', label: 'Synchronising SVN folders', status: 'running', detail },
  { id: 'done', label: 'Finishing', status: 'pending' },
];

// Each case: the snapshot on screen, the control focused (null: none), how far the page is scrolled
// afterwards, and snapshots that differ from it only in a progress detail with the text they must show.
// Where a new detail takes more or fewer lines than the one before (heightChanges), the browser keeps
// the rows under the pointer where they were and the scroll offset follows; otherwise the offset
// itself stays.
const DETAIL_CASES = [
  {
    name: 'ready view, the detail line counts up',
    base: readySnapshot({ detail: 'Synchronising SVN folders... 0%' }),
    focus: '[data-key="folder:folder-0040"]',
    scrollBy: 300,
    changes: [10, 45, 100].map((n) => ({
      snapshot: readySnapshot({ detail: `Synchronising SVN folders... ${n}%` }),
      shown: [['#detail', `Synchronising SVN folders... ${n}%`]],
    })),
  },
  {
    name: 'ready view, the detail of a step and the detail line change together',
    base: readySnapshot({ detail: '0 of 1000 files', progress: syncSteps('0 of 1000 files') }),
    focus: '[data-key="folder:folder-0600"]',
    scrollBy: -200,
    changes: ['120 of 1000 files', '980 of 1000 files'].map((text) => ({
      snapshot: readySnapshot({ detail: text, progress: syncSteps(text) }),
      shown: [['#detail', text]],
    })),
  },
  {
    name: 'ready view, a detail of two lines replaced by one and back',
    base: readySnapshot(),
    focus: '[data-key="folder:folder-0300"]',
    scrollBy: 150,
    heightChanges: true,
    changes: ['Checking 1 of 2', readySnapshot().detail].map((text) => ({
      snapshot: readySnapshot({ detail: text }),
      shown: [['#detail', text]],
    })),
  },
  {
    name: 'ready view, the data folder field keeps focus while the detail changes',
    base: readySnapshot({ detail: 'Checking 0 of 2' }),
    focus: '#data-folder',
    scrollBy: 0,
    changes: ['Checking 1 of 2', 'Checking 2 of 2'].map((text) => ({
      snapshot: readySnapshot({ detail: text }),
      shown: [['#detail', text], ['#data-folder', 'C:\\Kelvorn']],
    })),
  },
  {
    name: 'progress view, the running step counts up',
    base: { state: 'SVN_SYNC', message: 'Synchronising SVN folders...', detail: 'Synchronising 0%', progress: syncSteps('0%') },
    focus: null,
    scrollBy: 0,
    changes: ['12%', '57%', '99%'].map((text) => ({
      snapshot: { state: 'SVN_SYNC', message: 'Synchronising SVN folders...', detail: `Synchronising ${text}`, progress: syncSteps(text) },
      shown: [['.step-running .step-detail', text], ['#detail', `Synchronising ${text}`]],
    })),
  },
];

// Where the page is: the scroll offset, and where the focused control (or the view) is on screen.
const where = () => {
  const anchor = document.activeElement !== document.body ? document.activeElement : document.querySelector('.view');
  return { scrollY: window.scrollY, top: anchor.getBoundingClientRect().top };
};

test('a snapshot changing only the progress detail keeps the nodes, the focus and the scroll position', async (t) => {
  const page = await openPage();
  for (const c of DETAIL_CASES) {
    await t.test(c.name, async () => {
      await emit(page, { state: 'READY_FOR_AUTH', message: 'Sign in' });
      await emit(page, c.base);
      if (c.focus) await page.focus(c.focus);
      await page.evaluate((dy) => window.scrollBy(0, dy), c.scrollBy);
      await settle(page);
      const start = await page.evaluate(where);
      const focused = await page.evaluate(() => {
        window.__nodes = Array.from(document.getElementById('root').querySelectorAll('*'));
        window.__focused = document.activeElement;
        return document.activeElement.getAttribute('data-key') || document.activeElement.tagName;
      });
      if (c.focus) assert.notEqual(focused, 'BODY');
      if (c.scrollBy > 0) assert.ok(start.scrollY > 0, 'the page scrolled');
      for (const change of c.changes) {
        await emit(page, change.snapshot);
        await settle(page);
        const now = await page.evaluate(() => {
          const nodes = Array.from(document.getElementById('root').querySelectorAll('*'));
          return {
            count: nodes.length,
            before: window.__nodes.length,
            same: nodes.length === window.__nodes.length && nodes.every((node, i) => node === window.__nodes[i]),
            focusKept: document.activeElement === window.__focused,
          };
        });
        assert.equal(now.count, now.before, 'no node added or removed');
        assert.ok(now.same, 'every node is the one rendered before');
        assert.ok(now.focusKept, 'focus stays on the same element');
        const at = await page.evaluate(where);
        if (c.heightChanges) {
          // The offset is whole pixels, the lines above are not.
          assert.ok(Math.abs(at.top - start.top) <= 1, `the focused control stays where it was on screen (${at.top} vs ${start.top})`);
        } else {
          assert.equal(at.scrollY, start.scrollY, 'scroll position unchanged');
          assert.equal(at.top, start.top, 'the focused control stays where it was on screen');
        }
        for (const [selector, text] of change.shown) {
          const shown = selector === '#data-folder' ? await page.inputValue(selector) : await page.textContent(selector);
          assert.equal(shown, text, selector);
        }
      }
      // The focused checkbox still answers the keyboard.
      if (c.focus && c.focus.startsWith('[data-key="folder:')) {
        const checked = await page.isChecked(c.focus);
        await page.keyboard.press('Space');
        assert.equal(await page.isChecked(c.focus), !checked);
      }
    });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Everything a member sees and what the keyboard reaches: each node under #root with its attributes
// and form state (a checkbox's checked state aside: it follows the member's own selection).
const DUMP = () => {
  const out = [];
  const walk = (node, depth) => {
    if (node.nodeType === Node.TEXT_NODE) {
      if (node.data !== '') out.push(`${depth} #text ${JSON.stringify(node.data)}`);
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const attrs = Array.from(node.attributes).filter((a) => a.name !== 'checked').map((a) => `${a.name}=${JSON.stringify(a.value)}`).sort();
    const state = node.tagName === 'INPUT' ? ` disabled=${node.disabled} value=${JSON.stringify(node.value)}` : '';
    out.push(`${depth} <${node.tagName.toLowerCase()} ${attrs.join(' ')}${state}>`);
    for (const child of node.childNodes) walk(child, depth + 1);
  };
  walk(document.getElementById('root'), 0);
  return out;
};

const names = (folders) => folders.map((f) => f.name);
const BASE = folderList(60, 7);
const renamed = (folders, from, to) => folders.map((f) => (f.name === from ? { ...f, name: to } : f));

// Each case: the member's clicks on the first list (names to uncheck), the focused folder (it stays in
// the list), the next folder list, and other parts of the snapshot that change with it.
const LIST_CASES = [
  { name: 'a folder added at the front', next: [{ name: 'aaa-new', estimated_size_bytes: 5 }].concat(BASE) },
  { name: 'folders added in the middle and at the end', focus: 'folder-0040',
    next: BASE.slice(0, 30).concat([{ name: 'mid-a', estimated_size_bytes: 2048 }, { name: 'mid-b', required: true }], BASE.slice(30), [{ name: 'zzz' }]) },
  { name: 'folders removed', focus: 'folder-0041', next: BASE.filter((_, i) => i % 5 !== 2) },
  { name: 'a folder renamed', focus: 'folder-0010', next: renamed(BASE, 'folder-0020', 'folder-0020-renamed') },
  { name: 'folders become required and stop being required',
    next: BASE.map((f, i) => ({ ...f, required: i % 7 === 0 ? false : i % 11 === 0 })) },
  { name: 'sizes change', next: BASE.map((f, i) => ({ ...f, estimated_size_bytes: (i + 1) * 1048576 * 3 })) },
  { name: 'the order is reversed', focus: 'folder-0003', next: BASE.slice().reverse() },
  { name: 'the member unchecked folders, then the list changed', uncheck: ['folder-0001', 'folder-0002', 'folder-0030'],
    focus: 'folder-0030', next: BASE.filter((f) => f.name !== 'folder-0002').concat([{ name: 'extra' }]) },
  { name: 'a repeated folder name', next: BASE.slice(0, 10).concat([BASE[3]], BASE.slice(10)) },
  { name: 'the list becomes empty, the complete repository is used instead', next: [], over: { svn_folders_fallback: true } },
  { name: 'the pending changes and the checks change with the list', next: BASE.slice(5),
    over: { pending_changes: [], state: 'READY_TO_CONNECT', tailscale: summary({ configured: true, needs_action: false, message: 'Tailscale is ready.' }) } },
];

test('a changed folder list is patched into the page exactly as a fresh page renders it', async (t) => {
  const patched = await openPage();
  const fresh = await openPage();
  for (const c of LIST_CASES) {
    await t.test(c.name, async () => {
      // Leaving the ready view resets the selection, so each case starts from the first list.
      await emit(patched, { state: 'READY_FOR_AUTH', message: 'Sign in' });
      await emit(patched, readySnapshot({ svn_folders: BASE }));
      for (const name of c.uncheck || []) await patched.uncheck(`[data-key="folder:${name}"]`);
      if (c.focus) {
        await patched.focus(`[data-key="folder:${c.focus}"]`);
        await patched.evaluate(() => { window.__focused = document.activeElement; });
      }
      const next = readySnapshot(Object.assign({ svn_folders: c.next }, c.over));
      await emit(patched, next);

      await emit(fresh, { state: 'READY_FOR_AUTH', message: 'Sign in' });
      await emit(fresh, next);
      assert.deepEqual(await patched.evaluate(DUMP), await fresh.evaluate(DUMP));

      // Checked: required folders, and the first list's folders the member did not uncheck.
      const selection = names(BASE).filter((n) => !(c.uncheck || []).includes(n));
      const expected = c.next.map((f) => f.required === true || selection.includes(f.name));
      assert.deepEqual(await patched.locator('.folder-list input').evaluateAll((els) => els.map((e) => e.checked)), expected);
      if (c.focus) {
        assert.equal(await patched.evaluate(() => document.activeElement === window.__focused), true, 'focus kept');
        const index = c.next.findIndex((f) => f.name === c.focus);
        assert.equal(await patched.evaluate(() => document.activeElement.id), `svn-folder-${index}`);
      }

      // The patched rows answer the member: checking the last folder adds it to what is sent.
      if (c.next.length > 0) {
        const last = c.next.at(-1);
        await patched.check(`#svn-folder-${c.next.length - 1}`);
        await patched.click('button[data-key="connect"]');
        const sent = await patched.evaluate(() => window.__calls.filter((x) => x.method === 'Vedivov').at(-1).args[0]);
        const want = selection.includes(last.name) || last.required ? selection : selection.concat([last.name]);
        assert.deepEqual(sent.selected_svn_folders, want);
      }
    });
  }
  assert.deepEqual(patched.errors, []);
  assert.deepEqual(fresh.errors, []);
  await patched.close();
  await fresh.close();
});

test('screenshot of the ready view with 1,000 folders', async () => {
  const page = await openPage();
  await emit(page, readySnapshot({ svn_folders: folderList(1000) }));
  assert.equal(await page.locator('.folder-row').count(), 1000);
  await page.screenshot({ path: path.join(shots, 'page-1000-folders.png'), fullPage: false });
  await page.close();
});
