import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, installFakeBridge, json, rejection, TOKEN, type Call } from './fake-bridge';
import type { EventRecord } from './event';

type Framework = typeof import('./index');
let fw: Framework;
let calls: Call[];

beforeEach(async () => {
  calls = installFakeBridge({
    'plugin:event|emit': () => json(null),
    'plugin:event|emit_to': () => rejection('Command plugin:event|emit_to not allowed by ACL'),
  });
  vi.resetModules();
  fw = await import('./index');
});

// Lets the page's pending promise callbacks run.
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('listen', () => {
  it('opens the socket once, sends the token first, then each listener with its target', async () => {
    const seen: EventRecord[] = [];
    const a = fw.listen('appearance-changed', (r) => seen.push(r));
    const b = fw.listen('search-show', (r) => seen.push(r), { target: 'search' });
    const c = fw.listen('preview-changed', (r) => seen.push(r), { target: { kind: 'Window', label: 'preview' } });
    expect(FakeSocket.instances).toHaveLength(1);
    const socket = FakeSocket.last();
    expect(socket.url).toBe('ws://127.0.0.1:4100/events');
    let settled = false;
    void Promise.all([a, b, c]).then(() => (settled = true));
    await flush();
    expect(settled).toBe(false); // not before the registrations are sent
    socket.accept();
    await Promise.all([a, b, c]);
    expect(socket.sent).toEqual([
      { token: TOKEN },
      { listen: { event: 'appearance-changed', id: 1, target: { kind: 'Any' } } },
      { listen: { event: 'search-show', id: 2, target: { kind: 'AnyLabel', label: 'search' } } },
      { listen: { event: 'preview-changed', id: 3, target: { kind: 'Window', label: 'preview' } } },
    ]);
    // A listener added on an open socket is sent at once, on the same socket.
    await fw.listen('update-state', () => {});
    expect(socket.sent.at(-1)).toEqual({ listen: { event: 'update-state', id: 4, target: { kind: 'Any' } } });
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it('hands each message to the listener of its id, and nothing after unlisten', async () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const pending = Promise.all([
      fw.listen('x', (r) => first.push(r)),
      fw.listen('x', (r) => second.push(r.payload)),
    ]);
    FakeSocket.last().accept();
    const [unlistenFirst] = await pending;
    const socket = FakeSocket.last();
    socket.push({ event: 'x', id: 1, payload: { revision: 5 } });
    socket.push({ event: 'x', id: 2, payload: 'b' });
    socket.push({ event: 'y', id: 2, payload: 'wrong event for the id' });
    socket.push({ event: 'x', id: 9, payload: 'nobody' });
    socket.push({ event: 'x', id: 2 });
    expect(first).toEqual([{ event: 'x', id: 1, payload: { revision: 5 } }]);
    expect(second).toEqual(['b', null]);
    await unlistenFirst();
    expect(socket.sent.at(-1)).toEqual({ unlisten: { event: 'x', id: 1 } });
    socket.push({ event: 'x', id: 1, payload: 'late' });
    expect(first).toHaveLength(1);
    await unlistenFirst(); // twice: nothing more is sent
    expect(socket.sent.filter((m) => 'unlisten' in (m as object))).toHaveLength(1);
  });

  it('ignores malformed messages', async () => {
    const seen: unknown[] = [];
    const pending = fw.listen('x', (r) => seen.push(r.payload));
    FakeSocket.last().accept();
    await pending;
    const socket = FakeSocket.last();
    for (const data of ['not json', '7', 'null', '{"event":"x","id":"1"}']) {
      socket.onmessage?.(new MessageEvent('message', { data }));
    }
    socket.push({ event: 'x', id: 1, payload: 'ok' });
    expect(seen).toEqual(['ok']);
  });

  it('refuses event names the native side would never deliver', async () => {
    await expect(fw.listen('bad name', () => {})).rejects.toEqual(new Error('invalid event name: bad name'));
    await expect(fw.listen('', () => {})).rejects.toEqual(new Error('invalid event name: '));
    expect(FakeSocket.instances).toHaveLength(0);
  });
});

describe('once', () => {
  it('delivers only the first of two events that arrive back to back, unregistering before the handler runs', async () => {
    const seen: unknown[] = [];
    let sentWhenHandled: unknown[] = [];
    const pending = fw.once('update-ended', (r) => {
      seen.push(r.payload);
      sentWhenHandled = [...FakeSocket.last().sent];
    });
    FakeSocket.last().accept();
    await pending;
    const socket = FakeSocket.last();
    socket.push({ event: 'update-ended', id: 1, payload: 7 });
    socket.push({ event: 'update-ended', id: 1, payload: 8 });
    expect(seen).toEqual([7]);
    expect(sentWhenHandled.at(-1)).toEqual({ unlisten: { event: 'update-ended', id: 1 } });
  });

  it('can be removed before any event', async () => {
    const seen: unknown[] = [];
    const pending = fw.once('e', (r) => seen.push(r));
    FakeSocket.last().accept();
    const unlisten = await pending;
    await unlisten();
    FakeSocket.last().push({ event: 'e', id: 1, payload: 1 });
    expect(seen).toEqual([]);
  });
});

describe('the event socket', () => {
  afterEach(() => vi.useRealTimers());

  it('reconnects after a drop and registers again only the listeners still wanted', async () => {
    vi.useFakeTimers();
    const seen: unknown[] = [];
    const pending = Promise.all([fw.listen('a', (r) => seen.push(r.payload)), fw.listen('b', () => {}, { target: 'main' })]);
    FakeSocket.last().accept();
    const [, unlistenB] = await pending;
    FakeSocket.last().drop();
    await unlistenB(); // while disconnected: nothing to send, nothing to register again
    await vi.advanceTimersByTimeAsync(99);
    expect(FakeSocket.instances).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.instances).toHaveLength(2);
    const second = FakeSocket.last();
    second.accept();
    expect(second.sent).toEqual([{ token: TOKEN }, { listen: { event: 'a', id: 1, target: { kind: 'Any' } } }]);
    second.push({ event: 'a', id: 1, payload: 'again' });
    expect(seen).toEqual(['again']);
  });

  it('backs off while the bridge refuses the socket, and listen waits for it', async () => {
    vi.useFakeTimers();
    let registered = false;
    void fw.listen('a', () => {}).then(() => (registered = true));
    const gaps: number[] = [];
    let last = Date.now();
    for (let attempt = 0; attempt < 8; attempt++) {
      FakeSocket.last().onerror?.(new Event('error'));
      FakeSocket.last().drop(); // error then close: one retry only
      const count = FakeSocket.instances.length;
      while (FakeSocket.instances.length === count) await vi.advanceTimersByTimeAsync(10);
      gaps.push(Date.now() - last);
      last = Date.now();
    }
    expect(gaps).toEqual([100, 200, 400, 800, 1600, 3200, 5000, 5000]);
    expect(registered).toBe(false);
    FakeSocket.last().accept();
    await vi.advanceTimersByTimeAsync(0);
    expect(registered).toBe(true);
  });

  it('stays closed after a drop when no listener is left', async () => {
    vi.useFakeTimers();
    const pending = fw.listen('a', () => {});
    FakeSocket.last().accept();
    await (await pending)();
    FakeSocket.last().drop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.instances).toHaveLength(1);
  });
});

describe('emit', () => {
  it('emit and emitTo go through the framework commands', async () => {
    await fw.emit('note-links', { ids: ['a'] });
    await expect(fw.emitTo('settings', 'settings-navigate', 'about')).rejects.toEqual(
      new Error('Command plugin:event|emit_to not allowed by ACL'),
    );
    expect(calls.map((c) => [c.command, c.body])).toEqual([
      ['plugin:event|emit', { event: 'note-links', payload: { ids: ['a'] } }],
      ['plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'settings' }, event: 'settings-navigate', payload: 'about' }],
    ]);
  });
});
