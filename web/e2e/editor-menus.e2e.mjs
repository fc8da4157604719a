// End-to-end check of the editor's menus on the real program in headless Chromium: the slash
// menu filters and turns a paragraph into a task list; the format toolbar over a selection
// makes text bold and, through its palette, blue; the image picker brings a picture in; the
// block rail's menu converts a block and its grip drags it below the next one; a Ctrl+click on
// a web link asks the program to open it and shows the answer's failure text; a file card shows
// its state and menu, and the file flow reaches the program; a note link is inserted through
// the picker, the linked page is renamed in its own page, and the link shows the new title.
// Every menu is checked for readable text and shot for a person.
//   node e2e/editor-menus.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { lowestContrast } from './contrast.mjs';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('editor menus e2e');
const { startProgram, openEditor, invokeInPage } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));

const TIMEOUT = 20000;
class Failure extends Error {}
function expect(condition, message) {
  if (!condition) throw new Failure(message);
}
const ok = (text) => console.log(`editor menus e2e: ok: ${text}`);

const editorDocument = (page) => page.evaluate(() => document.querySelector('.note-editor').editor.getJSON());
const blockTypes = async (page) => (await editorDocument(page)).content.map((node) => node.type);

async function until(what, check, timeout = TIMEOUT) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Failure(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

// A menu is shown inside the window, its text reads at 4.5:1 or better, and a picture of it
// is left for a person to look at.
async function look(page, selector, name) {
  const box = await page.locator(selector).boundingBox();
  expect(box && box.width > 0 && box.height > 0, `${selector} is not shown`);
  const viewport = page.viewportSize();
  expect(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height, `${selector} lies outside the window: ${JSON.stringify(box)}`);
  const { ratio, text } = await lowestContrast(page, selector);
  expect(ratio >= 4.5, `${name}: "${text}" has a contrast ratio of ${ratio.toFixed(2)}, below 4.5`);
  await shoot(page, name);
  return Number.isFinite(ratio) ? ratio.toFixed(1) : 'no text';
}

// A picture of the page for a person to look at; it checks nothing. Taken over the DevTools
// protocol, either way within 5 s: a capture can wait for ever for a frame of this page.
async function shoot(page, name) {
  try {
    const session = await page.context().newCDPSession(page);
    const capture = (beyond) =>
      Promise.race([
        session.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: beyond }),
        new Promise((_, fail) => setTimeout(() => fail(new Error('no frame within 5 s')), 5000)),
      ]);
    const { data } = await capture(true).catch(() => capture(false));
    writeFileSync(join(shots, `menus-${name}.png`), Buffer.from(data, 'base64'));
    await session.detach();
  } catch (error) {
    console.log(`editor menus e2e: no screenshot ${name}: ${error.message.split('\n')[0]}`);
  }
}

async function openMain(program) {
  const main = await openEditor(program, TIMEOUT);
  expect(main, 'no main page');
  return main;
}

async function setTitle(page, title) {
  await page.fill('[aria-label="便笺标题"]', title);
}

// The slash menu: "/dai" leaves only the task item, Enter makes the paragraph a task list.
async function slashMenu(main) {
  await main.click('.note-editor');
  await main.keyboard.type('/', { delay: 5 });
  await main.waitForSelector('.slash-menu[aria-label="插入内容"]', { timeout: TIMEOUT });
  const all = await main.$$eval('.slash-menu [role="menuitem"]', (items) => items.length);
  expect(all === 10, `the slash menu offers ${all} items`);
  ok(`slash menu: ${await look(main, '.slash-menu', 'slash')}:1`);
  await main.keyboard.type('dai', { delay: 5 });
  const items = await main.$$eval('.slash-menu [role="menuitem"]', (all) => all.map((item) => item.getAttribute('aria-label')));
  expect(items.length === 1 && items[0] === '待办', `"/dai" offers ${items}`);
  await main.keyboard.press('Enter');
  await until('the task list', async () => (await blockTypes(main))[0] === 'taskList');
  await main.keyboard.type('task from the menu', { delay: 5 });
  await main.keyboard.press('Enter');
  await main.keyboard.press('Enter');
  ok('"/dai" and Enter made a task list');
}

