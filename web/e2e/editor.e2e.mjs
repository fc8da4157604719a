// End-to-end check of the note editor on the real program in headless Chromium: keys typed into
// the main window's editor (text, a heading, a list, task items) and a pasted picture are saved
// through `storage_save`; the program exits through the main page's own exit path, starts again
// on the same data root, and the page reads back identical, in storage and in the editor.
//   node e2e/editor.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure (a missing program too), 77 when the browser or
// playwright-core is missing.
import { isDeepStrictEqual } from 'node:util';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { watchCalls } from './watch-calls.mjs';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('editor e2e');
const { startProgram, openEditor, invokeInPage: pageInvoke } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));

const TIMEOUT = 20000;
class Failure extends Error {}
function expect(condition, message) {
  if (!condition) throw new Failure(message);
}
function expectEqual(actual, expected, what) {
  expect(isDeepStrictEqual(actual, expected), `${what}:\n${JSON.stringify(actual)}\nexpected\n${JSON.stringify(expected)}`);
}
const ok = (text) => console.log(`editor e2e: ok: ${text}`);

// The editor's document as the page store receives it.
const editorDocument = (page) => page.evaluate(() => document.querySelector('.note-editor').editor.getJSON());

async function openMain(program) {
  const main = await openEditor(program, TIMEOUT);
  expect(main, 'no main page');
  return main;
}

// Saves answered by the program, in order: the page sent and the receipt.
async function recordSaves(page) {
  const saves = [];
  await watchCalls(page, 'storage_save', (save) => saves.push(save));
  return saves;
}

async function settled(page) {
  await page.waitForFunction(
    () => {
      const footer = document.querySelector('.save-status');
      return footer && footer.dataset.dirty === '0' && footer.dataset.saving === 'false';
    },
    null,
    { timeout: TIMEOUT },
  );
}

// A picture on the clipboard, pasted as the system hands it to the page: a paste event whose
// data holds one PNG file.
async function pastePicture(page) {
  await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 180;
    const context = canvas.getContext('2d');
    const gradient = context.createLinearGradient(0, 0, 320, 180);
    gradient.addColorStop(0, '#4f7cff');
    gradient.addColorStop(1, '#ffb44f');
    context.fillStyle = gradient;
    context.fillRect(0, 0, 320, 180);
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'pasted.png', { type: 'image/png' }));
    const target = document.querySelector('.note-editor');
    target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
}

// A picture of the page for a person to look at; it checks nothing, so a web view that is slow
// to hand out frames (the island's native frames drive it) only gets a line in the log.
async function screenshot(page, path) {
  await page.screenshot({ path, timeout: 15000 }).catch((error) => console.log(`editor e2e: no screenshot ${path}: ${error.message.split('\n')[0]}`));
}

const typeLine = async (page, text) => {
  await page.keyboard.type(text, { delay: 5 });
  await page.keyboard.press('Enter');
};

