// End-to-end check of the page frame in headless Chromium. On the real `quillet` (fresh data
// root): the main window's island page and the settings, search and preview windows it opens.
// On quillet-web-host (the program's embedded pages, bridge and window grants without its
// subsystems; its pages may emit events): all five windows with the product's page queries, each showing its view and
// `data-window`; the appearance sent as "appearance-changed" sets `data-theme` by material in
// every window but settings; "update-prepare" is answered with `update_saved` by every page but
// the island, not saved when a tracked call fails meanwhile, and only after an input-method
// composition ended. Screenshots go to QUILLET_E2E_SHOTS (default: a folder under /tmp).
//   node e2e/pages.e2e.mjs path/to/quillet path/to/quillet-web-host
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { watchCalls } from './watch-calls.mjs';
import { lowestContrast } from './contrast.mjs';
import { prepareProgram } from './start.mjs';

const host = process.argv[3];
const { driver, binary } = await prepareProgram('pages e2e', { others: () => [['web host', host]] });
const playwright = await import('playwright-core');
const { startProgram, waitForPage, freePort, defaultBrowser } = driver;

const TIMEOUT = 20000;
const shots = process.env.QUILLET_E2E_SHOTS || join(tmpdir(), 'quillet-pages-e2e');
mkdirSync(shots, { recursive: true });

