// The island on an X display that misbehaves, with the real program on Xvfb and openbox: the
// window manager replaced, another program's window made full screen on the island's monitor,
// the browser's window closed from outside, the island's monitor removed, a 640×480 display,
// a display at 300 %, and the display going away. After each, what the X server holds (the
// island's window, its place, shape and hints) equals the island's layout, and the program's
// data is still there. Screenshots of each state go to the output folder.
//   node e2e/x11-bad-input.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when a tool, the browser or playwright-core is
// missing.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { prepareProgram, SKIP } from './start.mjs';
import { Failure, NEEDED, browserWindows, expect, missingTools, outlineBox, startDisplay, until } from './x11-display.mjs';

const NAME = 'x11 bad input e2e';
const missing = missingTools([...NEEDED, 'wmctrl', 'xmessage', 'xrdb']);
if (missing.length) {
  console.log(`${NAME}: skipped: ${missing.join(', ')} not installed (scripts/bootstrap installs them)`);
  process.exit(SKIP);
}
const { driver, binary } = await prepareProgram(NAME, { others: (b) => [['client', b.replace(/quillet$/, 'quillet-cli')]] });
const { startProgram, waitForPage, invokeInPage } = driver;
const cliPath = binary.replace(/quillet$/, 'quillet-cli');
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));
mkdirSync(shots, { recursive: true });

const ok = (text) => console.log(`${NAME}: ok: ${text}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TITLE = 'Quillet · POC-06';

// The client's answer, whatever its exit status: its JSON, or {text} for a text answer.
function cli(env, args) {
  const read = (out) => {
    try {
      return JSON.parse(out);
    } catch {
      return { text: out };
    }
  };
  try {
    return read(execFileSync(cliPath, args, { env, timeout: 60000, stdio: ['ignore', 'pipe', 'pipe'] }).toString());
  } catch (error) {
    if (error.stdout?.length) return read(error.stdout.toString());
    throw new Failure(`quillet-cli ${args.join(' ')}: ${error.message}`);
  }
}

// One program on one display; `cases` run in order against it.
async function run({ what, size, dpi, monitors = [], cases }) {
  const screen = await startDisplay({ size });
  const { x } = screen;
  if (dpi) execFileSync('xrdb', ['-merge'], { input: `Xft.dpi: ${dpi}\n`, env: { ...process.env, DISPLAY: screen.display } });
  for (const m of monitors) x('xrandr', ['--setmonitor', ...m]);
  let program;
  let gone = false;
  let made;
  try {
    program = await startProgram({ binary, env: { DISPLAY: screen.display } });
    const browser = await program.attach();
    let main = await waitForPage(browser, 'main');
    expect(main, `no main page\n${program.output()}`);
    const layoutOf = async () => (await invokeInPage(main, 'island_layout')).answer;
    await until('the start-up reveal at rest', async () => {
      const l = await layoutOf().catch(() => null);
      return l?.geometry?.expanded === true && l.motion?.active === false;
    });
    made = cli(program.env, ['create', '--title', 'Kept', '--text', 'written before the trouble']);
    expect(made.state === 'saved', `the page was not created: ${JSON.stringify(made)}`);

    // The island's X window at rest where its layout is, with the layout's shape and no frame.
    let seen = null;
    const holds = (label, extra = () => true) =>
      until(`${label}: the island's X window as its layout`, async () => {
        const l = await layoutOf().catch(() => null);
        const windows = browserWindows(x);
        seen = { layout: l && { x: l.x, y: l.y, scale: l.scale, monitors: l.monitors, body: l.geometry.body }, windows: windows.map(({ props: _p, ...w }) => w) };
        if (!l || l.motion?.active !== false || !extra(l)) return null;
        const box = outlineBox(l);
        const near = (a, b) => Math.abs(a - b) <= 3;
        const w = windows.find(
          (w) =>
            w.name === TITLE && w.x === l.x && w.y === l.y &&
            w.width === Math.round(l.geometry.width * l.scale) && w.height === Math.round(l.geometry.height * l.scale) &&
            w.shape && near(w.shape.x, box.left) && near(w.shape.y, box.top) &&
            near(w.shape.x + w.shape.width, box.right) && near(w.shape.y + w.shape.height, box.bottom),
        );
        if (!w) return null;
        expect(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/.test(w.props) && /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/.test(w.props), `${label}: the island has a frame: ${w.props}`);
        return { layout: l, window: w };
      }).catch((error) => {
        throw new Failure(`${error.message}; last seen ${JSON.stringify(seen)}`);
      });
    const shot = (name) => x('import', ['-window', 'root', join(shots, `x11-bad-${name}.png`)]);
    const context = {
      screen, x, program, holds, shot, layoutOf,
      get main() {
        return main;
      },
      async reattach() {
        main = await waitForPage(browser, 'main');
        expect(main, 'no main page again');
        await main.waitForLoadState('load');
      },
      made,
      displayGone: () => (gone = true),
    };
    const start = await holds(`${what}, at start`);
    shot(`${what.replace(/\W+/g, '-')}-start`);
    context.start = start;
    for (const [name, body] of cases) {
      const said = await body(context).catch((error) => {
        throw new Failure(`${what}: ${name}: ${error.message}\n${program.output()}`);
      });
      ok(`${what}: ${name}: ${said}`);
    }
  } finally {
    await program?.stop({ keepFolder: gone });
    screen.stop();
  }
  return { folder: program.folder, made };
}