async function firstRun(program) {
  const main = await openMain(program);
  const saves = await recordSaves(main);
  // A press in the page's empty body, below the new page's only line, puts the caret in the
  // editor: everything below is typed after it.
  const body = await main.locator('.editor-scroll').boundingBox();
  const line = await main.locator('.note-editor > *').first().boundingBox();
  expect(body.y + body.height - 8 > line.y + line.height, 'the page shows no empty body below its line');
  await main.mouse.click(body.x + body.width / 2, body.y + body.height - 8);
  const focused = await main.evaluate(() => document.activeElement?.className ?? '');
  expect(focused.includes('note-editor'), `the press below the line left the focus on "${focused}"`);
  ok('a press below the last line put the caret in the editor');
  // Markdown-like shortcuts are typed as keys too: "## " heading, "- " list, "[ ] " task.
  await typeLine(main, 'Quillet 便笺：first line, 中英混排。');
  await typeLine(main, '## Heading two');
  await typeLine(main, '- bullet one');
  await typeLine(main, 'bullet two');
  await main.keyboard.press('Enter'); // leaves the list
  await typeLine(main, '[ ] task open');
  await typeLine(main, 'task done');
  await main.keyboard.press('Enter'); // leaves the task list
  await main.keyboard.type('before the picture', { delay: 5 });
  await main.keyboard.press('Enter');
  await main.click('ul[data-type="taskList"] > li:nth-child(2) input[type="checkbox"]');
  // Colours come from the format toolbar, which is not built yet: set through the editor. One
  // in the functional notation the web view gives, one that names a custom property.
  await main.evaluate(() => {
    const editor = document.querySelector('.note-editor').editor;
    const at = (word) => {
      let found = null;
      editor.state.doc.descendants((node, pos) => {
        if (found === null && node.isText && node.text.includes(word)) found = pos + node.text.indexOf(word);
      });
      return { from: found, to: found + word.length };
    };
    editor.chain().setTextSelection(at('Heading')).setColor('rgb(168, 199, 250)').run();
    editor.chain().setTextSelection(at('bullet two')).setColor('var(--accent)').run();
  });
  await main.click('.note-editor > p:last-child');
  await pastePicture(main);
  await main.waitForFunction(() => document.querySelector('.note-editor img')?.naturalWidth > 0, null, { timeout: TIMEOUT });
  await settled(main);

  const held = await editorDocument(main);
  const types = held.content.map((n) => n.type);
  for (const type of ['paragraph', 'heading', 'bulletList', 'taskList', 'image']) expect(types.includes(type), `no ${type} in ${types}`);
  const image = held.content.find((n) => n.type === 'image');
  expect(/^[0-9a-f]{64}$/.test(image.attrs.assetId), `the pasted picture has no asset id: ${JSON.stringify(image.attrs)}`);
  const tasks = held.content.find((n) => n.type === 'taskList').content.map((n) => n.attrs.checked);
  expectEqual(tasks, [false, true], 'task states');
  ok(`typed ${types.join(', ')}`);

  expect(saves.length > 0, 'no storage_save call');
  for (const save of saves) expect(save.status === 200, `storage_save answered ${save.status}: ${save.answer}`);
  const last = saves[saves.length - 1];
  const receipt = JSON.parse(last.answer);
  expectEqual(receipt, { requestId: last.sent.requestId, pageId: last.sent.page.pageId, revision: last.sent.page.revision }, 'receipt');
  expect(/^save-\d+-[-0-9a-f]+-\d+$/.test(last.sent.requestId), `request id ${last.sent.requestId}`);
  // What was saved is the editor's document less image sources, its colours in hexadecimal
  // (painted by the web view) and without the colour it cannot paint.
  const stored = JSON.stringify(held)
    .replace('{"type":"textStyle","attrs":{"color":"rgb(168, 199, 250)"}}', '{"type":"textStyle","attrs":{"color":"#a8c7fa"}}')
    .replace(',"marks":[{"type":"textStyle","attrs":{"color":"var(--accent)"}}]', '');
  const withoutSources = JSON.parse(stored);
  for (const node of withoutSources.content) if (node.type === 'image') delete node.attrs.src;
  expect(stored.includes('#a8c7fa') && !stored.includes('var(--accent)'), `colours as held: ${JSON.stringify(held)}`);
  expectEqual(last.sent.page.document, withoutSources, 'saved document');
  ok(`${saves.length} saves through storage_save, the last one ${last.sent.requestId}`);

  mkdirSync(shots, { recursive: true });
  await screenshot(main, join(shots, 'editor-typed.png'));

  // The main page's exit: closing the window asks it to save, then it ends the program.
  const closing = await pageInvoke(main, 'close_window').catch((error) => ({ closed: String(error) }));
  expect(!closing.error, `close_window: ${closing.error}`);
  const status = await program.wait(15000);
  expectEqual(status, 0, 'exit status after closing the main window');
  ok('closing the main window saved and ended the program with status 0');
  return { pageId: last.sent.page.pageId, saved: last.sent.page };
}

async function secondRun(program, { pageId, saved }) {
  const main = await openMain(program);
  const read = await pageInvoke(main, 'storage_page', { id: pageId });
  expect(!read.error, `storage_page: ${read.error}`);
  expectEqual(read.answer.document, saved.document, 'stored document after the restart');
  expectEqual(read.answer.revision, saved.revision, 'stored revision after the restart');
  await main.waitForFunction(() => document.querySelector('.note-editor img')?.naturalWidth > 0, null, { timeout: TIMEOUT });
  const shown = await editorDocument(main);
  for (const node of shown.content) if (node.type === 'image') delete node.attrs.src;
  expectEqual(shown, saved.document, 'editor document after the restart');
  const text = await main.evaluate(() => document.querySelector('.note-editor').innerText);
  for (const part of ['Quillet 便笺：first line, 中英混排。', 'Heading two', 'bullet two', 'task done', 'before the picture']) {
    expect(text.includes(part), `"${part}" not shown after the restart`);
  }
  await screenshot(main, join(shots, 'editor-reopened.png'));
  ok(`after the restart the page reads back identical (revision ${saved.revision}), picture shown`);
}

let code = 0;
let program = null;
try {
  program = await startProgram({ binary });
  const first = await firstRun(program);
  await program.stop({ keepFolder: true });
  program = await startProgram({ binary, folder: program.folder });
  await secondRun(program, first);
  console.log(`editor e2e: screenshots in ${shots}`);
} catch (error) {
  code = 1;
  console.error(`editor e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  if (program) console.error(program.output());
} finally {
  if (program) await program.stop();
}
process.exit(code);
