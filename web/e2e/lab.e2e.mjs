// End-to-end check of the lab shell: the real `quillet --lab-shell` shows the sample page in its
// main window; typing, "模拟保存并收起" and "继续编辑" run the sample protocol against the host's
// save substitute; the notes storage refuses with its lab text; a reload gets the saved sample
// back; the settings lab window opens and closes. A screenshot goes to the output.
//   node e2e/lab.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('lab e2e');
const { startProgram, waitForPage, waitForNoPage, invokeInPage } = driver;
const shots = process.argv[3] || join(tmpdir(), 'quillet-lab-e2e');

const TIMEOUT = 20000;
class Failure extends Error {}
const expect = (condition, message) => {
  if (!condition) throw new Failure(message);
};
const ok = (text) => console.log(`lab e2e: ok: ${text}`);
const status = (page) => page.textContent('.save-status');

async function run(program) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page');
  await main.setViewportSize({ width: 600, height: 720 });
  await main.waitForSelector('[aria-label="样例便笺"]', { timeout: TIMEOUT });
  expect((await status(main)) === '尚未模拟保存', `first status: ${await status(main)}`);
  ok('the main window shows the sample page, not yet saved');

  await main.fill('[aria-label="页面标题"]', 'Lab title');
  await main.click('[aria-label="便笺正文"]');
  await main.keyboard.press('End');
  await main.keyboard.type(' typed in the lab.', { delay: 5 });
  const revision = Number(await main.textContent('dd:nth-of-type(2)'));
  await main.click('[aria-label="模拟保存并收起"]');
  await main.waitForSelector('[aria-label="已收起的样例"]', { timeout: TIMEOUT });
  expect((await status(main)) === '模拟保存已确认', `status after collapse: ${await status(main)}`);
  mkdirSync(shots, { recursive: true });
  const shot = join(shots, 'lab-collapsed.png');
  await main.screenshot({ path: shot, timeout: 15000 }).then(
    () => ok(`screenshot ${shot}`),
    (error) => console.log(`lab e2e: no screenshot: ${error.message.split('\n')[0]}`),
  );
  ok(`typing and "模拟保存并收起" collapse the sample once the host confirms revision ${revision}`);

  await main.click('text=继续编辑');
  await main.waitForSelector('[aria-label="样例便笺"]', { timeout: TIMEOUT });
  expect((await main.inputValue('[aria-label="页面标题"]')) === 'Lab title', 'title after expanding');
  ok('"继续编辑" expands it again with the text kept');

  const stored = await invokeInPage(main, 'storage_index');
  expect(stored.error === '请使用保存原型入口', `storage in the lab shell: ${JSON.stringify(stored)}`);
  ok('the notes storage answers with the lab text');

  await main.reload();
  await main.waitForSelector('[aria-label="样例便笺"]', { timeout: TIMEOUT });
  const text = await main.inputValue('[aria-label="便笺正文"]');
  expect(text.endsWith(' typed in the lab.'), `text after a reload: ${text}`);
  expect((await status(main)) === '模拟保存已确认', `status after a reload: ${await status(main)}`);
  ok('a reloaded page gets the saved sample back through resume_sample');

  await main.click('summary');
  await main.click('text=设置窗口实验');
  const settings = await waitForPage(browser, 'settings', TIMEOUT);
  expect(settings, 'no settings window');
  await main.click('text=设置窗口实验');  // a second click only focuses it
  // The page may go before its answer does.
  const closed = await invokeInPage(settings, 'close_window').catch(() => ({}));
  expect(!closed.error, `close_window: ${closed.error}`);
  expect(await waitForNoPage(browser, 'settings', TIMEOUT), 'the settings lab window stayed open');
  expect(!(await main.$('[role="alert"]')), 'the sample page reports a failure');
  ok('the settings lab window opens from the sample page, is focused again and closes');
}

let code = 0;
let program = null;
try {
  program = await startProgram({ binary, args: ['--lab-shell'] });
  await run(program);
} catch (error) {
  code = 1;
  console.error(`lab e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  if (program) console.error(program.output());
} finally {
  if (program) await program.stop();
}
process.exit(code);
