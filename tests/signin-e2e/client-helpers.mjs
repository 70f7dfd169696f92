// What the real-client end-to-end tests share: Chromium's launch flags, bounded waits, stopping a child,
// the simulated computer's paths, the page address the client announces and its elevated copies.
import fs from 'node:fs';
import path from 'node:path';

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function eventually(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill('SIGTERM');
  });
}

// Client processes of this host started with "--handoff" (the elevated copies), read from /proc.
export function handoffProcesses(host) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (args.includes('--handoff') && env.includes(`KELVO_SIMHOST=${host}`)) found.push({ pid: Number(entry), args, env });
    } catch (_) { /* gone meanwhile, or not ours */ }
  }
  return found;
}

export function windowsToHost(host, windowsPath) {
  return path.join(host, 'drives', windowsPath[0].toLowerCase(), ...windowsPath.slice(3).split('\\'));
}

export function readPageURL(urlFile) {
  try {
    const text = fs.readFileSync(urlFile, 'utf8').trim();
    return /^http:\/\/127\.0\.0\.1:\d+\/#token=/.test(text) ? text : null;
  } catch (_) { return null; }
}