class Failure extends Error {}
function expect(condition, message) {
  if (!condition) throw new Failure(message);
}
function expectEqual(actual, expected, what) {
  expect(isDeepStrictEqual(actual, expected), `${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}
const ok = (text) => console.log(`pages e2e: ok: ${text}`);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Every shown text of the page reads on its theme: a contrast ratio of at least 4.5:1.
async function expectReadable(page, what) {
  const { ratio, text } = await lowestContrast(page);
  expect(ratio >= 4.5, `${what}: "${text}" has a contrast ratio of ${ratio.toFixed(2)}, below 4.5`);
  return Number.isFinite(ratio) ? ratio.toFixed(1) : 'no text';
}

// What the frame put on the page: the root's marks and the mounted view.
async function frameOf(page, label) {
  await page
    .waitForFunction(() => !!document.querySelector('#app')?.firstElementChild, null, { timeout: TIMEOUT })
    .catch(() => {
      throw new Failure(`the page of window "${label}" shows no view: ${page.url().split('#')[0]}`);
    });
  return page.evaluate(() => {
    const root = document.documentElement;
    return {
      window: root.dataset.window,
      theme: root.dataset.theme,
      view: document.querySelector('#app [data-view]')?.getAttribute('data-view') ?? null,
      error: document.querySelector('#app > .view-error')?.textContent ?? null,
      classes: [...root.classList],
    };
  });
}

// A window the program keeps hidden draws no frames, so it gets no screenshot.
async function shoot(page, name) {
  const file = join(shots, `${name}.png`);
  const taken = await page.screenshot({ path: file, timeout: 5000 }).then(
    () => true,
    () => false,
  );
  return taken ? file : 'hidden: no screenshot';
}

// Runs in a page: the page's own command module (the one it preloads).
async function pageCall(page, command, args = {}) {
  return page.evaluate(
    async ({ command, args }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
      const fw = await import(link.href);
      try {
        return { answer: (await fw.invoke(command, args)) ?? null };
      } catch (error) {
        return { error: error instanceof Error ? error.message : `not an Error: ${String(error)}` };
      }
    },
    { command, args },
  );
}

async function pageEmit(page, event, payload) {
  const outcome = await pageCall(page, 'plugin:event|emit', { event, payload });
  expect(!outcome.error, `emit ${event} failed: ${outcome.error}`);
}

// The product's main, settings, search and preview windows on the real program.
async function onTheProgram() {
  const program = await startProgram({ binary, timeout: TIMEOUT });
  try {
    const browser = await program.attach();
    const main = await waitForPage(browser, 'main');
    expect(main, 'the program opened no main page');
    const island = await frameOf(main, 'main');
    // A fresh data root: the program answers the default appearance, which the page shows.
    expectEqual(island, { window: 'main', theme: 'dark', view: 'main', error: null, classes: ['island-mode'] }, 'main window');
    const { warning: _none, ...stored } = appearance(0, 'black', 'dark');
    expectEqual(await pageCall(main, 'appearance_get'), { answer: { ...stored, fontSize: 14 } }, 'appearance_get on the program');
    ok(`main window shows the island page's view (${await shoot(main, 'program-main')})`);

    const opened = await pageCall(main, 'settings_open', { section: 'appearance' });
    expect(!opened.error, `settings_open failed: ${opened.error}`);
    const settings = await waitForPage(browser, 'settings');
    expect(settings, 'settings_open opened no settings page');
    expectEqual(await frameOf(settings, 'settings'), { window: 'settings', theme: 'light', view: 'settings', error: null, classes: [] }, 'settings window');
    ok(`settings window shows the settings view (${await shoot(settings, 'program-settings')})`);

    // The search window, opened by the main window once the island has laid itself out.
    await until(async () => {
      const shown = await pageCall(main, 'search_open', { anchor: null, archive: null });
      expect(!shown.error || shown.error === '便笺尚未就绪', `search_open failed: ${shown.error}`);
      return !shown.error;
    }, 'search_open');
    const search = await waitForPage(browser, 'search');
    expect(search, 'search_open opened no search page');
    await search.waitForSelector('.dialog', { timeout: TIMEOUT });
    expectEqual(await frameOf(search, 'search'), { window: 'search', theme: 'dark', view: 'search', error: null, classes: ['search-window'] }, 'search window');
    ok(`search window shows its panel, lowest text contrast ${await expectReadable(search, 'search')} (${await shoot(search, 'program-search')})`);

    // The preview window, opened on an image stored through the main window.
    const image = await main.evaluate(async () => {
      const canvas = new OffscreenCanvas(320, 200);
      const context = canvas.getContext('2d');
      context.fillStyle = '#2861a8';
      context.fillRect(0, 0, 320, 200);
      const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
      const fw = await import(document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]').href);
      return fw.invoke('image_import', bytes).then((answer) => ({ answer }), (error) => ({ error: fw.errorText(error) }));
    });
    expect(!image.error, `image_import failed: ${image.error}`);
    const previewed = await pageCall(main, 'preview_open', { id: image.answer.assetId });
    expect(!previewed.error, `preview_open failed: ${previewed.error}`);
    const preview = await waitForPage(browser, 'preview');
    expect(preview, 'preview_open opened no preview page');
    await preview.waitForFunction(() => document.querySelector('.viewport img')?.complete === true, null, { timeout: TIMEOUT });
    expectEqual(await frameOf(preview, 'preview'), { window: 'preview', theme: 'dark', view: 'preview', error: null, classes: [] }, 'preview window');
    ok(`preview window shows the image, lowest text contrast ${await expectReadable(preview, 'preview')}`);

    // A change from the settings window is stored and reaches the main page: liquid draws light.
    const changed = await pageCall(settings, 'appearance_set', { appearance: { ...stored, fontSize: 14, material: 'liquid' } });
    expect(!changed.error, `appearance_set failed: ${changed.error}`);
    expectEqual(changed.answer?.revision, 1, 'the stored revision');
    await until(async () => (await frameOf(main, 'main')).theme === 'light', 'the main page to follow the change');
    const stale = await pageCall(settings, 'appearance_set', { appearance: { ...stored, fontSize: 14 } });
    expectEqual(stale, { error: '外观已更新，请刷新后重试' }, 'a change from an old revision');
    ok('appearance_set stores the change and the main page follows it');
  } finally {
    await program.stop();
  }
}

// The five windows as the program's opener builds their queries.
const WINDOWS = {
  main: 'main&poc=09&section=appearance',
  settings: 'settings&section=appearance',
  search: 'search&section=appearance',
  clipboard: 'clipboard&section=appearance',
  preview: 'preview&preview=1&section=appearance',
};
const VIEWS = { main: 'main', settings: 'settings', search: 'search', clipboard: 'clipboard', preview: 'preview' };
const CLASSES = { main: ['island-mode'], settings: [], search: ['search-window'], clipboard: ['clipboard-window'], preview: [] };

