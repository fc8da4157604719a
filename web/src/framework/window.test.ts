import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, installFakeBridge, json, rejection, type Call } from './fake-bridge';

type Framework = typeof import('./index');
let fw: Framework;
let calls: Call[];

async function load(path: string): Promise<void> {
  calls = installFakeBridge(
    {
      'plugin:window|outer_position': () => json({ x: -1920, y: 40 }),
      'plugin:window|is_minimized': () => json(false),
      'plugin:window|is_maximized': () => json(true),
      'plugin:window|minimize': () => json(null),
      'plugin:window|toggle_maximize': () => json(null),
      'plugin:window|start_dragging': () => json(null),
      'plugin:window|internal_toggle_maximize': () => rejection('Command plugin:window|internal_toggle_maximize not allowed by ACL'),
    },
    path,
  );
  vi.resetModules();
  fw = await import('./index');
}

describe('getCurrent', () => {
  beforeEach(() => load('/index.html?window=preview&preview=1&section=appearance'));

  it('is the handle of the window named by the page URL', async () => {
    const handle = fw.getCurrent();
    expect(handle.label).toBe('preview');
    expect(fw.getCurrent()).toBe(handle);
    await load('/index.html?poc=09');
    expect(fw.getCurrent().label).toBe('main');
  });

  it('window operations call the framework commands of the own window', async () => {
    const w = fw.getCurrent();
    await expect(w.outerPosition()).resolves.toEqual({ x: -1920, y: 40 });
    await expect(w.isMinimized()).resolves.toBe(false);
    await expect(w.isMaximized()).resolves.toBe(true);
    await expect(w.minimize()).resolves.toBeUndefined();
    await expect(w.toggleMaximize()).resolves.toBeUndefined();
    expect(calls.map((c) => c.command)).toEqual([
      'plugin:window|outer_position',
      'plugin:window|is_minimized',
      'plugin:window|is_maximized',
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
    ]);
  });

  it('window events are listened to on the own window only', async () => {
    const moved: unknown[] = [];
    const pending = Promise.all([
      fw.getCurrent().onMoved((r) => moved.push(r.payload)),
      fw.getCurrent().onResized(() => {}),
      fw.getCurrent().onBlur(() => {}),
    ]);
    FakeSocket.last().accept();
    await pending;
    const socket = FakeSocket.last();
    const own = { kind: 'Window', label: 'preview' };
    expect(socket.sent.slice(1)).toEqual([
      { listen: { event: fw.WINDOW_EVENTS.moved, id: 1, target: own } },
      { listen: { event: fw.WINDOW_EVENTS.resized, id: 2, target: own } },
      { listen: { event: fw.WINDOW_EVENTS.blur, id: 3, target: own } },
    ]);
    socket.push({ event: fw.WINDOW_EVENTS.moved, id: 1, payload: { x: 3, y: 4 } });
    expect(moved).toEqual([{ x: 3, y: 4 }]);
  });
});

describe('drag regions', () => {
  beforeEach(async () => {
    await load('/index.html?window=search');
    document.body.innerHTML = `
      <div id="strip" data-quillet-drag-region><span id="grip"></span></div>
      <div id="off" data-quillet-drag-region="false"></div>
      <div id="plain"></div>`;
    fw.installDragRegions(document);
    fw.installDragRegions(document); // once is enough
  });

  const press = (id: string, init: MouseEventInit) =>
    document.getElementById(id)?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init }));

  const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

  it('a left press on the region starts a system move, a double press toggles maximize', async () => {
    press('strip', { button: 0, detail: 1 });
    press('strip', { button: 0, detail: 2 }); // refused for this window: ignored
    await settle();
    expect(calls.map((c) => c.command)).toEqual(['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
  });

  it('other buttons, children of the region and regions switched off do nothing', async () => {
    press('strip', { button: 2, detail: 1 });
    press('grip', { button: 0, detail: 1 });
    press('off', { button: 0, detail: 1 });
    press('plain', { button: 0, detail: 1 });
    await settle();
    expect(calls).toEqual([]);
  });
});
