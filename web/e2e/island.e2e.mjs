// End-to-end check of the island page on the real program from a fresh data root: the reveal of
// a fresh start, the start-up order (listeners, `system_ready`, the first "ready" motion action),
// a collect of an empty clipboard refused in the notice, a copied text collected into a new page
// and a copied web link raising the link prompt (automation profile), expanding and collapsing
// through `motion_action`, the page list, adding and switching pages, and the exit: the last
// typed edit is saved before `storage_finish_exit` ends the program with status 0, and a second
// start reads it back from quillet.db. A screenshot of the expanded island goes to the output.
//   node e2e/island.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { isDeepStrictEqual } from 'node:util';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('island e2e');
const { startProgram, waitForPage, invokeInPage } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));

const TIMEOUT = 20000;
class Failure extends Error {}
const expect = (condition, message) => {
  if (!condition) throw new Failure(message);
};
const expectEqual = (actual, expected, what) =>
  expect(isDeepStrictEqual(actual, expected), `${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
const ok = (text) => console.log(`island e2e: ok: ${text}`);

// What the page sends over its event socket, in order: "listen <event>" and "call <command>"
// (with the motion action's type).
async function recordTraffic(page) {
  const seen = [];
  const session = await page.context().newCDPSession(page);
  session.on('Network.webSocketFrameSent', ({ response }) => {
    const text = response.payloadData;
    if (response.opcode !== 1) return;
    if (text.startsWith('{"call":')) {
      const split = text.indexOf('\n');
      const { command } = JSON.parse(text.slice(0, split));
      const body = text.slice(split + 1);
      seen.push(command === 'motion_action' ? `call motion_action ${JSON.parse(body).action.type}` : `call ${command}`);
      return;
    }
    try {
      const message = JSON.parse(text);
      if (message.listen) seen.push(`listen ${message.listen.event}`);
    } catch {
      // not a message of the bridge
    }
  });
  await session.send('Network.enable');
  return seen;
}

const expanded = (page) => page.evaluate(() => document.querySelector('main.island')?.dataset.expanded ?? null);
const until = async (what, check) => {
  const deadline = Date.now() + TIMEOUT;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Failure(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const dots = (page) => page.$$eval('.pager .dot', (all) => all.map((dot) => dot.getAttribute('aria-current') === 'page'));

const storedTitles = async (page) => (await invokeInPage(page, 'storage_index')).answer.pages.map((p) => p.title);
// A picture for a person to look at, within 5 s unless told (the toast it may show lasts 8 s).
async function shoot(page, name, timeout = 5000) {
  mkdirSync(shots, { recursive: true });
  await page.bringToFront().catch(() => {});
  await page.screenshot({ path: join(shots, name), timeout }).then(
    () => ok(`screenshot ${join(shots, name)}`),
    (error) => console.log(`island e2e: no screenshot ${name}: ${error.message.split('\n')[0]}`),
  );
}

// Drags the pointer from one element's centre to a point, in small steps past the drag threshold.
async function dragTo(page, from, to) {
  const box = await (await page.$(from)).boundingBox();
  const start = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i += 1) await page.mouse.move(start.x + ((to.x - start.x) * i) / 8, start.y + ((to.y - start.y) * i) / 8);
  return async () => page.mouse.up();
}
const centre = async (page, selector) => {
  const box = await (await page.$(selector)).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
};

// The movements the drag card and the archive tray make, as [class, duration, last keyframe].
const watchFlights = (main) =>
  main.evaluate(() => {
    window.flights = [];
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, options) {
      const kind = ['card', 'tray'].find((name) => this.classList.contains(name));
      if (kind) window.flights.push([kind, options.duration, keyframes.at(-1)]);
      return animate.call(this, keyframes, options);
    };
  });
const flights = (main) => main.evaluate(() => window.flights.filter(([kind, duration]) => !(kind === 'tray' && duration === 190)));
const endingDone = async (main, expected, what) => {
  await until(what, async () => (await main.$('.pager ~ .card')) === null && (await flights(main)).length >= expected.length);
  expectEqual(await flights(main), expected, what);
  await main.evaluate(() => (window.flights = []));
};

// Reorders the two pages by dragging a dot onto the other and back, lists them, archives one by
// dragging it onto the tray and takes the archive back with the toast's undo. The card flies
// home or to the tray at the end of each drag, then the tray fades.
async function organizePages(main) {
  await watchFlights(main);
  let release = await dragTo(main, '.pager .dot >> nth=0', await centre(main, '.pager .dot >> nth=1'));
  await release();
  await until('the reorder', async () => isDeepStrictEqual(await storedTitles(main), ['Second page', 'First page']));
  expectEqual(await dots(main), [false, true], 'the current page moved with its dot');
  const home = await flights(main);
  expect(/scale\(0\.08\)/.test(home[0]?.[2]?.transform ?? ''), `the card flies home: ${JSON.stringify(home)}`);
  await endingDone(main, [['card', 210, home[0][2]], ['tray', 100, { opacity: 0 }]], 'the card to fly home and the tray to fade');
  ok('at the end of a reorder the card flies back to its dot and the tray fades out');
  release = await dragTo(main, '.pager .dot >> nth=1', await centre(main, '.pager .dot >> nth=0'));
  await release();
  await until('the reorder back', async () => isDeepStrictEqual(await storedTitles(main), ['First page', 'Second page']));
  await endingDone(main, [['card', 210, (await flights(main))[0]?.[2]], ['tray', 100, { opacity: 0 }]], 'the second ending');
  ok('dragging a dot onto another reorders the pages through organization_apply');

  await main.click('.pager .dot >> nth=0', { button: 'right' });
  await main.click('[role="menu"] >> text=管理页面');
  await main.waitForSelector('[role="dialog"][aria-label="管理页面"]', { timeout: TIMEOUT });
  await shoot(main, 'island-pager-list.png');
  await main.keyboard.press('Escape');
  await until('the list to close', async () => (await main.$('[role="dialog"]')) === null);
  expectEqual(await expanded(main), 'true', 'Escape closed the list, not the island');

  const from = await centre(main, '.pager .dot >> nth=1');
  await main.mouse.move(from.x, from.y);
  await main.mouse.down();
  await main.mouse.move(from.x, from.y - 10, { steps: 3 });
  const tray = await centre(main, '.tray');
  await main.mouse.move(tray.x, tray.y, { steps: 6 });
  release = async () => main.mouse.up();
  await main.waitForSelector('.tray.over', { timeout: TIMEOUT });
  await shoot(main, 'island-drag-over-tray.png');
  await release();
  await main.waitForSelector('.undo-toast >> text=已归档', { timeout: TIMEOUT });
  await until('the archive', async () => isDeepStrictEqual(await storedTitles(main), ['First page']));
  await shoot(main, 'island-undo-toast.png');
  await main.click('.undo-toast button:has-text("撤销")');
  const archived = await flights(main);
  expect(/scale\(0\.24\)/.test(archived[0]?.[2]?.transform ?? '') && archived[0][2].opacity === 0.6, `the card flies to the tray: ${JSON.stringify(archived)}`);
  await endingDone(main, [['card', 210, archived[0][2]], ['tray', 100, { opacity: 0 }]], 'the card to fly into the tray and the tray to fade');
  ok('a card dropped on the tray flies into it and the tray fades out');
  await until('the undo', async () => isDeepStrictEqual(await storedTitles(main), ['First page', 'Second page']));
  await until('the toast to go', async () => (await main.$('.undo-toast')) === null);
  ok('a dot dragged onto the tray is archived, and the toast\'s undo brings it back');
  await main.click('.pager .dot >> nth=0');
  await until('the first page', async () => isDeepStrictEqual(await dots(main), [true, false]));
}

// A 2 by 2 PNG file.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==';

// Drops a local picture file on the second page's text: the page takes it as an image.
async function dropImage(main) {
  await main.click('.pager .dot >> nth=1');
  await until('the second page', async () => isDeepStrictEqual(await dots(main), [false, true]));
  const phases = await main.evaluate(async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'dot.png', { type: 'image/png' }));
    const target = document.querySelector('.editor-scroll');
    const box = target.getBoundingClientRect();
    const at = { clientX: box.left + 40, clientY: box.top + 20, bubbles: true, cancelable: true, dataTransfer: data };
    const seen = [];
    target.dispatchEvent(new DragEvent('dragenter', at));
    const phase = async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      seen.push(document.querySelector('main.island').dataset.dropPhase);
    };
    target.dispatchEvent(new DragEvent('dragover', at));
    await phase();
    target.dispatchEvent(new DragEvent('drop', at));
    await phase();
    return seen;
  }, PNG);
  expectEqual(phases, ['dragging', 'loading'], 'drop phases');
  await until('the drop session to end', async () => (await main.$eval('main.island', (m) => m.dataset.dropPhase)) === 'idle');
  const message = await main.$eval('.note', (note) => note.querySelector('.drop-message')?.textContent ?? '');
  expectEqual(message, '', 'drop message');
  await main.waitForSelector('.note-editor img', { state: 'attached', timeout: TIMEOUT });
  await until('the drop session to end', async () => (await main.$eval('main.island', (m) => m.dataset.dropPhase)) === 'idle');
  await shoot(main, 'island-drop.png');
  ok('a picture file dropped on the text goes into the page as an image');
  await main.click('.pager .dot >> nth=0');
  await until('the first page again', async () => isDeepStrictEqual(await dots(main), [true, false]));
}

// The tray's collect with nothing on the clipboard: the native side sends
// "system-collect-request", the page asks for the snapshot and shows the refusal as its notice;
// no page is added.
async function collectNothing(main) {
  const before = (await dots(main)).length;
  const asked = await invokeInPage(main, 'system_action', { action: 'collect' });
  expect(!asked.error, `system_action collect: ${asked.error}`);
  await main.waitForSelector('.note .notice >> text=剪贴板', { timeout: TIMEOUT });
  const notice = await main.$eval('.note .notice', (element) => element.textContent);
  expectEqual((await dots(main)).length, before, 'pages after collecting an empty clipboard');
  expect(!(await main.$('.note .error')), 'the refusal is not shown as an error');
  ok(`a collect of an empty clipboard shows "${notice}" and adds no page`);
}

async function firstRun(program) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page');
  // A fresh data root reveals the island once the system entry starts: the native side sends
  // "system-request" and the page carries it out through `system_action`.
  await until('the reveal of a fresh start', async () => (await expanded(main)) === 'true');
  ok('a fresh start reveals the island through "system-request" and system_action');
  // The start-up again, watched from its beginning.
  const traffic = await recordTraffic(main);
  await main.reload();
  // What the page sent before it reloaded is left out: the new page's first listener begins.
  const run = () => traffic.slice(traffic.indexOf('listen agent-request'));
  await until('the first ready', async () => traffic.includes('listen agent-request') && run().includes('call motion_action ready'));
  await until('lifecycle_status', async () => run().includes('call lifecycle_status'));
  const at = (entry) => run().indexOf(entry);
  expect(at('listen agent-request') === 0 && at('listen agent-request') < at('listen island-error'), `listener order: ${run()}`);
  expect(at('listen island-error') < at('call storage_index'), `listeners before the page list: ${run()}`);
  expect(at('call island_layout') < at('call motion_action ready'), `layout before ready: ${run()}`);
  expect(at('call motion_action ready') < at('call system_ready'), `ready before system_ready: ${run()}`);
  expect(at('call system_ready') < at('call lifecycle_status'), `system_ready before lifecycle_status: ${run()}`);
  ok('start-up: listeners, page list, layout, the first "ready", system_ready, lifecycle_status');

  await main.setViewportSize({ width: 720, height: 860 });
  await main.click('[aria-label="收起便笺"]');
  await until('the island to collapse', async () => (await expanded(main)) === 'false');
  await main.click('[aria-label="展开便笺"]');
  await until('the island to expand', async () => (await expanded(main)) === 'true');
  await main.waitForSelector('.note-editor', { timeout: TIMEOUT });
  ok('a click on the collapsed island expands it through motion_action');

  // The page list may still be on its way on a busy machine.
  await until('the page list', async () => (await dots(main)).length > 0);
  expectEqual(await dots(main), [true], 'a fresh data root has one page');
  await main.fill('[aria-label="便笺标题"]', 'First page');
  await main.click('.note-editor');
  await main.keyboard.type('On the first page.', { delay: 5 });
  await main.click('.pager .add');
  await until('the new page', async () => isDeepStrictEqual(await dots(main), [false, true]));
  await main.fill('[aria-label="便笺标题"]', 'Second page');
  await main.click('.note-editor');
  await main.keyboard.type('On the second page.', { delay: 5 });
  await main.click('.pager .dot >> nth=0');
  await until('the switch back', async () => isDeepStrictEqual(await dots(main), [true, false]));
  expectEqual(await main.inputValue('[aria-label="便笺标题"]'), 'First page', 'title after switching back');
  const text = await main.evaluate(() => document.querySelector('.note-editor').innerText.trim());
  expectEqual(text, 'On the first page.', 'text after switching back');
  ok('pages are added and switched, each keeping its title and text');

  await organizePages(main);
  await collectNothing(main);
  await dropImage(main);

  await main.click('.note-editor');
  await main.keyboard.press('End');
  await main.keyboard.type(' Last edit.', { delay: 5 });
  mkdirSync(shots, { recursive: true });
  const shot = join(shots, 'island-expanded.png');
  await main.screenshot({ path: shot, timeout: 15000 }).then(
    () => ok(`screenshot ${shot}`),
    (error) => console.log(`island e2e: no screenshot: ${error.message.split('\n')[0]}`),
  );

  await main.keyboard.press('Escape');
  await until('the island to collapse', async () => (await expanded(main)) === 'false');
  ok('Escape collapses the island through motion_action');

  // Closing the main window: the page saves the last edit, then ends the program.
  traffic.length = 0;
  await main.keyboard.type('');
  await invokeInPage(main, 'close_window').catch(() => {});
  const status = await program.wait(15000);
  expectEqual(status, 0, 'exit status after closing the main window');
  const save = traffic.lastIndexOf('call storage_save');
  // The browser's report of the very last frame can be lost as the program ends; when it came,
  // the save came first. The second run checks that the last edit was stored.
  const exitCall = traffic.indexOf('call storage_finish_exit');
  expect(exitCall < 0 || save < 0 || save < exitCall, `exit order: ${traffic}`);
  ok('closing the main window saved and ended the program with status 0');
}

async function secondRun(program) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page after the restart');
  const index = await invokeInPage(main, 'storage_index');
  expect(!index.error, `storage_index: ${index.error}`);
  expectEqual(index.answer.pages.map((p) => p.title), ['First page', 'Second page'], 'stored page titles');
  const first = await invokeInPage(main, 'storage_page', { id: index.answer.pages[0].pageId });
  const words = JSON.stringify(first.answer?.document ?? {});
  expect(words.includes('On the first page. Last edit.'), `the last edit is not stored: ${words}`);
  ok('after the restart quillet.db holds both pages and the last typed edit');
}

// In the automation profile, whose control channel copies onto the program's clipboard model: a
// copied text collected from the tray lands in a new page the island shows, and a copied web
// link raises the link prompt in place of the collapsed island until it is dismissed.
async function copiesRun(program) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page in the automation run');
  await main.setViewportSize({ width: 720, height: 860 });
  await until('the reveal of a fresh start', async () => (await expanded(main)) === 'true');
  await main.waitForSelector('.note-editor', { timeout: TIMEOUT });
  await until('the page list', async () => (await dots(main)).length === 1);

  await program.control.request('copy', { text: 'Words from the clipboard' });
  const asked = await invokeInPage(main, 'system_action', { action: 'collect' });
  expect(!asked.error, `system_action collect: ${asked.error}`);
  await until('the collected page', async () => isDeepStrictEqual(await dots(main), [false, true]));
  await until('its text', async () => (await main.evaluate(() => document.querySelector('.note-editor').innerText.trim())) === 'Words from the clipboard');
  expectEqual(await expanded(main), 'true', 'the island after the collect');
  await shoot(main, 'island-collected.png');
  ok('a copied text collected from the tray becomes a new page that the island shows');

  await main.click('[aria-label="收起便笺"]');
  await until('the island to collapse', async () => (await expanded(main)) === 'false');
  await program.control.request('copy', { text: 'https://example.com/notes/today' });
  const prompt = await main.waitForSelector('.link-prompt', { timeout: TIMEOUT });
  const phase = await prompt.getAttribute('data-phase');
  const shown = await prompt.innerText();
  expect(shown.includes('example.com') && shown.includes('打开'), `the link prompt shows ${JSON.stringify(shown)} in phase ${phase}`);
  // The prompt withdraws itself after 5 s.
  await shoot(main, 'island-link-prompt.png', 1500);
  await main.click('[aria-label="关闭链接提示"]', { timeout: 2000 });
  await until('the prompt to go', async () => (await main.$('.link-prompt')) === null);
  await main.waitForSelector('[aria-label="展开便笺"]', { timeout: TIMEOUT });
  ok(`a copied web link shows the link prompt (${phase}) over the collapsed island; its dismissal withdraws it`);
  await scrollWhileDragging(main);
}

// With more dots than the strip shows, a dot dragged to the strip's end scrolls the strip, and
// the release puts the page at the place under the pointer.
async function scrollWhileDragging(main) {
  await main.click('[aria-label="展开便笺"]');
  await until('the island to expand', async () => (await expanded(main)) === 'true');
  // A click while the page before is still being opened adds nothing; it is clicked again.
  await main.waitForSelector('.pager .add', { timeout: TIMEOUT });
  for (let tries = 0; (await dots(main)).length < 12; tries += 1) {
    expect(tries < 60, 'twelve pages were not added');
    await main.click('.pager .add', { timeout: TIMEOUT });
    await new Promise((r) => setTimeout(r, 100));
  }
  const order = () => main.$$eval('.pager .dot', (all) => all.map((dot) => dot.dataset.page));
  const scrolled = () => main.$eval('.pager .dots', (element) => element.scrollLeft);
  const strip = await (await main.$('.pager .dots')).boundingBox();
  const dragged = (await order())[0];
  // A press while the new page still opens starts no drag; it is pressed again.
  for (let tries = 0; ; tries += 1) {
    expect(tries < 20, 'no drag of the first dot started');
    await main.$eval('.pager .dots', (element) => (element.scrollLeft = 0));
    const first = await centre(main, '.pager .dot >> nth=0');
    await main.mouse.move(first.x, first.y);
    await main.mouse.down();
    await main.mouse.move(first.x + 10, first.y, { steps: 2 });
    if (await main.$('.pager ~ .tray')) break;
    await main.mouse.up();
    await new Promise((r) => setTimeout(r, 300));
  }
  await main.mouse.move(strip.x + strip.width - 4, strip.y + strip.height / 2, { steps: 6 });
  // Headless Chromium draws few frames, so the strip moves slowly here; two frames' worth will do.
  await until('the strip to scroll', async () => (await scrolled()) >= 9);
  const end = await scrolled();
  await main.mouse.up();
  const shown = await order();
  const place = shown.indexOf(dragged);
  expect(place > 2, `the dragged page lands where the strip scrolled to: ${place}`);
  await until('the order to be stored', async () =>
    isDeepStrictEqual((await invokeInPage(main, 'storage_index')).answer.pages.map((p) => p.pageId), shown),
  );
  ok(`a dot dragged to the end of a full strip scrolls it (${end} px) and is put at the place under the pointer (${place + 1})`);
}

let code = 0;
let program = null;
try {
  program = await startProgram({ binary });
  await firstRun(program);
  await program.stop({ keepFolder: true });
  program = await startProgram({ binary, folder: program.folder });
  await secondRun(program);
  await program.stop();
  program = await startProgram({ binary, automation: true });
  await copiesRun(program);
} catch (error) {
  code = 1;
  console.error(`island e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  if (program) console.error(program.output());
} finally {
  if (program) await program.stop();
}
process.exit(code);
