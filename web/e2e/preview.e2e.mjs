// End-to-end check of the image preview on the real program from a fresh data root: an image
// imported through the main window opens in the preview window, which fits it into a card,
// zooms it with the keyboard and pans it with the mouse. A screenshot of the preview goes to
// the output folder.
//   node e2e/preview.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { checks, Failure } from './checks.mjs';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('preview e2e');
const { startProgram, waitForPage, invokeInPage } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));

const TIMEOUT = 20000;
const { expect, ok, until } = checks('preview e2e', TIMEOUT);

// A 1600 × 1200 PNG drawn in the main page and stored as an image asset.
async function importImage(main) {
  return main.evaluate(async () => {
    const canvas = new OffscreenCanvas(1600, 1200);
    const context = canvas.getContext('2d');
    const gradient = context.createLinearGradient(0, 0, 1600, 1200);
    gradient.addColorStop(0, '#1d508f');
    gradient.addColorStop(1, '#fdd663');
    context.fillStyle = gradient;
    context.fillRect(0, 0, 1600, 1200);
    context.fillStyle = '#ffffff';
    for (let x = 0; x < 1600; x += 200) context.fillRect(x, 0, 8, 1200);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
    const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
    const fw = await import(link.href);
    try {
      return { answer: await fw.invoke('image_import', bytes) };
    } catch (error) {
      return { error: fw.errorText(error) };
    }
  });
}

const scaleOf = (page) => page.evaluate(() => Number(document.querySelector('.card')?.dataset.scale ?? NaN));
const transformOf = (page) => page.evaluate(() => document.querySelector('.viewport img')?.style.transform ?? '');

async function run(program) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page');
  await main.waitForSelector('main.island', { timeout: TIMEOUT });
  const stored = await importImage(main);
  expect(!stored.error, `image_import failed: ${stored.error}`);
  const opened = await invokeInPage(main, 'preview_open', { id: stored.answer.assetId });
  expect(!opened.error, `preview_open failed: ${opened.error}`);

  const preview = await waitForPage(browser, 'preview', TIMEOUT);
  expect(preview, 'preview_open opened no preview page');
  await preview.waitForFunction(() => document.querySelector('.viewport img')?.complete === true, null, { timeout: TIMEOUT });
  const fitted = await scaleOf(preview);
  // 1600 × 1200 on a 1920 × 1040 work area: (1040 × 0.8 − 25) / 1200.
  expect(Math.abs(fitted - 0.6725) < 1e-3, `opening scale ${fitted}`);
  const card = await preview.evaluate(() => {
    const r = document.querySelector('.card').getBoundingClientRect();
    return [r.width, r.height];
  });
  expect(Math.abs(card[0] - 1078) < 1 && Math.abs(card[1] - 832) < 1, `card ${card}`);
  ok(`the image opens fitted at scale ${fitted} in a card of ${card.map(Math.round).join(' × ')}`);
  mkdirSync(shots, { recursive: true });

  await preview.click('.caption .drag');
  for (let i = 0; i < 3; i += 1) await preview.keyboard.press('+');
  const zoomed = await until('the zoom to settle', async () => {
    const now = await scaleOf(preview);
    return Math.abs(now - fitted * 1.25 ** 3) < 1e-4 ? now : null;
  });
  ok(`"+" three times zooms to ${zoomed}`);
  // The settle step re-fits the window to the card after the zoom.
  await new Promise((r) => setTimeout(r, 300));

  const before = await transformOf(preview);
  // The part of the picture inside the browser's window: its size follows the native window's
  // a moment later.
  const box = await preview.evaluate(() => {
    const r = document.querySelector('.viewport').getBoundingClientRect();
    const right = Math.min(r.right, innerWidth);
    const bottom = Math.min(r.bottom, innerHeight);
    return { x: (r.left + right) / 2, y: (r.top + bottom) / 2 };
  });
  await preview.mouse.move(box.x, box.y);
  await preview.mouse.down();
  await preview.mouse.move(box.x + 60, box.y + 40, { steps: 6 });
  await preview.mouse.up();
  const after = await until(`the pan from ${before}`, async () => {
    const now = await transformOf(preview);
    return /translate\(60px, 40px\)/.test(now) ? now : null;
  });
  ok(`dragging the zoomed picture pans it: ${after}`);

  const shot = join(shots, 'preview-zoomed.png');
  await preview.screenshot({ path: shot, timeout: 15000 }).then(
    () => ok(`screenshot ${shot}`),
    (error) => console.log(`preview e2e: no screenshot: ${error.message.split('\n')[0]}`),
  );
}

const program = await startProgram({ binary, timeout: TIMEOUT });
let failed = false;
try {
  await run(program);
} catch (error) {
  failed = true;
  console.error(`preview e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  console.error(program.output?.() ?? '');
} finally {
  await program.stop();
}
process.exit(failed ? 1 : 0);
