// End-to-end check of the clipboard history window on the real program in the automation profile
// (a test build) from a fresh data root: texts copied onto the platform's clipboard model are captured, another
// program's window with a text caret is put in front, the clipboard shortcut opens the window
// beside that caret, typing filters the list, the arrow keys pick an entry and Enter pastes it
// back: the clipboard holds it and the model records Ctrl+V typed into that window. Screenshots
// of the list and the detail pane go to the output folder.
//   node e2e/clipboard.e2e.mjs [path/to/quillet of a test build] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser, playwright-core or the automation
// profile is missing.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { checks, Failure } from './checks.mjs';
import { prepareProgram, SKIP } from './start.mjs';

const { driver, binary } = await prepareProgram('clipboard e2e');
const { startProgram, waitForPage, invokeInPage } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));

const TIMEOUT = 20000;
const { expect, ok, until } = checks('clipboard e2e', TIMEOUT);

// Oldest first; the window lists them newest first.
const COPIES = ['shopping list: milk, eggs, 豆腐', 'https://example.com/quillet', '会议纪要：周三下午三点', 'todo list for friday', 'zebra crossing'];
const SHORTCUT = 'Ctrl+Backquote';
const KEY_CONTROL = 0x11;
const KEY_V = 0x56;
// The target window's frame and its caret inside it; the caret's bottom left is the anchor.
const RECT = { x: 200, y: 150, width: 640, height: 420 };
const CARET = { x: 48, y: 90, height: 18 };

async function shoot(page, name) {
  mkdirSync(shots, { recursive: true });
  const path = join(shots, name);
  await page.screenshot({ path, timeout: 15000 }).then(
    () => ok(`screenshot ${path}`),
    (error) => console.log(`clipboard e2e: no screenshot: ${error.message.split('\n')[0]}`),
  );
}

const rowTexts = (page) => page.$$eval('.row .line', (lines) => lines.map((line) => line.textContent));

async function run(program) {
  const { control } = program;
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page');
  await main.waitForSelector('main.island', { timeout: TIMEOUT });
  const info = await invokeInPage(main, 'session_info');
  if (info.answer?.profile !== 'automation') {
    console.log(`clipboard e2e: skipped: the program was built without the automation profile (${JSON.stringify(info)})`);
    return SKIP;
  }

  for (const [i, text] of COPIES.entries()) {
    await control.request('copy', { text });
    // One capture at a time, as a person copies.
    await until(`capture ${i + 1}`, async () => {
      const listed = await invokeInPage(main, 'clipboard_history_list', { query: '', count: 10 });
      expect(!listed.error, `clipboard_history_list: ${listed.error}`);
      return listed.answer.count === i + 1;
    });
  }
  ok(`${COPIES.length} copies on the clipboard model are captured`);

  const { window: target } = await control.request('target', { rect: RECT, caret: CARET });
  const { pressed } = await control.request('press', { shortcut: SHORTCUT });
  expect(pressed, `the clipboard shortcut ${SHORTCUT} is not registered`);
  const clipboard = await waitForPage(browser, 'clipboard', TIMEOUT);
  expect(clipboard, 'the shortcut opened no clipboard page');
  await clipboard.waitForSelector('.panel.opened.visible .row', { timeout: TIMEOUT });
  const listed = await rowTexts(clipboard);
  expect(JSON.stringify(listed) === JSON.stringify([...COPIES].reverse()), `rows: ${JSON.stringify(listed)}`);
  const focused = await clipboard.evaluate(() => document.activeElement?.getAttribute('aria-label'));
  expect(focused === '搜索剪贴板历史', `the keyboard focus is on ${focused}`);

  // The window opens 12 px (at scale 1) right of and below the caret's bottom left corner.
  const cdp = await clipboard.context().newCDPSession(clipboard);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  const anchor = { x: RECT.x + CARET.x, y: RECT.y + CARET.y + CARET.height };
  let bounds = null;
  // The browser window follows the native one's bounds a moment later.
  await until('the window at the caret', async () => {
    ({ bounds } = await cdp.send('Browser.getWindowBounds', { windowId }));
    return bounds.windowState === 'normal' && bounds.left === anchor.x + 12 && bounds.top === anchor.y + 12;
  }).catch(() => {
    throw new Failure(`window at ${JSON.stringify(bounds)}, caret at ${JSON.stringify(anchor)}`);
  });
  ok(`the shortcut opens the window at (${bounds.left}, ${bounds.top}) beside the caret, newest first: ${listed.join(' | ')}`);
  await shoot(clipboard, 'clipboard-window.png');

  await clipboard.keyboard.type('list');
  await until('the filtered list', async () => {
    const rows = await rowTexts(clipboard);
    return rows.length === 2 && rows[0] === 'todo list for friday' ? rows : null;
  });
  ok('typing "list" leaves the two entries that contain it');

  await clipboard.keyboard.press('ArrowDown');
  await clipboard.keyboard.press('F4');
  await clipboard.waitForSelector('.detail.revealed .full-text', { timeout: TIMEOUT });
  const detail = await clipboard.$eval('.detail .full-text', (e) => e.textContent);
  expect(detail === COPIES[0], `detail: ${detail}`);
  ok('ArrowDown focuses the second entry and F4 shows its whole text in the detail pane');
  await shoot(clipboard, 'clipboard-detail.png');
  await clipboard.keyboard.press('Escape');
  await clipboard.waitForSelector('.detail', { state: 'detached', timeout: TIMEOUT });

  await clipboard.keyboard.press('Enter');
  const state = await until('the paste', async () => {
    const now = await control.request('state');
    return now.sent.some((s) => s.key === KEY_V && !s.up) ? now : null;
  });
  expect(state.clipboard === COPIES[0], `the clipboard holds ${JSON.stringify(state.clipboard)}`);
  const typed = state.sent.map((s) => `${s.key}${s.up ? '↑' : '↓'}@${s.foreground}`);
  const expected = [`${KEY_CONTROL}↓`, `${KEY_V}↓`, `${KEY_V}↑`, `${KEY_CONTROL}↑`].map((k) => `${k}@${target}`);
  expect(JSON.stringify(typed) === JSON.stringify(expected), `typed ${JSON.stringify(typed)}`);
  await clipboard.waitForSelector('.panel.opened', { state: 'detached', timeout: TIMEOUT });
  ok(`Enter puts "${COPIES[0]}" on the clipboard, types Ctrl+V into the window in front and closes the window`);
  return 0;
}

const program = await startProgram({ binary, timeout: TIMEOUT, automation: true });
let status = 1;
try {
  status = await run(program);
} catch (error) {
  status = 1;
  console.error(`clipboard e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  console.error(program.output?.() ?? '');
} finally {
  await program.stop();
}
process.exit(status);
