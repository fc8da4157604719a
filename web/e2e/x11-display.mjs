// An X display of a test's own for the X11 end-to-end scripts: Xvfb (with RandR) and openbox on
// it, the X tools run against it, and what the server holds of the browser's windows.
// QUILLET_TEST_DISPLAY picks the display number; otherwise Xvfb picks a free one (-displayfd).
import { execFileSync, spawn } from 'node:child_process';

export const NEEDED = ['Xvfb', 'openbox', 'xwininfo', 'xprop', 'xdotool', 'xrandr', 'import'];

const onPath = (program) => {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
export const missingTools = (needed = NEEDED) => needed.filter((p) => !onPath(p));

// A check that did not hold: the scripts print its message alone, without a stack.
export class Failure extends Error {}
export const expect = (condition, message) => {
  if (!condition) throw new Failure(message);
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Failure(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/**
 * Starts Xvfb with one screen of `size`, then openbox. Returns {display, x(program, args),
 * startManager(), stopManager(), stopServer(), stop()}: `x` runs an X tool on the display and
 * answers its output.
 */
export async function startDisplay({ size = '1280x800', number = process.env.QUILLET_TEST_DISPLAY } = {}) {
  const own = number ? [`:${number}`] : [];
  const server = spawn('Xvfb', [...own, '-displayfd', '1', '-nolisten', 'tcp', '+extension', 'RANDR', '-screen', '0', `${size}x24`], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let said = '';
  server.stderr.setEncoding('utf8').on('data', (d) => (said += d));
  let read = '';
  await until('Xvfb', () => {
    if (server.exitCode !== null) throw new Error(`Xvfb ended: ${said}`);
    const chunk = server.stdout.read();
    if (chunk) read += chunk.toString();
    return read.includes('\n');
  });
  const display = `:${read.trim()}`;
  const env = { ...process.env, DISPLAY: display };
  const x = (program, args, options = {}) => execFileSync(program, args, { env, ...options }).toString();

  let manager = null;
  let managerSaid = '';
  // The window a running manager names as its own on the root, or null.
  const managerWindow = () => {
    try {
      const said = x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { stdio: ['ignore', 'pipe', 'ignore'] });
      return /window id # (0x[0-9a-f]+)/.exec(said)?.[1] ?? null;
    } catch {
      return null;
    }
  };
  // openbox, started again should it end before it holds the display (a busy machine).
  const startManager = async (args = []) => {
    // A manager replacing another holds the display once the root names a window of its own.
    const before = managerWindow();
    const managed = () => {
      const now = managerWindow();
      return now !== null && now !== before;
    };
    const launch = () => {
      manager = spawn('openbox', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
      manager.stderr.setEncoding('utf8').on('data', (d) => (managerSaid += d));
    };
    launch();
    await until(
      'openbox',
      () => {
        if (manager.exitCode !== null || manager.signalCode !== null) launch();
        return managed() && manager.exitCode === null;
      },
      60000,
    ).catch((error) => {
      throw new Error(`${error.message} on ${display}: ${managerSaid}`);
    });
    return manager;
  };
  const stopManager = async () => {
    if (!manager || manager.exitCode !== null || manager.signalCode !== null) return;
    const ended = new Promise((done) => manager.once('exit', done));
    manager.kill('SIGTERM');
    await ended;
  };
  const stopServer = async () => {
    if (server.exitCode !== null || server.signalCode !== null) return;
    const ended = new Promise((done) => server.once('exit', done));
    server.kill('SIGTERM');
    await ended;
  };
  try {
    await startManager();
  } catch (error) {
    server.kill('SIGTERM');
    throw error;
  }
  return {
    display,
    x,
    startManager,
    stopManager,
    stopServer,
    get manager() {
      return manager;
    },
    stop: () => [manager, server].forEach((p) => p && p.exitCode === null && p.kill('SIGTERM')),
  };
}

/** The browser's viewable top-level windows: id, name, geometry, shape extents, properties. */
export function browserWindows(x, { all = false } = {}) {
  const found = [];
  let tree = '';
  try {
    tree = x('xwininfo', ['-root', '-tree']);
  } catch {
    return found;
  }
  for (const line of tree.split('\n')) {
    const match = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \("[^"]*" "Chromium"\)/);
    if (!match) continue;
    let info;
    try {
      info = x('xwininfo', ['-id', match[1], '-shape']);
    } catch {
      continue;
    }
    const viewable = /Map State: IsViewable/.test(info);
    if (!viewable && !all) continue;
    const field = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    const shape = info.match(/Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    let props = '';
    try {
      props = x('xprop', ['-id', match[1], '_NET_WM_NAME', '_MOTIF_WM_HINTS', '_NET_FRAME_EXTENTS', '_NET_WM_STATE']);
    } catch {
      // gone meanwhile
    }
    found.push({
      id: match[1],
      name: match[2],
      viewable,
      x: field('Absolute upper-left X'),
      y: field('Absolute upper-left Y'),
      width: field('Width'),
      height: field('Height'),
      shape: shape ? { width: +shape[1], height: +shape[2], x: +shape[3], y: +shape[4] } : null,
      props,
    });
  }
  return found;
}

/** The bounding box of a layout's outlines in window pixels. */
export function outlineBox(layout) {
  let [left, top, right, bottom] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const contour of layout.geometry.contours) {
    for (const [px, py] of contour) {
      left = Math.min(left, px * layout.scale);
      top = Math.min(top, py * layout.scale);
      right = Math.max(right, px * layout.scale);
      bottom = Math.max(bottom, py * layout.scale);
    }
  }
  return { left, top, right, bottom };
}