// A display with two monitors side by side, the island on the left one.
const twoMonitors = [
  ['left', '1280/0x800/0+0+0', 'screen'],
  ['right', '1280/0x800/0+1280+0', 'none'],
];

const cases = [
  [
    'the window manager replaced by another keeps the island in place, shaped, without a frame',
    async ({ screen, holds, start, shot }) => {
      await screen.startManager(['--replace']);
      const { window } = await holds('after the manager was replaced', (l) => l.x === start.layout.x && l.y === start.layout.y);
      shot('manager-replaced');
      return `${window.width}x${window.height}+${window.x}+${window.y}`;
    },
  ],
  [
    "another program's full-screen window on the island's monitor hides the island until it leaves full screen",
    async ({ screen, x, holds, start, shot }) => {
      const other = spawn('xmessage', ['-name', 'quillet-full-screen', '-geometry', '+200+200', 'full screen'], {
        env: { ...process.env, DISPLAY: screen.display },
        stdio: 'ignore',
      });
      try {
        const id = await until('the other window', () => {
          const line = x('wmctrl', ['-l']).split('\n').find((l) => /quillet-full-screen/.test(l));
          return line ? line.split(' ')[0] : null;
        });
        x('wmctrl', ['-i', '-r', id, '-b', 'add,fullscreen']);
        x('wmctrl', ['-i', '-a', id]);
        await until('the island hidden', () => !browserWindows(x).some((w) => w.name === TITLE));
        const info = x('xwininfo', ['-id', id]);
        expect(/Width: 1280/.test(info) && /Height: 800/.test(info), `the other window is not full screen: ${info}`);
        shot('full-screen');
        x('wmctrl', ['-i', '-r', id, '-b', 'remove,fullscreen']);
        await holds('back from full screen', (l) => l.x === start.layout.x && l.y === start.layout.y);
        shot('full-screen-left');
        return 'hidden (unmapped) while full screen, back in place after';
      } finally {
        other.kill();
      }
    },
  ],
  [
    "the browser's window closed from outside opens the page again, the island where it was",
    async ({ x, holds, start, program, reattach, made }) => {
      x('wmctrl', ['-i', '-c', start.window.id]);
      await until('the program saying so', () => program.output().includes('the browser\'s window of "main" was closed'));
      await reattach();
      const { window } = await holds('after the close', (l) => l.x === start.layout.x && l.y === start.layout.y);
      expect(window.id !== start.window.id, 'the same window is still there');
      expect(program.status === null, `the program ended: ${program.status}`);
      // The fresh page takes the agent's requests once it has started; one sent while it still
      // starts may time out, and is asked again.
      let read;
      let asks = 0;
      await until('the page read back through the fresh page', () => {
        asks += 1;
        read = cli(program.env, ['read', made.data.pageId, '--format', 'text']);
        return JSON.stringify(read).includes('written before the trouble');
      }, 90000).catch((error) => {
        throw new Failure(`${error.message}: the page reads ${JSON.stringify(read)}`);
      });
      return `window ${start.window.id} became ${window.id}, the page reads back (asked ${asks} times)`;
    },
  ],
  [
    "the island's monitor removed moves it to the top of a remaining one",
    async ({ x, holds, shot }) => {
      x('xrandr', ['--delmonitor', 'left']);
      const left = x('xrandr', ['--listmonitors']);
      const { layout } = await holds('after the monitor went', (l) => !l.monitors.some((m) => m.startsWith('left')));
      // The remaining monitors as the server lists them: "N: name w/mmxh/mm+x+y".
      const remaining = [...left.matchAll(/^\s*\d+: \+?\*?(\S+) (\d+)\/\d+x(\d+)\/\d+\+(\d+)\+(\d+)/gm)].map((m) => ({
        name: m[1], width: +m[2], height: +m[3], x: +m[4], y: +m[5],
      }));
      const body = { x: layout.x + Math.round(layout.geometry.body.x * layout.scale), y: layout.y + Math.round(layout.geometry.body.y * layout.scale) };
      const on = remaining.find((m) => body.x >= m.x && body.x < m.x + m.width && body.y >= m.y && body.y < m.y + m.height);
      expect(on, `the island at ${JSON.stringify(body)} is on none of ${JSON.stringify(remaining)}`);
      const centre = on.x + Math.round((on.width - layout.geometry.body.width * layout.scale) / 2);
      expect(Math.abs(body.x - centre) <= 1 && body.y === on.y, `on ${on.name} the island is at ${JSON.stringify(body)}, not centred at the top`);
      shot('monitor-removed');
      return `now on ${on.name} at ${body.x},${body.y}`;
    },
  ],
  [
    'the display going away leaves the program running headless with its data, and says so',
    async ({ screen, program, made, displayGone }) => {
      await screen.stopServer();
      displayGone();
      await until('the program saying so', () => /the X display went away/.test(program.output()) && /the browser ended/.test(program.output()));
      await sleep(1000);
      expect(program.status === null, `the program ended (${program.status})\n${program.output()}`);
      const answer = cli(program.env, ['read', made.data.pageId, '--format', 'text']);
      expect(answer.protocol === 1 && answer.error?.message, `quillet-cli got no answer: ${JSON.stringify(answer)}`);
      return `quillet-cli answers "${answer.error.message}"`;
    },
  ],
];

