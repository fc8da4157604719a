// End-to-end check of the desktop program's shell in headless Chromium: the real `quillet` on
// a fresh data root, driven through its own pages (each call goes through the page's own
// `invoke`/`listen`). Covers the main window's URL, `session_info`, `settings_open` opening
// and navigating the settings window, `close_window`, the main page's exit path and SIGTERM,
// each ending with status 0 and no browser process left.
//   node e2e/shell.e2e.mjs [path/to/quillet]
// Exits 0 when all holds, 1 on a failure (a missing program too), 77 when the browser or
// playwright-core is missing.
import { isDeepStrictEqual } from 'node:util';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('shell e2e');
const { startProgram, waitForPage, waitForNoPage } = driver;

const TIMEOUT = 20000;
const running = new Set();

class Failure extends Error {}
function expect(condition, message) {
  if (!condition) throw new Failure(message);
}
function expectEqual(actual, expected, what) {
  expect(isDeepStrictEqual(actual, expected), `${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}
const ok = (text) => console.log(`shell e2e: ok: ${text}`);

// Runs in a page: one call through the page's own command module; a rejection comes back as
// {error: text}.
async function pageInvoke(page, command, args = {}) {
  return page.evaluate(
    async ({ command, args }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
      if (!link) return { error: 'the page does not preload the command-call module' };
      const fw = await import(link.href);
      try {
        const answer = await fw.invoke(command, args);
        return { answer: answer === undefined ? null : answer };
      } catch (error) {
        return { error: fw.errorText(error) };
      }
    },
    { command, args },
  );
}

async function call(page, command, args) {
  const outcome = await pageInvoke(page, command, args);
  expect(!('error' in outcome), `${command} ${JSON.stringify(args ?? {})} failed: ${outcome.error}`);
  return outcome.answer;
}

// Registers a page listener that keeps what it receives in `window.__received[event]`.
async function record(page, event) {
  await page.evaluate(async (event) => {
    const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
    const fw = await import(link.href);
    window.__received ??= {};
    window.__received[event] = [];
    await fw.listen(event, (r) => window.__received[event].push(r.payload));
  }, event);
}

async function received(page, event, count) {
  await page.waitForFunction(
    ({ event, count }) => (window.__received?.[event]?.length ?? 0) >= count,
    { event, count },
    { timeout: TIMEOUT },
  );
  return page.evaluate((event) => window.__received[event], event);
}

async function loaded(page, label) {
  await page
    .waitForFunction(() => document.readyState === 'complete' && !!document.querySelector('#app')?.firstElementChild, null, {
      timeout: TIMEOUT,
    })
    .catch(() => {
      throw new Failure(`the page of window "${label}" did not load: ${page.url().split('#')[0]}`);
    });
}

async function windowPage(browser, label) {
  const page = await waitForPage(browser, label, TIMEOUT);
  expect(page, `no page of window "${label}" appeared`);
  await loaded(page, label);
  return page;
}

// Checks a page URL as the opener builds it and answers its token.
function checkUrl(text, query, what) {
  const url = new URL(text);
  expectEqual(url.protocol, 'http:', `${what} scheme`);
  expectEqual(url.hostname, '127.0.0.1', `${what} host`);
  expect(/^\d+$/.test(url.port), `${what} has no port: ${text}`);
  expectEqual(url.pathname, '/index.html', `${what} path`);
  expectEqual(url.search, query, `${what} query`);
  const token = /^#token=([0-9a-f]{64})$/.exec(url.hash);
  expect(token, `${what} fragment is not a 64-hex token: ${url.hash}`);
  return { origin: url.origin, token: token[1] };
}

async function ended(program, what, ms = 15000) {
  const status = await program.wait(ms);
  expectEqual(status, 0, `exit status after ${what}`);
  // The browser is ended before the program exits; allow its last helpers a moment.
  let left = program.leftovers();
  for (let i = 0; i < 40 && left.length > 0; i++) {
    await new Promise((done) => setTimeout(done, 50));
    left = program.leftovers();
  }
  expectEqual(left, [], `browser processes left after ${what}`);
}

async function start() {
  const program = await startProgram({ binary, timeout: TIMEOUT });
  running.add(program);
  await program.attach();
  return program;
}

// One run: the windows and commands, ended through the main page's own exit path.
async function windowsAndExitThroughThePage() {
  const program = await start();
  const { browser } = program;
  const main = await windowPage(browser, 'main');
  const mainUrl = checkUrl(main.url(), '?window=main&poc=09&section=appearance&close=page', 'main window URL');
  expect(mainUrl.origin !== `http://127.0.0.1:${program.port}`, 'the pages are served on the debugging port');
  const pages = browser.contexts().flatMap((c) => c.pages()).filter((p) => p.url().startsWith(mainUrl.origin));
  expectEqual(pages.length, 1, 'application pages at start');
  ok(`main window at ${main.url().split('#')[0]} with a 64-hex token`);

  expect(existsSync(join(program.dataRoot, 'quillet.db')), 'no quillet.db in the data root');
  expect(existsSync(join(program.dataRoot, 'logs')), 'no logs folder in the data root');

  const info = await call(main, 'session_info');
  expectEqual(Object.keys(info), ['profile', 'identifier', 'dataRoot', 'window', 'storage', 'automation', 'processId'], 'session_info keys');
  expectEqual(
    info,
    {
      profile: 'production',
      identifier: 'app.quillet.desktop',
      dataRoot: program.dataRoot,
      window: 'main',
      storage: 'sqlite',
      automation: false,
      processId: program.pid,
    },
    'session_info from main',
  );
  ok('session_info from the main page');

  expectEqual(await call(main, 'settings_open', { section: 'general' }), null, 'settings_open answer');
  const settings = await windowPage(browser, 'settings');
  const settingsUrl = checkUrl(settings.url(), '?window=settings&section=general', 'settings window URL');
  expectEqual(settingsUrl.origin, mainUrl.origin, 'settings window origin');
  expect(settingsUrl.token !== mainUrl.token, 'the settings window shares the main window token');
  // The opener gives this window a script that marks its root before the page's own code runs.
  const marks = await settings.evaluate(() => ({ ...document.documentElement.dataset }));
  expectEqual(marks.window, 'settings', 'settings root element window mark');
  expectEqual(marks.theme, 'light', 'settings root theme mark set by the opener\'s start-up script');
  expectEqual((await call(settings, 'session_info')).window, 'settings', 'session_info window from settings');
  ok('settings_open opened the settings window; session_info names it');

  // While it is open the section goes to its page as an event; no second window.
  await record(settings, 'settings-navigate');
  expectEqual(await call(main, 'settings_open', { section: 'about' }), null, 'settings_open answer while open');
  expectEqual(await received(settings, 'settings-navigate', 1), [{ section: 'about', pageId: null }], 'settings-navigate');
  expect(!settings.isClosed(), 'the open settings page was replaced');
  ok('settings_open on the open settings window sent "settings-navigate"');

  // The window may be gone before its answer reaches the test.
  const closing = await pageInvoke(settings, 'close_window').catch((error) => ({ closed: String(error) }));
  expect(closing.closed || closing.answer === null, `close_window from settings answered ${JSON.stringify(closing)}`);
  expect(await waitForNoPage(browser, 'settings'), 'the settings page is still there after close_window');
  expect(!main.isClosed() && program.status === null, 'close_window from settings closed more than its window');
  // Gone from the program too: the next open builds it anew from the URL.
  expectEqual(await call(main, 'settings_open', { section: 'appearance' }), null, 'settings_open after close');
  checkUrl((await windowPage(browser, 'settings')).url(), '?window=settings&section=appearance', 'reopened settings URL');
  ok('close_window closed the settings window; settings_open opened it again');

  // The main page's exit: closing main asks the page to save; the page saves and then ends the
  // program itself, so the answer to the close may be overtaken by the end.
  program.remember();
  const closeMain = await pageInvoke(main, 'close_window').catch((error) => ({ closed: String(error) }));
  const overtaken = closeMain.closed || closeMain.error?.startsWith('Command close_window did not reach the application');
  expect(overtaken || closeMain.answer === null, `close_window from main answered ${JSON.stringify(closeMain)}`);
  await ended(program, 'the main page saved after close_window');
  expect(!program.output().includes('Quillet startup failed'), `the run failed:\n${program.output()}`);
  ok('close_window on main → the page saves and calls storage_finish_exit → status 0, no browser left');
  running.delete(program);
  await program.stop();
}

async function terminated() {
  const program = await start();
  const main = await windowPage(program.browser, 'main');
  expect(main, 'no main page');
  program.remember();
  await program.browser.close().catch(() => {});
  program.browser = null;
  process.kill(program.pid, 'SIGTERM');
  await ended(program, 'SIGTERM');
  ok('SIGTERM → status 0, no browser left');
  running.delete(program);
  await program.stop();
}

const watchdog = setTimeout(async () => {
  console.error('shell e2e: FAIL: did not finish within 100 s');
  for (const program of running) {
    console.error(program.output());
    await program.stop().catch(() => {});
  }
  process.exit(1);
}, 100000);

let code = 0;
try {
  await windowsAndExitThroughThePage();
  await terminated();
} catch (error) {
  code = 1;
  console.error(`shell e2e: FAIL: ${error instanceof Failure ? error.message : error.stack ?? error}`);
  for (const program of running) console.error(program.output());
} finally {
  for (const program of running) await program.stop().catch(() => {});
  clearTimeout(watchdog);
}
process.exit(code);