// An appearance record as the native side sends it.
const appearance = (revision, material, theme) => ({
  version: 1,
  revision,
  theme,
  material,
  opacity: 0.9,
  icon: { kind: 'builtin', value: 'note' },
  iconMotion: 'none',
  iconColor: null,
  iconSize: 24,
  fontFamily: '',
  fontSize: 15,
  compactWidth: 248,
  compactHeight: 32,
  sideLength: 80,
  animations: true,
  animationSpeed: 1,
  iconSpeed: 1,
  warning: null,
});

async function startHost() {
  const folder = mkdtempSync(join(tmpdir(), 'quillet-pages-e2e-'));
  const port = await freePort();
  const env = { ...process.env, QUILLET_DEVTOOLS_PORT: String(port), QUILLET_BROWSER: defaultBrowser() };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QUILLET_WEBVIEW']) delete env[name];
  // The stored appearance at revision 0, and receipts taken.
  const answers = ['--answer', `appearance_get=${JSON.stringify(appearance(0, 'black', 'dark'))}`, '--answer', 'update_saved=null'];
  const child = spawn(host, ['--data', folder, ...answers, ...Object.values(WINDOWS)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (output += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (output += d));
  const exited = new Promise((done) => child.on('exit', done));
  const stop = async () => {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(10000)]);
    rmSync(folder, { recursive: true, force: true });
  };
  const deadline = Date.now() + TIMEOUT;
  while (!/^ready /m.test(output)) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Failure(`quillet-web-host did not start:\n${output}`);
    }
    await sleep(25);
  }
  // The windows are open; the browser's debugging endpoint answers a little later.
  while (!(await fetch(`http://127.0.0.1:${port}/json/version`).then((r) => r.ok, () => false))) {
    if (Date.now() > deadline) {
      await stop();
      throw new Failure(`no debugging endpoint of quillet-web-host's browser:\n${output}`);
    }
    await sleep(25);
  }
  return { port, stop };
}

// Keeps every update_saved a page sends, as {id, saved}.
async function watchReceipts(page) {
  const receipts = [];
  await watchCalls(page, 'update_saved', ({ sent }) => receipts.push(sent));
  return receipts;
}

