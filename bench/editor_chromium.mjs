// Typing into the note editor of the real program in headless Chromium, on a page of 5,000
// words. Run by hand (never a test):
//
//   node bench/editor_chromium.mjs [keys=400] [path/to/quillet]
//   (QUILLET_BINARY and QUILLET_BROWSER are read too; needs the sqlite3 command)
//
// The program starts on a new data root; a 5,000-word page (100 paragraphs of 50 words,
// English and Chinese mixed, made here from a fixed word list) is saved through the page's own
// `storage_save` and made the current page, and the main page is loaded again so that the
// editor opens it; its window is shown at 720 × 860 over the debugging protocol (the collapsed
// island keeps it minimized). Printed:
//   key → frame   for each key typed in the middle of the page: from the key event's time stamp
//                 to the end of the next animation frame's work (a task queued from the frame
//                 callback), as the page measures it; p50, p95 and max (goal: p95 under 16 ms);
//                 the same on a page of one word, for what the browser costs by itself
//   key → row     from the last key of a burst to the moment its text is in quillet.db, read
//                 with the sqlite3 command every 5 ms (the debounce of 400 ms is part of it)
import { spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { startProgram, waitForPage, missingPrerequisite, invokeInPage } from '../web/e2e/program.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const keys = Number(process.argv[2] || 400);
const binary = process.argv[3] || process.env.QUILLET_BINARY || resolve(here, '../build/release/bin/quillet');
const BURSTS = 9;

const missing = missingPrerequisite(binary) ?? (spawnSync('sqlite3', ['-version']).status === 0 ? null : 'no sqlite3 command');
if (missing) {
  console.error(`editor_chromium: ${missing}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// A fixed mixed-language word list: the page is the same on every run.
const WORDS = (
  'note quiet thought river paper window morning light garden letter small idea ' +
  'remember tomorrow coffee station market evening 记录 想法 今天 安静 窗口 河流 ' +
  '纸张 花园 早晨 灯光 市场 咖啡 明天 信件 小事'
).split(' ');

function benchDocument() {
  let n = 0;
  const content = [];
  for (let p = 0; p < 100; p += 1) {
    const words = [];
    for (let w = 0; w < 50; w += 1) words.push(WORDS[(n++ * 7 + p) % WORDS.length]);
    content.push({ type: 'paragraph', attrs: { blockId: `p${p}` }, content: [{ type: 'text', text: words.join(' ') }] });
  }
  return { type: 'doc', content };
}

async function call(page, command, args) {
  const outcome = await invokeInPage(page, command, args);
  if (outcome.error) throw new Error(`${command}: ${outcome.error}`);
  return outcome.answer;
}

// Runs in the page: records, for each key, the time to the end of the next frame's work.
function instrument() {
  window.__frames = [];
  window.__lastKey = 0;
  document.addEventListener(
    'keydown',
    (event) => {
      const start = event.timeStamp;
      window.__lastKey = performance.timeOrigin + start;
      requestAnimationFrame(() => setTimeout(() => window.__frames.push(performance.now() - start), 0));
    },
    true,
  );
}

function rowHas(db, marker) {
  const out = spawnSync('sqlite3', ['-readonly', db, `SELECT instr(document_json, '${marker}') > 0 FROM pages WHERE page_id = 'bench-5000'`], {
    encoding: 'utf8',
  });
  return out.stdout.trim() === '1';
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const median = (values) => percentile(values, 50);
const ms = (v) => `${v.toFixed(1)} ms`;

// The main page with the page `pageId` open in its editor, its window shown, keys measured.
async function openWith(browser, main, settings, pageId) {
  await call(main, 'storage_settings', { settings: { ...settings, currentPage: pageId } });
  await main.reload();
  const page = await waitForPage(browser, 'main');
  await page.waitForSelector('.note-editor p:nth-of-type(100)', { timeout: 20000 });
  await page.evaluate(instrument);
  // Collapsed, the island keeps its window minimized, and Chromium then draws one frame a
  // second: the window is shown at an expanded note's size, as when the user types.
  const cdp = await page.context().newCDPSession(page);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } });
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { width: 720, height: 860 } });
  await page.bringToFront();
  // The island starts collapsed: open it the way a person does before typing.
  const expand = await page.waitForSelector('[aria-label="展开便笺"], .note-editor:not([inert] *)', { timeout: 20000 });
  if ((await expand.getAttribute('aria-label')) === '展开便笺') await expand.click();
  return page;
}

async function typeInTheMiddle(page) {
  await page.click('.note-editor p:nth-of-type(50)');
  await page.keyboard.press('End');
  const text = 'a quiet line typed in the middle of the page ';
  for (let i = 0; i < keys; i += 1) await page.keyboard.type(text[i % text.length], { delay: 25 });
  await sleep(200);
  return page.evaluate(() => window.__frames.splice(0));
}

const frameLine = (what, frames) =>
  `  key → frame  ${what}: p50 ${ms(median(frames))}  p95 ${ms(percentile(frames, 95))}  max ${ms(Math.max(...frames))}  (${frames.length} keys)`;

const program = await startProgram({ binary });
try {
  const browser = await program.attach();
  let main = await waitForPage(browser, 'main');
  await main.waitForSelector('.note-editor', { timeout: 20000 });
  const { settings } = await call(main, 'storage_index', {});
  await call(main, 'storage_save', {
    requestId: 'bench-1',
    page: { pageId: 'bench-5000', schemaVersion: 1, revision: 1, title: '5,000 words', document: benchDocument() },
  });
  // The same frame measure on a page of one word (and empty lines): what the machine and the
  // browser cost without the long page.
  const lines = [{ type: 'paragraph', content: [{ type: 'text', text: 'one' }] }, ...Array.from({ length: 99 }, () => ({ type: 'paragraph' }))];
  await call(main, 'storage_save', {
    requestId: 'bench-2',
    page: { pageId: 'bench-short', schemaVersion: 1, revision: 1, title: 'one word', document: { type: 'doc', content: lines } },
  });

  main = await openWith(browser, main, settings, 'bench-short');
  const baseline = await typeInTheMiddle(main);
  main = await openWith(browser, main, settings, 'bench-5000');
  const words = await main.evaluate(() => document.querySelector('.note-editor').innerText.split(/\s+/).filter(Boolean).length);
  const frames = await typeInTheMiddle(main);

  // Bursts of typing, each followed by waiting for its text to reach the database.
  const db = join(program.dataRoot, 'quillet.db');
  const toRow = [];
  for (let b = 0; b < BURSTS; b += 1) {
    await sleep(1500);
    const marker = `Zq${b}x`;
    await main.keyboard.type(` ${marker}`, { delay: 30 });
    const last = await main.evaluate(() => window.__lastKey);
    while (!rowHas(db, marker)) await sleep(5);
    toRow.push(Date.now() - last);
  }

  console.log(`editor_chromium: load ${loadavg()[0].toFixed(2)}`);
  console.log(frameLine(`page of ${words} words`, frames) + '  (goal: p95 < 16 ms)');
  console.log(frameLine('page of one word', baseline));
  console.log(`  key → row    median ${ms(median(toRow))}  min ${ms(Math.min(...toRow))}  max ${ms(Math.max(...toRow))}  (${BURSTS} bursts; 400 ms of it is the debounce)`);
} finally {
  await program.stop();
}