// The format toolbar over a selected word: bold, then blue from the palette.
async function formatToolbar(main) {
  await main.keyboard.type('plain words here', { delay: 5 });
  await main.keyboard.down('Shift');
  for (let i = 0; i < 'here'.length; i += 1) await main.keyboard.press('ArrowLeft');
  await main.keyboard.up('Shift');
  await main.waitForSelector('.format-bubble[role="toolbar"]', { state: 'visible', timeout: TIMEOUT });
  ok(`format toolbar: ${await look(main, '.format-bubble', 'toolbar')}:1`);
  await main.click('.format-bubble [aria-label="加粗"]');
  await until('the bold button pressed', async () => (await main.getAttribute('.format-bubble [aria-label="加粗"]', 'aria-pressed')) === 'true');
  await main.click('.format-bubble [aria-label="文字颜色"]');
  await main.waitForSelector('.colour-palette[aria-label="选择文字颜色"]', { timeout: TIMEOUT });
  ok(`colour palette: ${await look(main, '.format-bubble', 'palette')}:1`);
  await main.click('.colour-palette [aria-label="蓝色"]');
  const document = await editorDocument(main);
  const text = JSON.stringify(document);
  expect(text.includes('{"type":"bold"}') && text.includes('"color":"#a8c7fa"'), `marks after the toolbar: ${text}`);
  ok('the toolbar made the word bold and blue');
}

// The block rail of the first block: its menu converts the task list into a heading.
async function blockRail(main) {
  const first = await main.locator('.note-editor > *').first().boundingBox();
  await main.mouse.move(first.x + 20, first.y + first.height / 2);
  await main.waitForSelector('.block-rail:not([hidden])', { timeout: TIMEOUT });
  const rail = await main.locator('.block-rail').boundingBox();
  expect(rail.x + rail.width <= first.x + 1 && Math.abs(rail.y + rail.height / 2 - (first.y + Math.min(first.height, 24) / 2)) < 16, `rail at ${JSON.stringify(rail)} for the block at ${JSON.stringify(first)}`);
  await main.click('.block-rail .block-drag');
  await main.waitForSelector('.block-menu[aria-label="内容块操作"]', { timeout: TIMEOUT });
  ok(`block menu: ${await look(main, '.block-menu', 'block-menu')}:1`);
  await main.click('.block-menu [aria-label="正文小标题"]');
  await until('the heading', async () => (await blockTypes(main))[0] === 'heading');
  ok('the block menu turned the task list into a heading');

  // Dragging the grip moves the whole block: dropped at the end of the paragraph after it, the
  // heading goes below that paragraph.
  const heading = await main.locator('.note-editor > h2').boundingBox();
  await main.mouse.move(heading.x + 20, heading.y + heading.height / 2);
  await main.waitForSelector('.block-rail:not([hidden])', { timeout: TIMEOUT });
  const grip = await main.locator('.block-rail .block-drag').boundingBox();
  const below = await main.locator('.note-editor > p').first().boundingBox();
  await main.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
  await main.mouse.down();
  await main.mouse.move(grip.x + 30, grip.y + 10, { steps: 5 });
  await main.mouse.move(below.x + below.width - 2, below.y + below.height / 2, { steps: 10 });
  await main.mouse.up();
  await until('the moved heading', async () => (await blockTypes(main)).indexOf('heading') === 1).catch(async (error) => {
    throw new Failure(`${error.message}: the blocks are ${await blockTypes(main)}`);
  });
  ok('dragging the grip moved the heading below the next block');
}

// A Ctrl+click on a web link asks the program to open it; until the program can, the failure
// text shows.
async function webLink(main) {
  await main.click('.note-editor > p:last-child');
  await main.keyboard.press('End');
  await main.keyboard.press('Enter');
  await main.keyboard.type('https://example.com/page ', { delay: 5 });
  await main.waitForSelector('.note-editor a[href="https://example.com/page"]', { timeout: TIMEOUT });
  await main.click('.note-editor a[href="https://example.com/page"]', { modifiers: ['Control'] });
  await main.waitForSelector('.editor-link-error', { timeout: TIMEOUT });
  const shown = await main.textContent('.editor-link-error');
  expect(shown === '无法打开默认浏览器，请检查系统默认应用', `after Ctrl+click: "${shown}"`);
  const pages = (await main.context().pages()).length;
  expect(pages >= 1, 'no page');
  ok(`Ctrl+click on a link: "${shown}"`);
}

