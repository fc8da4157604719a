// End-to-end check of the search window on the real program from a fresh data root: a page is
// stored through the main window, the main window opens the search window, a word of that page
// typed into the query finds it with its summary, and a click hands it to the main window,
// which answers and closes the search window. Until the island's own search hand-off lands, a
// small listener in the main page answers the relay as that hand-off will. A screenshot of the
// search window goes to the output folder.
//   node e2e/search.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { existsSync, mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { checks, Failure } from './checks.mjs';

const SKIP = 77;
let programModule;
try {
  programModule = await import('./program.mjs');
  await import('playwright-core');
} catch (error) {
  console.log(`search e2e: skipped: ${error.message}`);
  process.exit(SKIP);
}
const { startProgram, missingPrerequisite, waitForPage, defaultBinary, invokeInPage } = programModule;

const binary = process.argv[2] || defaultBinary();
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));
if (!existsSync(binary)) {
  console.error(`search e2e: FAIL: no program at ${binary} (build it first)`);
  process.exit(1);
}
const missing = missingPrerequisite(binary);
if (missing) {
  console.log(`search e2e: skipped: ${missing}`);
  process.exit(SKIP);
}

const TIMEOUT = 20000;
const { expect, ok, until } = checks('search e2e', TIMEOUT);

const PAGE = {
  pageId: 'seeded-zebra',
  schemaVersion: 1,
  revision: 1,
  title: '动物园笔记',
  document: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: '今天看见 zebra 在草地上吃草' }] }] },
};

// The main page's side of the relay: every request is answered at once; an opened page closes
// the search window with the focus back, as the island's hand-off does.
async function answerRelay(main) {
  await main.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
    const fw = await import(link.href);
    window.relayed = [];
    await fw.listen('search-request', async ({ payload }) => {
      window.relayed.push(payload);
      if (payload.action.type === 'navigate') await fw.invoke('search_close', { reset: false, focus: true, expected: null });
      await fw.invoke('search_resolve', { id: payload.id, outcome: { error: null } });
    });
  });
}

async function run(program) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page');
  await main.waitForSelector('main.island', { timeout: TIMEOUT });
  const saved = await invokeInPage(main, 'storage_save', { requestId: 'seed', page: PAGE });
  expect(!saved.error, `storage_save failed: ${saved.error}`);
  await answerRelay(main);

  // The island lays itself out on its first frames; until then the window has no entry to stand by.
  await until('search_open', async () => {
    const opened = await invokeInPage(main, 'search_open', { anchor: { x: 400, y: 8, width: 28, height: 28 }, archive: null });
    if (opened.error && opened.error !== '便笺尚未就绪') throw new Failure(`search_open failed: ${opened.error}`);
    return !opened.error;
  });
  const search = await waitForPage(browser, 'search', TIMEOUT);
  expect(search, 'search_open opened no search page');
  await search.waitForSelector('.dialog input[aria-label="搜索标题、正文或文件名"]', { timeout: TIMEOUT });
  ok('the main window opens the search window, which shows its panel once ready');

  await search.fill('input[aria-label="搜索标题、正文或文件名"]', 'zebra');
  const row = await search.waitForSelector('.row[data-page="seeded-zebra"]', { timeout: TIMEOUT });
  const [title, summary] = await row.$$eval('.name, .summary', (all) => all.map((e) => e.textContent.trim()));
  expect(title === PAGE.title, `result title: ${title}`);
  expect(summary?.includes('zebra'), `result summary: ${summary}`);
  ok(`typing "zebra" finds the stored page with its summary: ${summary}`);

  await row.hover();
  await search.mouse.move(5, 5);
  await row.hover({ position: { x: 20, y: 20 } });
  await search.waitForSelector('.preview .readonly', { timeout: TIMEOUT }).catch(() => null);
  mkdirSync(shots, { recursive: true });
  const shot = join(shots, 'search-window.png');
  await search.screenshot({ path: shot, timeout: 15000 }).then(
    () => ok(`screenshot ${shot}`),
    (error) => console.log(`search e2e: no screenshot: ${error.message.split('\n')[0]}`),
  );

  await row.click();
  await search.waitForSelector('.dialog', { state: 'detached', timeout: TIMEOUT });
  const relayed = await main.evaluate(() => window.relayed);
  const navigate = relayed.find((r) => r.action.type === 'navigate');
  expect(navigate, `no navigate request among ${JSON.stringify(relayed)}`);
  expect(navigate.action.id === PAGE.pageId && navigate.action.query === 'zebra', `navigate: ${JSON.stringify(navigate)}`);
  expect(relayed.every((r, i) => r.id === i + 1), `request ids: ${relayed.map((r) => r.id)}`);
  ok(`a click hands the page to the main window (request ${navigate.id}) and the search window closes`);
}

const program = await startProgram({ binary, timeout: TIMEOUT });
let failed = false;
try {
  await run(program);
} catch (error) {
  failed = true;
  console.error(`search e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  console.error(program.output?.() ?? '');
} finally {
  await program.stop();
}
process.exit(failed ? 1 : 0);
