// Runs bridge.e2e.mjs against the built pages in Debian's Chromium with the Node stand-in of
// the bridge: once with a bridge that works (must pass) and once with one that loses events
// (must fail). Needs `npm run build` first.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeBridge } from './fake-bridge.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const browserPath = process.env.QUILLET_BROWSER || '/usr/bin/chromium';

async function waitForFile(path, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const text = await readFile(path, 'utf8').catch(() => '');
    if (text.includes('\n')) return text;
    if (Date.now() > deadline) throw new Error(`${path} did not appear`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function scenario(name, deliverEvents, expectedCode) {
  const bridge = await startFakeBridge({ root: join(here, '..', 'dist'), deliverEvents });
  const profile = await mkdtemp(join(tmpdir(), 'quillet-e2e-'));
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--no-default-browser-check', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  flags.push('--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0', 'about:blank');
  const browser = spawn(browserPath, flags, { stdio: 'ignore' });
  try {
    const port = (await waitForFile(join(profile, 'DevToolsActivePort'), 20000)).split('\n')[0];
    // The window's page is opened over the debugging protocol, so its token is on no command line.
    const url = bridge.url('window=main&poc=09&section=appearance');
    const opened = await fetch(`http://127.0.0.1:${port}/json/new?${encodeURIComponent(url)}`, { method: 'PUT' });
    if (!opened.ok) throw new Error(`cannot open the page: HTTP ${opened.status}`);
    const check = spawn(process.execPath, [join(here, 'bridge.e2e.mjs')], {
      stdio: 'inherit',
      env: { ...process.env, QUILLET_DEVTOOLS_PORT: port, QUILLET_E2E_TIMEOUT_MS: deliverEvents ? '20000' : '1500' },
    });
    const code = await new Promise((resolve) => check.on('exit', resolve));
    await new Promise((resolve) => setTimeout(resolve, 200));
    // The check only detaches: the program's browser must outlive it.
    const survived = browser.exitCode === null && browser.signalCode === null;
    const ok = code === expectedCode && survived;
    console.log(`fake bridge e2e: ${name}: exit ${code}, expected ${expectedCode}; browser ${survived ? 'still running' : 'gone'}`);
    return ok;
  } finally {
    browser.kill('SIGTERM');
    await new Promise((resolve) => (browser.exitCode !== null ? resolve() : browser.on('exit', resolve)));
    await bridge.close();
    await rm(profile, { recursive: true, force: true });
  }
}

const results = [await scenario('working bridge', true, 0), await scenario('bridge that loses events', false, 1)];
process.exit(results.every(Boolean) ? 0 : 1);
