// The program's windows on an X display of the test's own (Xvfb with openbox): each page is a
// window without browser chrome whose X window is the page's viewport and nothing more, titled
// as its window, and the island's X window has the island layout's place, size and shape, at
// rest and expanded. Screenshots of the screen and of each window go to the output folder.
//   node e2e/x11-windows.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when Xvfb, openbox, the X tools, the browser or
// playwright-core is missing.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { prepareProgram, SKIP } from './start.mjs';
import { Failure, browserWindows as windowsOn, expect, missingTools, outlineBox, startDisplay, until } from './x11-display.mjs';

const NAME = 'x11 windows e2e';
const missing = missingTools();
if (missing.length) {
  console.log(`${NAME}: skipped: ${missing.join(', ')} not installed (scripts/bootstrap installs them)`);
  process.exit(SKIP);
}
const { driver, binary } = await prepareProgram(NAME);
const { startProgram, waitForPage, invokeInPage } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));
mkdirSync(shots, { recursive: true });

const ok = (text) => console.log(`${NAME}: ok: ${text}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const screen = await startDisplay().catch((error) => {
  console.error(`${NAME}: FAIL: ${error.message}`);
  process.exit(1);
});
const { x } = screen;
const browserWindows = () => windowsOn(x);

// Animation frames the page draws in a second.
const frameRate = (page) =>
  page.evaluate(
    () =>
      new Promise((done) => {
        let frames = 0;
        const start = performance.now();
        const step = () => {
          frames += 1;
          if (performance.now() - start < 1000) requestAnimationFrame(step);
          else done(frames);
        };
        requestAnimationFrame(step);
      }),
  );

let program;
let failed = false;
try {
  program = await startProgram({ binary, env: { DISPLAY: screen.display } });
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main');
  expect(main, `no main page\n${program.output()}`);
  await main.waitForLoadState('load');

  // A fresh start reveals the island expanded: the test begins once that has come to rest.
  await until('the start-up reveal at rest', async () => {
    const answer = (await invokeInPage(main, 'island_layout')).answer;
    const open = await main.evaluate(() => document.querySelector('main.island')?.dataset.expanded ?? null);
    return open === 'true' && answer?.geometry?.expanded === true && answer?.motion?.active === false;
  });
  await main.waitForSelector('.note-editor');

  for (const expanded of [false, true]) {
    const state = expanded ? 'expanded' : 'collapsed';
    const shown = () => main.evaluate(() => document.querySelector('main.island')?.dataset.expanded ?? null);
    if ((await shown()) !== String(expanded)) {
      await main.click(expanded ? '[aria-label="展开便笺"]' : '[aria-label="收起便笺"]');
      // The motion on the screen, frame by frame as the X server shows it.
      for (let i = 0; i < 6; i++) {
        x('import', ['-window', 'root', join(shots, `x11-motion-${state}-${i}.png`)]);
      }
      await until(`the island ${state}`, async () => (await shown()) === String(expanded));
    }
    // The layout once the motion has come to rest.
    let seen;
    const layout = await until(`the ${state} layout at rest`, async () => {
      const answer = (await invokeInPage(main, 'island_layout')).answer;
      seen = answer && { expanded: answer.geometry?.expanded, motion: answer.motion, shown: await shown() };
      return answer?.geometry?.expanded === expanded && answer?.motion?.active === false ? answer : null;
    }).catch((error) => {
      throw new Failure(`${error.message}: last ${JSON.stringify(seen)}`);
    });
    const width = Math.round(layout.geometry.width * layout.scale);
    const height = Math.round(layout.geometry.height * layout.scale);
    const title = await main.title();
    expect(title === 'Quillet · POC-06', `the main window is titled ${title}`);
    // The region is cut from the layout's outlines (pixels at least half covered): its extents
    // are their box, within the pixels their antialiased edges take.
    const box = outlineBox(layout);
    const fits = (shape) =>
      shape &&
      Math.abs(shape.x - box.left) <= 3 &&
      Math.abs(shape.y - box.top) <= 3 &&
      Math.abs(shape.x + shape.width - box.right) <= 3 &&
      Math.abs(shape.y + shape.height - box.bottom) <= 3;
    let last = [];
    const island = await until(
      `the island's X window ${state} at ${width}x${height}+${layout.x}+${layout.y} shaped as ${JSON.stringify(box)}`,
      () => {
        last = browserWindows();
        return last.find(
          (w) =>
            w.name === title && w.x === layout.x && w.y === layout.y && w.width === width && w.height === height &&
            fits(w.shape),
        );
      },
    ).catch((error) => {
      throw new Failure(`${error.message}; the X server holds ${JSON.stringify(last.map(({ props: _props, ...w }) => w))}`);
    });
    // Without a browser frame above it, a page at rest draws at the display's rate (a frame
    // taller than the window left it at one frame a second).
    const rate = await frameRate(main);
    expect(rate >= 20, `the main page draws ${rate} frames a second ${state}`);
    expect(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/.test(island.props), `decorations ${island.props}`);
    expect(/_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/.test(island.props), `a frame ${island.props}`);
    expect(
      /_NET_WM_STATE_ABOVE/.test(island.props) && /_NET_WM_STATE_SKIP_TASKBAR/.test(island.props),
      `the island is not above the others without a taskbar entry: ${island.props}`,
    );
    await sleep(300);
    x('import', ['-window', 'root', join(shots, `x11-screen-${state}.png`)]);
    x('import', ['-window', island.id, join(shots, `x11-island-${state}.png`)]);
    ok(`island ${state}: ${width}x${height}+${layout.x}+${layout.y}, shape ${JSON.stringify(island.shape)}, ${rate} frames/s`);
  }

  // The pointer's drag at the collapsed bar tears the island off; dragged back to the top edge it
  // docks there. Each time the X window is where the layout puts it.
  // The layout and the X window read together until they agree: a layout read once can be
  // replaced by a later one while the window is still on its way.
  let seen = null;
  const settled = (check, what) =>
    until(`the island's X window ${what}`, async () => {
      const layout = (await invokeInPage(main, 'island_layout')).answer;
      seen = { layout, windows: browserWindows().map(({ props: _props, ...w }) => w) };
      if (!(layout?.motion?.active === false && !layout.motion.gesture && check(layout))) return null;
      const window = browserWindows().find(
        (w) =>
          w.name === 'Quillet · POC-06' &&
          w.x === layout.x &&
          w.y === layout.y &&
          w.width === Math.round(layout.geometry.width * layout.scale) &&
          w.height === Math.round(layout.geometry.height * layout.scale),
      );
      return window ? { layout, window } : null;
    }).catch((error) => {
      throw new Failure(`${error.message}; last seen ${JSON.stringify(seen)}`);
    });
  // A hand's drag: the press, then the pointer moving on at once, step by step.
  const drag = async (from, to) => {
    x('xdotool', ['mousemove', String(from.x), String(from.y), 'mousedown', '1']);
    for (let i = 1; i <= 25; i++) {
      const px = Math.round(from.x + ((to.x - from.x) * i) / 25);
      const py = Math.round(from.y + ((to.y - from.y) * i) / 25);
      x('xdotool', ['mousemove', String(px), String(py)]);
      await sleep(40);
    }
    x('xdotool', ['mouseup', '1']);
  };
  // Where the island's body is on the screen.
  const bodyOf = (l) => ({ x: l.x + Math.round(l.geometry.body.x * l.scale), y: l.y + Math.round(l.geometry.body.y * l.scale) });
  await main.click('[aria-label="收起便笺"]');
  const { layout: docked, window: bar } = await settled(
    (l) => l.geometry.expanded === false && !l.motion.floating,
    'collapsed before the drag',
  );
  const barShape = bar.shape;
  const grip = { x: docked.x + barShape.x + Math.round(barShape.width / 2), y: docked.y + 16 };
  // Press, drag and release in one go, over before the page's word of the press reaches the
  // program: still a drag, and the island moves as far as the pointer did.
  x('xdotool', ['mousemove', String(grip.x), String(grip.y), 'mousedown', '1', 'mousemove', String(grip.x - 200),
    String(grip.y + 200), 'mouseup', '1']);
  const { layout: floating } = await settled((l) => l.motion.floating === true, 'torn off');
  const [from, to] = [bodyOf(docked), bodyOf(floating)];
  expect(to.x - from.x === -200 && to.y - from.y === 200, `a quick drag moved the island by ${to.x - from.x},${to.y - from.y}`);
  expect(floating.geometry.expanded, 'torn off, the island is not open');
  x('import', ['-window', 'root', join(shots, 'x11-screen-torn-off.png')]);
  ok(`a drag at the bar, released at once, tears the island off to ${floating.x},${floating.y}`);
  const strip = await main.locator('[aria-label="拖动便笺"]').boundingBox();
  expect(strip, 'the floating island shows no drag strip');
  const top = {
    x: floating.x + Math.round((strip.x + strip.width / 2) * floating.scale),
    y: floating.y + Math.round((strip.y + strip.height / 2) * floating.scale),
  };
  await drag(top, { x: top.x - 150, y: 2 });
  const { layout: back } = await settled(
    (l) => l.motion.floating === false && l.geometry.edge === 'top' && !l.geometry.expanded,
    'docked again',
  );
  // Docked at the top, the bar sits centred on the monitor's top edge, wherever it was dropped.
  const bar2 = bodyOf(back);
  const centre = Math.round((1280 - back.geometry.body.width * back.scale) / 2);
  expect(bar2.x === centre && bar2.y === 0, `docked at the top, the bar is at ${bar2.x},${bar2.y}, not ${centre},0`);
  x('import', ['-window', 'root', join(shots, 'x11-screen-docked-again.png')]);
  ok(`dragged to the top edge, the island docks there, its bar centred at ${bar2.x},${bar2.y}`);

  const open = () => main.evaluate(() => document.querySelector('main.island')?.dataset.expanded ?? null);
  if ((await open()) !== 'true') {
    await main.click('[aria-label="展开便笺"]');
    await until('the island expanded again', async () => (await open()) === 'true');
  }
  await main.click('[aria-label="搜索便笺"]');
  const search = await waitForPage(browser, 'search');
  expect(search, 'the island opened no search page');
  await until('the search window titled', async () => (await search.title()) === 'Quillet · 搜索');
  await until('the search X window', () => browserWindows().some((w) => w.name === 'Quillet · 搜索'));
  await sleep(500);

  // Moved from outside (as the user drags it through the window manager), the search window
  // stays where it was put: nothing of the program moves it back.
  const searchWindow = browserWindows().find((w) => w.name === 'Quillet · 搜索');
  x('xdotool', ['windowmove', searchWindow.id, '120', '420']);
  await until('the search window at its new place', () =>
    browserWindows().some((w) => w.name === 'Quillet · 搜索' && w.x === 120 && w.y === 420),
  );
  await sleep(1000);
  const moved = browserWindows().find((w) => w.name === 'Quillet · 搜索');
  expect(moved.x === 120 && moved.y === 420, `the search window went back to ${moved.x},${moved.y}`);
  ok('a move from outside keeps the search window where it was put');

  // Every page's X window is its viewport: no tab strip, location bar or frame above it.
  const windows = browserWindows();
  for (const context of browser.contexts()) {
    for (const page of context.pages()) {
      const title = await page.title();
      const [w, h, scale] = await page.evaluate(() => [innerWidth, innerHeight, devicePixelRatio]);
      const shown = windows.find((win) => win.name === title);
      expect(shown, `no X window titled ${title}: ${windows.map((win) => win.name).join(' | ')}`);
      expect(
        shown.width === Math.round(w * scale) && shown.height === Math.round(h * scale),
        `${title}: X window ${shown.width}x${shown.height}, viewport ${w}x${h} at ${scale}`,
      );
      ok(`${title}: X window ${shown.width}x${shown.height} is the viewport`);
    }
  }
  for (const win of windows) {
    expect(!/token|127\.0\.0\.1|quillet-page-/.test(win.name), `a window shows ${win.name}`);
    x('import', ['-window', win.id, join(shots, `x11-window-${win.id}.png`)]);
  }
  ok(`titles ${windows.map((w) => JSON.stringify(w.name)).join(', ')}; screenshots in ${shots}`);
  // The settings window draws its own title bar: no frame of the window manager, a taskbar
  // entry, and a press on its title bar drags it.
  expect(!(await invokeInPage(main, 'settings_open', { section: 'appearance' })).error, 'settings did not open');
  const settings = await waitForPage(browser, 'settings');
  expect(settings, 'no settings page');
  await until('the settings window titled', async () => (await settings.title()) === 'Quillet · 设置');
  const framed = await until('the settings X window', () => browserWindows().find((w) => w.name === 'Quillet · 设置'));
  await until('the settings window without a frame', () => {
    const w = browserWindows().find((v) => v.name === 'Quillet · 设置');
    return w && /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/.test(w.props) && /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/.test(w.props);
  }).catch((error) => {
    throw new Failure(`${error.message}: ${browserWindows().find((v) => v.name === 'Quillet · 设置')?.props}`);
  });
  expect(!/SKIP_TASKBAR/.test(framed.props), `the settings window has no taskbar entry: ${framed.props}`);
  await sleep(500);
  const unframed = browserWindows().find((w) => w.name === 'Quillet · 设置');
  // A point of the title bar that is the bar itself, not one of its buttons.
  const grab = await settings.evaluate(() => {
    const bar = document.querySelector('[data-quillet-drag-region]');
    const box = bar.getBoundingClientRect();
    for (let px = box.left + 5; px < box.right; px += 10) {
      const py = box.top + box.height / 2;
      if (document.elementFromPoint(px, py) === bar) return { x: Math.round(px * devicePixelRatio), y: Math.round(py * devicePixelRatio) };
    }
    return null;
  });
  expect(grab, 'the settings title bar has no bare spot');
  await drag({ x: unframed.x + grab.x, y: unframed.y + grab.y }, { x: unframed.x + grab.x + 120, y: unframed.y + grab.y + 90 });
  const dragged = await until('the settings window dragged', () =>
    browserWindows().find((w) => w.name === 'Quillet · 设置' && w.x === unframed.x + 120 && w.y === unframed.y + 90),
  ).catch((error) => {
    throw new Failure(`${error.message}: from ${unframed.x},${unframed.y} to ${JSON.stringify(browserWindows().find((v) => v.name === 'Quillet · 设置'))}`);
  });
  x('import', ['-window', 'root', join(shots, 'x11-screen-settings.png')]);
  ok(`the settings window has no frame, a taskbar entry, and its title bar drags it to ${dragged.x},${dragged.y}`);
} catch (error) {
  failed = true;
  console.error(`${NAME}: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  if (program) console.error(program.output());
} finally {
  await program?.stop();
  screen.stop();
}
process.exit(failed ? 1 : 0);