async function until(condition, what, timeout = TIMEOUT) {
  const deadline = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Failure(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The first receipt of each window for a request.
const firstReceipts = (receipts, id) =>
  Object.fromEntries(Object.entries(receipts).map(([label, list]) => [label, list.find((r) => r.id === id)?.saved ?? null]));

async function onTheHost() {
  const hostRun = await startHost();
  const browser = await playwright.chromium.connectOverCDP(`http://127.0.0.1:${hostRun.port}`, { timeout: TIMEOUT });
  try {
    const pages = {};
    const receipts = {};
    for (const label of Object.keys(WINDOWS)) {
      const page = await waitForPage(browser, label, TIMEOUT);
      expect(page, `no page of window "${label}"`);
      pages[label] = page;
      receipts[label] = await watchReceipts(page);
      const frame = await frameOf(page, label);
      const theme = label === 'settings' ? 'light' : 'dark';
      expectEqual(frame, { window: label, theme, view: VIEWS[label], error: null, classes: CLASSES[label] }, `window ${label}`);
    }
    ok('all five windows show their views with their data-window');

    // Each material through "appearance-changed", to every window.
    const themes = () =>
      Promise.all(Object.values(pages).map((page) => page.evaluate(() => document.documentElement.dataset.theme)));
    const cases = [
      ['liquid', 'dark', 'light'],
      ['glass', 'light', 'dark'],
      ['black', 'light', 'light'],
      ['black', 'dark', 'dark'],
    ];
    let revision = 0;
    for (const [material, theme, expected] of cases) {
      await pageEmit(pages.search, 'appearance-changed', appearance(++revision, material, theme));
      const want = Object.keys(pages).map((label) => (label === 'settings' ? 'light' : expected));
      await until(async () => isDeepStrictEqual(await themes(), want), `data-theme ${expected} for ${material}/${theme}`);
      for (const [label, page] of Object.entries(pages)) {
        const lowest = await expectReadable(page, `${label} with ${material}/${theme}`);
        if (material === 'liquid') ok(`${label} with liquid: ${await shoot(page, `host-${label}-liquid`)}`);
        ok(`${label} with ${material}/${theme}: lowest text contrast ${lowest}`);
      }
    }
    // Black with the theme "system" follows the web view's colour scheme while the window is open.
    await pageEmit(pages.search, 'appearance-changed', appearance(++revision, 'black', 'system'));
    for (const scheme of ['dark', 'light', 'dark']) {
      await pages.preview.emulateMedia({ colorScheme: scheme });
      await until(async () => (await pages.preview.evaluate(() => document.documentElement.dataset.theme)) === scheme, `system theme ${scheme}`);
    }
    const noteFont = await pages.search.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--note-title-size'));
    expectEqual(noteFont.trim(), '18px', 'note title size of fontSize 15');
    ok('data-theme follows each material in every window but settings, and black/system the colour scheme');

    // Saving before an update: every page answers; the island page answers not saved here, as
    // this host has no notes storage to read its page list from.
    const others = ['settings', 'search', 'clipboard', 'preview'];
    const inert = (page) => page.evaluate(() => document.getElementById('app').inert);
    await pageEmit(pages.search, 'update-prepare', 41);
    await until(() => others.every((label) => receipts[label].some((r) => r.id === 41)), 'receipts for request 41');
    await sleep(200);
    expectEqual(firstReceipts(receipts, 41), { main: false, settings: true, search: true, clipboard: true, preview: true }, 'receipts for 41');
    expect(await inert(pages.search), 'the search page is not inert after answering');
    await pageEmit(pages.search, 'update-ended', 41);
    await until(async () => !(await inert(pages.search)), 'the search page to be interactive again');
    ok('"update-prepare" is answered by every page (the island without storage: not saved); "update-ended" lets the page go');

    // A tracked call that fails during the preparation: that page answers not saved.
    await pages.search.evaluate(async () => {
      const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
      const fw = await import(link.href);
      const app = document.getElementById('app');
      new MutationObserver((_, observer) => {
        if (!app.inert) return;
        observer.disconnect();
        fw.trackedInvoke('e2e_no_such_command').catch(() => {});
      }).observe(app, { attributes: true, attributeFilter: ['inert'] });
    });
    await pageEmit(pages.search, 'update-prepare', 42);
    await until(() => others.every((label) => receipts[label].some((r) => r.id === 42)), 'receipts for request 42');
    expectEqual(firstReceipts(receipts, 42), { main: false, settings: true, search: false, clipboard: true, preview: true }, 'receipts for 42');
    await pageEmit(pages.search, 'update-ended', 42);
    ok('a tracked call failing during the preparation makes its page answer not saved');

    // An input-method composition holds the answer until it has ended.
    await pages.clipboard.evaluate(() => document.dispatchEvent(new CompositionEvent('compositionstart')));
    await pageEmit(pages.search, 'update-prepare', 43);
    await until(() => ['settings', 'search', 'preview'].every((label) => receipts[label].some((r) => r.id === 43)), 'receipts for 43');
    await sleep(400);
    expect(!receipts.clipboard.some((r) => r.id === 43), 'the clipboard page answered while composing');
    await pages.clipboard.evaluate(() => document.dispatchEvent(new CompositionEvent('compositionend')));
    await until(() => receipts.clipboard.some((r) => r.id === 43), 'the clipboard receipt after the composition');
    expectEqual(firstReceipts(receipts, 43).clipboard, true, 'clipboard receipt for 43');
    await pageEmit(pages.search, 'update-ended', 43);
    ok('an input-method composition holds the answer until it ended');
  } finally {
    await browser.close().catch(() => {});
    await hostRun.stop();
  }
}

try {
  await onTheProgram();
  await onTheHost();
} catch (error) {
  console.error(`pages e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  process.exit(1);
}
console.log(`pages e2e: screenshots in ${shots}`);
process.exit(0);
