// Opening the clipboard history window of the real program in headless Chromium over 5,000
// captured entries, in the automation profile of a test build (ci or dev preset). Run by hand
// (never a test):
//
//   node bench/clipboard_chromium.mjs [rounds=20] [path/to/quillet]
//   (QUILLET_BINARY, QUILLET_BROWSER and QUILLET_BENCH_ENTRIES, the number of entries, are read too)
//
// The program starts on a new data root; the history limit is raised to 5,000 from the settings
// window and 5,000 distinct texts are copied onto the platform's clipboard model through the
// automation control socket, each captured by the program. A window with a text caret is put in
// front and the clipboard shortcut is pressed; Escape closes the window between rounds. Printed:
//   capture        the time to copy and capture the 5,000 entries
//   first opening  from the press to the end of the first animation frame in which the shown
//                  panel has its first rows, for the first opening (the window is created then)
//   opening        the same for each later opening: p50, p95 and max (goal: under 100 ms)
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, waitForPage, missingPrerequisite, invokeInPage } from '../web/e2e/program.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const rounds = Number(process.argv[2] || 20);
const binary = process.argv[3] || process.env.QUILLET_BINARY || resolve(here, '../build/ci/bin/quillet');
const missing = missingPrerequisite(binary);
if (missing) {
  console.error(`clipboard_chromium: ${missing}`);
  process.exit(1);
}

const ENTRIES = Number(process.env.QUILLET_BENCH_ENTRIES || 5000);
const SHORTCUT = 'Ctrl+Backquote';
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

async function must(page, command, args) {
  const answer = await invokeInPage(page, command, args);
  if (answer.error) throw new Error(`${command}: ${answer.error}`);
  return answer.answer;
}

// Arms a watch in the page: `window.opening` resolves, in the page's wall-clock milliseconds, at
// the end of the first frame in which the shown panel has rows again.
function armOpening(page) {
  return page.evaluate(() => {
    window.opening = new Promise((done) => {
      const check = () => {
        if (!document.querySelector('.panel.opened.visible .row')) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => done(performance.timeOrigin + performance.now()), 0));
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
      setTimeout(() => done(NaN), 15000);
    });
  });
}

const program = await startProgram({ binary, timeout: 30000, automation: true });
try {
  const { control } = program;
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', 30000);
  await main.waitForSelector('main.island', { timeout: 30000 });
  const { profile } = await must(main, 'session_info');
  if (profile !== 'automation') throw new Error(`${binary} runs the ${profile} profile: use a test build (ci or dev preset)`);
  await must(main, 'settings_open', { section: 'appearance' });
  const settings = await waitForPage(browser, 'settings', 30000);
  await settings.waitForLoadState('domcontentloaded');
  await must(settings, 'clipboard_configure', { limit: 5000, confirmed: null });

  const started = Date.now();
  // One copy at a time, as a person copies: the reader reads the clipboard once for several
  // quick changes and keeps only the last content.
  for (let sent = 1; sent <= ENTRIES; sent += 1) {
    await control.request('copy', { text: `clip ${sent} · 剪贴板记录 ${sent * 7919}` });
    for (;;) {
      const { count } = await must(main, 'clipboard_history_list', { query: '', count: 1 });
      if (count >= sent) break;
    }
    if (sent % 1000 === 0) console.log(`  ${sent} captured after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
  console.log(`capture        ${ENTRIES} entries in ${((Date.now() - started) / 1000).toFixed(1)} s`);

  await control.request('target', { rect: { x: 200, y: 150, width: 640, height: 420 }, caret: { x: 48, y: 90, height: 18 } });
  let clipboard = null;
  const times = [];
  for (let round = 0; round <= rounds; round += 1) {
    if (clipboard) await armOpening(clipboard);
    const pressed = performance.timeOrigin + performance.now();
    const { pressed: held } = await control.request('press', { shortcut: SHORTCUT });
    if (!held) throw new Error(`the clipboard shortcut ${SHORTCUT} is not registered`);
    let shownAt;
    if (!clipboard) {
      clipboard = await waitForPage(browser, 'clipboard', 30000);
      await clipboard.waitForSelector('.panel.opened.visible .row', { timeout: 30000 });
      shownAt = await clipboard.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(performance.timeOrigin + performance.now()), 0))));
    } else {
      shownAt = await clipboard.evaluate(() => window.opening);
    }
    const rows = await clipboard.$$eval('.row', (all) => all.length);
    const listed = await clipboard.$eval('.rows', (e) => e.style.height);
    const ms = shownAt - pressed;
    if (round === 0) console.log(`first opening  ${ms.toFixed(1)} ms (${rows} rows drawn of a list ${listed} high)`);
    else times.push(ms);
    await clipboard.keyboard.press('Escape');
    await clipboard.waitForSelector('.panel.opened', { state: 'detached', timeout: 10000 });
    await sleep(300);
  }
  console.log(
    `opening        n=${times.length} p50=${percentile(times, 50).toFixed(1)} ms p95=${percentile(times, 95).toFixed(1)} ms max=${Math.max(...times).toFixed(1)} ms (goal < 100 ms)`,
  );
} finally {
  await program.stop();
}
