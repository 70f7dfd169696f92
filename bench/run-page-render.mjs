// Render cost of the onboarding page in Debian's Chromium, with the real frontend files and a bridge
// stand-in that delivers snapshots the way the web shell's bridge does (JSON text parsed, then handed
// to the page's handler). Three cases, each ROUNDS times:
//   first   the ready view built from another view with a 1,000-folder snapshot
//   full    a 1,000-folder snapshot while that view is on screen (the heading changes each time)
//   detail  a snapshot that changes only the progress detail, 1,000 folders on screen
//   none    a 1,000-folder snapshot handed to the page and parsed but not rendered: what the
//           measuring itself costs (the cpu column of the others includes it)
// Two measures of each render:
//   wall    performance.now() around the page's snapshot handler plus a forced synchronous style and
//           layout of the document (script + style + layout of the render, as the page sees it)
//   cpu     from a Chromium trace (toplevel, devtools.timeline): the main thread's CPU time (thread
//           duration) of the whole task that ran the render (this includes handing the snapshot text
//           to the page through the DevTools protocol), and the style and layout of the frames drawn
//           after it until the next render. CPU time leaves out time the renderer waited for a core,
//           so it stays meaningful on a machine busy with other work; the wall figures do not.
// Prints median and worst of each, the page's asset total, and one `figure:` line per goal.
//   node bench/run-page-render.mjs [ROUNDS]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { servePage, pageURL, closeServer, launchChromium } from '../tests/frontend-browser/page-harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const frontend = path.join(repo, 'frontend');
const bridges = path.join(repo, 'src', 'shell', 'bridge');
const rounds = Math.max(3, Number(process.argv[2]) || 30);

const FAKE_BRIDGE = `
(() => {
  const handlers = new Set();
  window.kelvo = {
    call(method) { return method === 'GetSnapshot' ? Promise.reject('not ready') : Promise.resolve(null); },
    on(name, handler) { if (name === 'kelvo:snapshot') handlers.add(handler); return () => handlers.delete(handler); },
  };
  window.__emitText = (text) => { const value = JSON.parse(text); for (const h of Array.from(handlers)) h(value); };
})();
`;
function assetTotal() {
  const own = fs.readdirSync(frontend).filter((n) => /\.(js|css|html)$/.test(n))
    .map((n) => ({ name: `frontend/${n}`, size: fs.statSync(path.join(frontend, n)).size }));
  // Each shell serves its own bridge as kelvo-bridge.js: the web shell web.js, the WebKitGTK and WebView2
  // shells their own part joined with the shared message_bridge.js (bridge_scripts.cpp). Count the largest.
  const size = (n) => fs.statSync(path.join(bridges, n)).size;
  const served = [{ name: 'src/shell/bridge/web.js', size: size('web.js') }].concat(['gtk.js', 'webview2.js']
    .map((n) => ({ name: `src/shell/bridge/${n}+message_bridge.js`, size: size(n) + size('message_bridge.js') })));
  const bridge = served.sort((a, b) => b.size - a.size)[0];
  const files = own.concat([bridge]);
  return { files, bytes: files.reduce((sum, f) => sum + f.size, 0) };
}

const summary = (over) => Object.assign({ installed: true, configured: false, needs_action: true, message: '' }, over);
const folders = Array.from({ length: 1000 }, (_, i) => ({ name: `folder-${String(i).padStart(4, '0')}`,
  estimated_size_bytes: i * 7919, required: i % 97 === 0 }));
const ready = (over) => JSON.stringify(Object.assign({
  state: 'READY_TO_UPDATE', message: 'Updates need approval.',
  detail: 'Review the checks below, then apply the required updates when you are ready.',
  data_folder: 'C:\\Kelvorn',
  signing_certificate: summary({ configured: true, needs_action: false, message: 'Kelvo update certificate is trusted.' }),
  tailscale: summary({ message: 'Tailscale will be installed.' }),
  svn: summary({ installed: false }),
  svn_folders: folders, svn_folders_fallback: false,
  pending_changes: ['Install Tailscale', 'Install TortoiseSVN'],
  progress: [{ id: 'svn_sync', label: 'Synchronising SVN folders', status: 'running', detail: '' }],
}, over));

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const worst = (xs) => Math.max(...xs);