// "/tupian" and Enter open the image picker; the chosen picture is stored and shown in place
// of the slash text.
async function imagePicker(main) {
  const png = await main.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 240;
    canvas.height = 120;
    const context = canvas.getContext('2d');
    context.fillStyle = '#4f7cff';
    context.fillRect(0, 0, 240, 120);
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return btoa(String.fromCharCode(...bytes));
  });
  const path = join(shots, 'picked.png');
  writeFileSync(path, Buffer.from(png, 'base64'));
  await main.click('.note-editor > p:last-child');
  await main.keyboard.press('End');
  await main.keyboard.press('Enter');
  // Asked for early: the browser's dialog reaches the test only once that is set up.
  const chooserShown = main.waitForEvent('filechooser', { timeout: TIMEOUT });
  await main.keyboard.type('/tupian', { delay: 5 });
  await main.waitForSelector('.slash-menu [aria-label="图片"]', { timeout: TIMEOUT });
  await main.keyboard.press('Enter');
  const chooser = await chooserShown;
  expect(chooser.isMultiple(), 'the image picker does not take several pictures');
  await chooser.setFiles(path);
  await main.waitForFunction(() => document.querySelector('.note-editor img')?.naturalWidth > 0, null, { timeout: TIMEOUT });
  const document = await editorDocument(main);
  const image = document.content.find((node) => node.type === 'image');
  expect(/^[0-9a-f]{64}$/.test(image?.attrs.assetId) && image.attrs.alt === 'picked.png', `the picked image: ${JSON.stringify(image)}`);
  expect(!JSON.stringify(document).includes('/tupian'), 'the slash text stayed');
  ok(`the image picker stored and showed picked.png (${image.attrs.width} × ${image.attrs.height})`);
}

// A file card whose reference the program does not know shows as unavailable, and its menu's
// open shows the program's answer in the status line; the slash menu's file flow asks the
// program's file dialog.
async function fileCard(main) {
  await main.evaluate(() => {
    const editor = document.querySelector('.note-editor').editor;
    editor.chain().focus('end').insertContent({ type: 'file', attrs: { refId: 'a'.repeat(64) } }).run();
  });
  await main.waitForSelector('.file-card[data-unavailable="true"]', { timeout: TIMEOUT });
  const card = await main.$eval('.file-card', (element) => [element.querySelector('.file-name').textContent, element.querySelector('.file-type').textContent]);
  expect(card[0] === '文件' && card[1] === '文件不可用', `the card shows ${card}`);
  await main.click('.file-card .file-more');
  await main.waitForSelector('.file-menu[role="menu"]', { timeout: TIMEOUT });
  const items = await main.$$eval('.file-menu [role="menuitem"]', (all) => all.map((item) => item.textContent));
  expect(items.join() === '打开,在文件夹中显示,复制文件,重新关联,移除', `the file menu offers ${items}`);
  ok(`file menu: ${await look(main, '.file-menu', 'file-menu')}:1`);
  await main.click('.file-menu [role="menuitem"] >> text=打开');
  const status = () => main.evaluate(() => document.querySelector('.image-import-status').textContent.trim());
  // The program's own answer for this reference, asked directly.
  const direct = await invokeInPage(main, 'files_action', { ids: ['a'.repeat(64)], action: 'open' });
  const expected = direct.error ?? direct.answer ?? '';
  expect(expected !== '', `files_action answered nothing: ${JSON.stringify(direct)}`);
  await until('the answer of the open', async () => (await status()) === expected).catch(async (error) => {
    throw new Failure(`${error.message}: the status line shows "${await status()}"`);
  });
  // The card goes again (storage keeps no page that names a file it does not know).
  await main.click('.file-card .file-more');
  await main.click('.file-menu [role="menuitem"] >> text=移除');
  await until('the card removed', async () => (await main.$('.file-card')) === null);
  await main.click('.note-editor > p:last-child');
  await main.keyboard.press('End');
  await main.keyboard.press('Enter');
  await main.keyboard.type('/wenjian', { delay: 5 });
  await main.waitForSelector('.slash-menu [aria-label="文件"]', { timeout: TIMEOUT });
  await main.keyboard.press('Enter');
  // Without a person at the dialog the program answers with its failure (or nothing chosen):
  // nothing is inserted, and the status line says so.
  const chosen = await invokeInPage(main, 'files_choose', { referenceOnly: false });
  const flow = chosen.error ? `未插入内容：${chosen.error}` : '';
  await until('the file flow', async () => (await status()) === flow).catch(async (error) => {
    throw new Failure(`${error.message}: the status line shows "${await status()}"`);
  });
  expect((await main.evaluate(() => document.querySelector('.note-editor').editor.state.doc.textContent)).includes('/wenjian'), 'the file flow changed the page');
  await main.keyboard.press('Backspace');
  for (let i = 0; i < '/wenjian'.length; i += 1) await main.keyboard.press('Backspace');
  ok(`the file card shows the reference unavailable, its menu's open shows "${expected}", the file flow "${flow}"`);
}