// The browser's connection to the display killed (XKillClient on its window): the browser ends
// with it, and the program says so and goes on without windows, its agent pipe answering.
const killed = [
  "the browser's connection killed from outside ends the browser; the program says so and goes on",
  async ({ x, start, program, made }) => {
    x('xdotool', ['windowkill', start.window.id]);
    await until('the program saying so', () => /the browser ended/.test(program.output()));
    await sleep(1000);
    expect(program.status === null, `the program ended (${program.status})\n${program.output()}`);
    const answer = cli(program.env, ['read', made.data.pageId, '--format', 'text']);
    expect(answer.protocol === 1 && answer.error?.message, `quillet-cli got no answer: ${JSON.stringify(answer)}`);
    return `quillet-cli answers "${answer.error.message}"`;
  },
];

let failed = false;
try {
  const headless = await run({ what: 'two monitors', size: '2560x800', monitors: twoMonitors, cases });
  // What the run that lost its display kept is there at the next start.
  const again = await startDisplay();
  let program;
  try {
    program = await startProgram({ binary, env: { DISPLAY: again.display }, folder: headless.folder });
    const read = cli(program.env, ['read', headless.made.data.pageId, '--format', 'text']);
    expect(JSON.stringify(read).includes('written before the trouble'), `after the display went, the page reads ${JSON.stringify(read)}`);
    ok('the page written before the display went reads back at the next start');
  } finally {
    await program?.stop();
    again.stop();
    rmSync(headless.folder, { recursive: true, force: true });
  }
  for (const [what, size, dpi, more] of [
    ['640x480', '640x480', null, [killed]],
    ['300 %', '1920x1440', 288, []],
  ]) {
    await run({
      what,
      size,
      dpi,
      cases: [
        [
          'the island sits centred at the top, within the screen',
          async ({ start }) => {
            const [width] = size.split('x').map(Number);
            const { layout, window } = start;
            const body = layout.x + Math.round(layout.geometry.body.x * layout.scale);
            const centre = Math.round((width - layout.geometry.body.width * layout.scale) / 2);
            expect(Math.abs(body - centre) <= 1 && window.x + window.width <= width + 1, `the island at ${body} (window ${window.x}+${window.width})`);
            expect(!dpi || layout.scale === dpi / 96, `the island's scale is ${layout.scale}`);
            return `${window.width}x${window.height}+${window.x}+${window.y} at ${layout.scale * 100} %`;
          },
        ],
        ...more,
      ],
    });
  }
  // 300 % of 1280x800 leaves a work area smaller than the expanded island needs: the start
  // fails, says why, and the program ends without a window left behind.
  {
    const small = await startDisplay({ size: '1280x800' });
    let program;
    try {
      execFileSync('xrdb', ['-merge'], { input: 'Xft.dpi: 288\n', env: { ...process.env, DISPLAY: small.display } });
      let said = '';
      try {
        program = await startProgram({ binary, env: { DISPLAY: small.display } });
        const status = await program.wait(30000);
        said = `status ${status}\n${program.output()}`;
      } catch (error) {
        said = error.message;
      }
      expect(/status 1\b/.test(said) && said.includes('Display work area too small for POC-02'), `at 300 % of 1280x800: ${said}`);
      expect(!browserWindows(small.x, { all: true }).some((w) => w.name === TITLE), 'an island window is left behind');
      ok('300 % of 1280x800: the program says "Display work area too small for POC-02" and ends with status 1');
    } finally {
      await program?.stop();
      small.stop();
    }
  }
} catch (error) {
  failed = true;
  console.error(`${NAME}: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
}
process.exit(failed ? 1 : 0);
