// End-to-end check of the search window on the real program from a fresh data root: a page is
// stored by a first run, the island's search button opens the search window, a word of that
// page typed into the query finds it with its summary, and a click hands it to the island, which
// shows it and closes the search window. A screenshot of the search window goes to the
// output folder.
//   node e2e/search.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { checks, Failure } from './checks.mjs';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('search e2e');
const { startProgram, waitForPage, invokeInPage, openEditor } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));

const TIMEOUT = 20000;
const { expect, ok, until } = checks('search e2e', TIMEOUT);

const PAGE = {
  pageId: 'seeded-zebra',
  schemaVersion: 1,
  revision: 1,
  title: '动物园笔记',
  document: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: '今天看见 zebra 在草地上吃草' }] }] },
};

// The page is stored by a first run, so that the island's page list holds it from the start.
async function seed() {
  const program = await startProgram({ binary, timeout: TIMEOUT });
  try {
    const browser = await program.attach();
    const main = await waitForPage(browser, 'main', TIMEOUT);
    expect(main, 'no main page');
    await main.waitForSelector('main.island', { timeout: TIMEOUT });
    const saved = await invokeInPage(main, 'storage_save', { requestId: 'seed', page: PAGE });
    expect(!saved.error, `storage_save failed: ${saved.error}`);
  } finally {
    await program.stop({ keepFolder: true });
  }
  return program.folder;
}

async function run(program) {
  const main = await openEditor(program, TIMEOUT);
  expect(main, 'no main page');
  await main.click('[aria-label="搜索便笺"]');
  const search = await waitForPage(program.browser, 'search', TIMEOUT);
  expect(search, 'the island opened no search page');
  await search.waitForSelector('.dialog input[aria-label="搜索标题、正文或文件名"]', { timeout: TIMEOUT });
  ok("the island's search button opens the search window, which shows its panel once ready");

  await search.fill('input[aria-label="搜索标题、正文或文件名"]', 'zebra');
  // The recent pages listed on opening hold the page too: wait for the answer to the query.
  await until('the results of "zebra"', () =>
    search.evaluate(() => {
      const rows = [...document.querySelectorAll('.row')];
      return document.querySelector('.list')?.getAttribute('aria-busy') === 'false' && rows.length === 1 && rows[0].dataset.page === 'seeded-zebra';
    }),
  );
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
  await until('the found page in the island', () =>
    main.evaluate(() => document.querySelector('.note-editor')?.textContent?.includes('zebra') ?? false),
  );
  ok('a click hands the page to the island, which shows it, and the search window closes');
}

let program = null;
let failed = false;
try {
  program = await startProgram({ binary, timeout: TIMEOUT, folder: await seed() });
  await run(program);
} catch (error) {
  failed = true;
  console.error(`search e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  console.error(program?.output?.() ?? '');
} finally {
  await program?.stop();
}
process.exit(failed ? 1 : 0);