// A text file dropped on the page as the desktop would drop it (the browser's own drag with the
// file's path): the page hands the file object to the program, whose intake answers with a card
// for a file it knows.
async function droppedFile(main) {
  const path = join(shots, 'dropped notes.txt');
  writeFileSync(path, 'dropped from the desktop\n');
  const box = await (await main.$('.editor-scroll')).boundingBox();
  const session = await main.context().newCDPSession(main);
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.send('Input.dispatchDragEvent', {
      type,
      x: box.x + box.width / 2,
      y: box.y + Math.min(40, box.height / 2),
      data: { items: [], files: [path], dragOperationsMask: 1 },
    });
  }
  await session.detach();
  const name = () => main.evaluate(() => document.querySelector('.file-card .file-name')?.textContent ?? '');
  await until('the dropped file\'s card', async () => (await name()) === 'dropped notes.txt').catch(async (error) => {
    throw new Failure(`${error.message}: the card shows "${await name()}"`);
  });
  await main.waitForSelector('.file-card[data-unavailable="false"]', { timeout: TIMEOUT });
  const node = (await editorDocument(main)).content.find((n) => n.type === 'file');
  expect(/^[0-9a-f]{64}$/.test(node?.attrs.refId ?? ''), `the dropped file's node: ${JSON.stringify(node)}`);
  const info = await invokeInPage(main, 'files_info', { ids: [node.attrs.refId] });
  expect(JSON.stringify(info.answer ?? info.error).includes(path), `files_info answered ${JSON.stringify(info)}`);
  await main.click('.file-card .file-more');
  await main.click('.file-menu [role="menuitem"] >> text=移除');
  await until('the card removed', async () => (await main.$('.file-card')) === null);
  ok('a text file dropped on the page became a card of the program\'s file reference for its path');
}

// A note link through the picker to the first page; renaming that page shows in the link.
async function noteLink(main) {
  await main.click('.pager .dot >> nth=0');
  await setTitle(main, 'Alpha page');
  await main.click('.pager .add');
  await until('the second page', async () => (await main.$$('.pager .dot')).length === 2);
  await setTitle(main, 'Beta page');
  await main.click('.note-editor');
  await main.keyboard.type('/link', { delay: 5 });
  await main.waitForSelector('.slash-menu [aria-label="链接到便笺"]', { timeout: TIMEOUT });
  await main.keyboard.press('Enter');
  await main.waitForSelector('.note-link-picker[role="dialog"]', { timeout: TIMEOUT });
  await main.keyboard.type('Alpha', { delay: 5 });
  await main.waitForSelector('.note-link-picker [role="option"]', { timeout: TIMEOUT });
  ok(`note-link picker: ${await look(main, '.note-link-picker', 'picker')}:1`);
  const options = await main.$$eval('.note-link-picker [role="option"] strong', (all) => all.map((o) => o.textContent));
  expect(options.includes('Alpha page'), `the picker offers ${JSON.stringify(options)}`);
  await main.keyboard.press('Enter');
  await main.waitForSelector('.note-editor button.note-link', { timeout: TIMEOUT });
  await until('the link title', async () => (await main.textContent('.note-editor button.note-link span')) === 'Alpha page');
  ok('the picker inserted a link that names "Alpha page"');

  await main.click('.pager .dot >> nth=0');
  await until('the first page', async () => (await main.inputValue('[aria-label="便笺标题"]')) === 'Alpha page');
  await setTitle(main, 'Alpha renamed');
  await main.click('.pager .dot >> nth=1');
  await until('the second page', async () => (await main.inputValue('[aria-label="便笺标题"]')) === 'Beta page');
  await until('the new title in the link', async () => (await main.textContent('.note-editor button.note-link span')) === 'Alpha renamed');
  await shoot(main, 'renamed-link');
  ok('after renaming the first page the link shows "Alpha renamed"');
}

let code = 0;
let program = null;
try {
  mkdirSync(shots, { recursive: true });
  program = await startProgram({ binary });
  const main = await openMain(program);
  await slashMenu(main);
  await formatToolbar(main);
  await imagePicker(main);
  await blockRail(main);
  await webLink(main);
  await fileCard(main);
  await droppedFile(main);
  await noteLink(main);
  console.log(`editor menus e2e: screenshots in ${shots}`);
} catch (error) {
  code = 1;
  console.error(`editor menus e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  if (program) console.error(program.output());
} finally {
  if (program) await program.stop();
}
process.exit(code);
