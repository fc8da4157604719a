// Cold start of quillet.exe under Wine beside the Linux build in the same run, on one X display:
// from the spawn until the main page has called its first command and until a key typed into the
// island's editor lands in it. Both show their pages in Linux's Chromium: the Linux build starts
// it itself, quillet.exe through browser_relay.exe (the Windows browser cannot run under Wine).
// Run by hand (never a test), with DISPLAY set (an Xvfb of your own):
//
//   node bench/startup_wine.mjs [runs=5] [linux quillet] [windows build folder]
//   (defaults: build/ci/bin/quillet and build/windows-cross)
//
// Every start is a first start on a new, empty data root (the island reveals itself). Runs
// alternate between the two builds, so that a slow moment of the machine falls on both. Printed
// per run and as medians: browser (its debugging port answers), page (the main page's
// navigation began), loaded, command (its own "quillet-first-call" mark) and editor, each from
// the spawn; then the ratios Wine / Linux.
import { mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg, tmpdir } from 'node:os';
import { startProgram, waitForPage } from '../web/e2e/program.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const runs = Number(process.argv[2] || 5);
const linux = resolve(process.argv[3] || join(here, '../build/ci/bin/quillet'));
const windows = resolve(process.argv[4] || join(here, '../build/windows-cross'));
const TIMEOUT_MS = 60000;
const OPEN_EDITOR = 'main.island[data-expanded="true"] .note-editor[contenteditable="true"]';
if (!process.env.DISPLAY) {
  console.error('startup_wine: set DISPLAY (an X server of your own)');
  process.exit(1);
}
const wineEnv = {
  WINEPREFIX: join(windows, 'bench-wine-prefix'),
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
  DISPLAY: process.env.DISPLAY,
};
execFileSync('wine', ['wineboot', '--init'], { env: { ...process.env, ...wineEnv }, stdio: 'ignore' });
const relay = execFileSync('wine', ['winepath', '-w', join(windows, 'framework/browser_relay.exe')], {
  env: { ...process.env, ...wineEnv },
})
  .toString()
  .trim();

function pageInstants() {
  const origin = performance.timeOrigin;
  const [navigation] = performance.getEntriesByType('navigation');
  const [firstCommand] = performance.getEntriesByName('quillet-first-call', 'mark');
  return {
    page: origin,
    loaded: navigation && navigation.loadEventEnd > 0 ? origin + navigation.loadEventEnd : null,
    command: firstCommand ? origin + firstCommand.startTime : null,
  };
}

function armTyped({ key, timeout }) {
  const editor = document.querySelector('.note-editor');
  const count = () => editor.textContent.split(key).length;
  const before = count();
  window.quilletTyped = new Promise((done, failed) => {
    setTimeout(() => failed(new Error(`no typed ${key} in the editor within ${timeout} ms`)), timeout);
    const watcher = new MutationObserver(() => {
      if (count() <= before) return;
      watcher.disconnect();
      done(performance.timeOrigin + performance.now());
    });
    watcher.observe(editor, { subtree: true, childList: true, characterData: true });
  });
}

async function oneStart(kind, index) {
  const folder = mkdtempSync(join(tmpdir(), `quillet-bench-${kind}-`));
  let options = { binary: linux, folder, timeout: TIMEOUT_MS, env: { DISPLAY: process.env.DISPLAY } };
  if (kind === 'wine') {
    const wrapper = join(folder, 'quillet-wine');
    writeFileSync(wrapper, `#!/bin/sh\nexec wine '${join(windows, 'bin/quillet.exe')}' "$@"\n`);
    chmodSync(wrapper, 0o755);
    options = {
      binary: wrapper,
      browser: relay,
      folder,
      timeout: TIMEOUT_MS,
      env: {
        ...wineEnv,
        PATH: process.env.PATH,
        QUILLET_TEST_RUN_ID: `bench-${process.pid}-${index}`,
        QUILLET_RELAY_BROWSER: '/usr/lib/chromium/chromium',
        QUILLET_RELAY_PROFILE: join(folder, 'linux-profile'),
      },
    };
  }
  const program = await startProgram(options);
  const up = performance.timeOrigin + performance.now() - program.spawnedAt;
  try {
    const browser = await program.attach();
    const main = await waitForPage(browser, 'main', TIMEOUT_MS);
    if (!main) throw new Error('no main page');
    await main.waitForSelector(OPEN_EDITOR, { timeout: TIMEOUT_MS });
    if (!(await main.evaluate(() => !!document.activeElement?.closest('.note-editor')))) await main.focus('.note-editor');
    await main.evaluate(armTyped, { key: 'q', timeout: TIMEOUT_MS });
    await main.keyboard.type('q');
    const typed = await main.evaluate(() => window.quilletTyped);
    const instants = await main.evaluate(pageInstants);
    const since = (t) => (t === null ? null : t - program.spawnedAt);
    return { browser: up, page: since(instants.page), loaded: since(instants.loaded), command: since(instants.command), editor: typed - program.spawnedAt };
  } finally {
    await program.stop();
    rmSync(folder, { recursive: true, force: true });
  }
}

const median = (values) => {
  const v = values.filter((x) => x !== null).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const ms = (x) => (x === null ? '-' : `${x.toFixed(0)} ms`);
const line = (r) => `browser ${ms(r.browser)}, page ${ms(r.page)}, loaded ${ms(r.loaded)}, command ${ms(r.command)}, editor ${ms(r.editor)}`;

console.log(`startup_wine: ${runs} first starts each of ${linux} and quillet.exe under Wine, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const results = { linux: [], wine: [] };
for (let i = 0; i < runs; i++) {
  for (const kind of ['linux', 'wine']) {
    const r = await oneStart(kind, i);
    results[kind].push(r);
    console.log(`run ${i + 1} ${kind}: ${line(r)}`);
  }
}
const summary = {};
for (const kind of ['linux', 'wine']) {
  const pick = (key) => median(results[kind].map((r) => r[key]));
  summary[kind] = { browser: pick('browser'), page: pick('page'), loaded: pick('loaded'), command: pick('command'), editor: pick('editor') };
  console.log(`median, ${kind}: ${line(summary[kind])}`);
}
for (const key of ['browser', 'page', 'loaded', 'command', 'editor']) {
  const a = summary.wine[key];
  const b = summary.linux[key];
  if (a !== null && b !== null) console.log(`${key}: Wine ${ms(a)} / Linux ${ms(b)} = ${(a / b).toFixed(2)}, difference ${ms(a - b)}`);
}