async function main() {
  const server = await servePage(FAKE_BRIDGE);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 540, height: 720 } });
    await page.goto(pageURL(server));
    await page.waitForSelector('.card');
    const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const emit = (text) => page.evaluate((t) => window.__emitText(t), text);
    let mark = 0;
    async function measure(text, render = true) {
      await frame();
      mark += 1;
      const wall = await page.evaluate(([t, name, r]) => {
        performance.mark(name);
        const start = performance.now();
        if (r) window.__emitText(t);
        else JSON.parse(t);
        document.documentElement.getBoundingClientRect();
        return performance.now() - start;
      }, [text, `kv-render-${mark}`, render]);
      await frame();
      return { wall, mark };
    }

    await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'blink.user_timing'] });
    const cases = { first: [], full: [], detail: [], none: [] };
    for (let i = 0; i < rounds; i += 1) {
      await emit(JSON.stringify({ state: 'READY_FOR_AUTH', message: 'Sign in' }));
      cases.first.push(await measure(ready({ message: `First ${i}` })));
    }
    for (let i = 0; i < rounds; i += 1) cases.full.push(await measure(ready({ message: `Round ${i}` })));
    await emit(ready({}));
    for (let i = 0; i < rounds; i += 1) {
      const percent = Math.round((i * 100) / rounds);
      cases.detail.push(await measure(ready({
        detail: `Synchronising SVN folders... ${percent}%`,
        progress: [{ id: 'svn_sync', label: 'Synchronising SVN folders', status: 'running', detail: `${percent}%` }],
      })));
    }
    for (let i = 0; i < rounds; i += 1) cases.none.push(await measure(ready({ detail: `Not shown ${i}` }), false));
    await frame();
    const trace = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
    const shown = await page.evaluate(() => ({ rows: document.querySelectorAll('.folder-row').length,
      detail: document.getElementById('detail').textContent }));
    if (shown.rows !== 1000 || !shown.detail.startsWith('Synchronising')) throw new Error(`page did not render: ${JSON.stringify(shown)}`);

    // The renderer's main thread: where the marks are. Its top-level tasks, in order.
    const TASKS = new Set(['RunTask', 'ThreadControllerImpl::RunTask']);
    const marks = new Map(trace.filter((e) => e.name.startsWith('kv-render-')).map((e) => [Number(e.name.slice(10)), e]));
    const { pid, tid } = marks.get(1);
    const tasks = trace.filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && TASKS.has(e.name))
      .sort((a, b) => a.ts - b.ts);
    const STYLE_LAYOUT = new Set(['UpdateLayoutTree', 'Layout']);
    const styleLayout = trace.filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && STYLE_LAYOUT.has(e.name))
      .sort((a, b) => a.ts - b.ts);
    const cpu = (n) => {
      const at = marks.get(n).ts;
      const next = marks.has(n + 1) ? marks.get(n + 1).ts : Infinity;
      const own = tasks.find((t) => t.ts <= at && at <= t.ts + t.dur);
      if (!own) return { task: NaN, after: NaN };
      // Style and layout of the frames drawn after the render (rows scrolled into view are laid out
      // then), up to the next render; an event inside another counted one is not counted again.
      let after = 0;
      let end = own.ts + own.dur;
      for (const e of styleLayout) {
        if (e.ts < end || e.ts >= next) continue;
        after += e.tdur || 0;
        end = e.ts + e.dur;
      }
      return { task: (own.tdur || 0) / 1000, after: after / 1000 };
    };
    for (const list of Object.values(cases)) for (const x of list) Object.assign(x, cpu(x.mark));

    const fmt = (x) => `${x.toFixed(2)} ms`;
    const col = (xs) => `${fmt(median(xs)).padStart(10)} ${fmt(worst(xs)).padStart(10)}`;
    console.log(`rounds: ${rounds}; viewport 540x720; Chromium ${browser.version()}; load average ${os.loadavg()[0].toFixed(2)}`);
    console.log(`${''.padEnd(8)} ${'wall: render + forced layout'.padEnd(21)}  ${'cpu: render task'.padEnd(21)}  cpu: style+layout after`);
    console.log(`${'case'.padEnd(8)} ${'median'.padStart(10)} ${'worst'.padStart(10)}  ${'median'.padStart(10)} ${'worst'.padStart(10)}  ${'median'.padStart(10)} ${'worst'.padStart(10)}`);
    for (const [name, xs] of Object.entries(cases)) {
      console.log(`${name.padEnd(8)} ${col(xs.map((x) => x.wall))}  ${col(xs.map((x) => x.task))}  ${col(xs.map((x) => x.after))}`);
    }
    const assets = assetTotal();
    for (const f of assets.files) console.log(`asset ${f.name}: ${f.size} bytes`);
    const kib = assets.bytes / 1024;
    console.log(`assets total: ${assets.bytes} bytes = ${kib.toFixed(1)} KiB`);

    // The cpu figures are net of the measuring (the median of the none case).
    const overhead = median(cases.none.map((x) => x.task));
    const both = (name) => {
      const xs = cases[name];
      const wall = xs.map((x) => x.wall);
      const task = xs.map((x) => x.task - overhead);
      return `median/worst ${median(wall).toFixed(2)}/${worst(wall).toFixed(2)} ms wall, ${median(task).toFixed(2)}/${worst(task).toFixed(2)} ms cpu`;
    };
    console.log(`figure: page render 1,000 folders | ${both('full')} | <= 16 ms script+style+layout`);
    console.log(`figure: page render progress detail only | ${both('detail')} | <= 2 ms, focus and scroll kept`);
    console.log(`figure: page assets | ${kib.toFixed(1)} KiB (${assets.bytes} bytes) | <= 60 KB`);
    console.log(`(not a goal) first build of the ready view with 1,000 folders: ${both('first')}; style+layout of the frames after: median ${fmt(median(cases.first.map((x) => x.after)))} cpu`);
    await page.close();
  } finally {
    await browser.close();
    await closeServer(server);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
