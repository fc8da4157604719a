import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bytes, FakeSocket, installFakeBridge, json, rejection, TOKEN, type Call } from './fake-bridge';

type Framework = typeof import('./index');
let fw: Framework;

async function load(): Promise<Framework> {
  vi.resetModules();
  return import('./index');
}

// What a call comes to, either way: the value, or the text of the Error it rejects with.
async function outcome(promise: Promise<unknown>): Promise<unknown> {
  try {
    const value = await promise;
    return value instanceof ArrayBuffer ? { bytes: [...new Uint8Array(value)] } : { value };
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    return { error: (error as Error).message };
  }
}

// Until the socket the first call opened is up and has named its window.
async function openSocket(): Promise<FakeSocket> {
  await outcome(fw.invoke('echo'));
  const socket = FakeSocket.last();
  socket.accept();
  expect(socket.sent[0]).toEqual({ token: TOKEN });
  return socket;
}

describe('calls over the event socket', () => {
  let calls: Call[];
  beforeEach(async () => {
    calls = installFakeBridge({
      echo: (call) => json({ got: call.body }),
      nothing: () => new Response('', { status: 200, headers: { 'Content-Type': 'application/json' } }),
      storage_asset: () => bytes(new Uint8Array([0, 1, 2, 255])),
      storage_import: (call) => json({ size: (call.body as Uint8Array).byteLength, type: call.contentType }),
      storage_save: () => rejection('Command storage_save not allowed by ACL'),
      bom: () => rejection('\ufeff保存服务不可用\n'),
      broken: () => new Response('{', { status: 200, headers: { 'Content-Type': 'application/json' } }),
      gone: () => new Response(null, { status: 403 }),
    });
    fw = await load();
  });

  it('answers every kind of call as its post does', async () => {
    const cases: Array<[string, Record<string, unknown> | Uint8Array | undefined]> = [
      ['echo', { id: 'a', n: [1, '便笺'] }],
      ['echo', undefined],
      ['nothing', {}],
      ['storage_asset', { id: 'x' }],
      ['storage_import', new Uint8Array([9, 8, 7, 6]).subarray(1, 3)],
      ['storage_save', {}],
      ['bom', {}],
      ['broken', {}],
      ['gone', {}],
    ];
    const posted = [];
    for (const [command, args] of cases) posted.push(await outcome(fw.invoke(command, args)));
    expect(calls.every((call) => call.via === 'post')).toBe(true);

    FakeSocket.last().accept();
    const before = calls.length;
    const carried = [];
    for (const [command, args] of cases) carried.push(await outcome(fw.invoke(command, args)));
    expect(carried).toEqual(posted);
    expect(calls.slice(before).map((call) => call.via)).toEqual(cases.map(() => 'socket'));
    expect(vi.mocked(fetch)).toHaveBeenCalledTimes(cases.length);
    expect(carried[6]).toEqual({ error: '\ufeff保存服务不可用\n' });
  });

  it('passes request headers on, never a foreign token, and matches answers to their calls', async () => {
    const socket = await openSocket();
    const first = fw.invoke('echo', { n: 1 }, { headers: { 'X-Custom': 'kept', 'X-Quillet-Window-Token': 'f'.repeat(64) } });
    const second = fw.invoke('echo', { n: 2 });
    await expect(second).resolves.toEqual({ got: { n: 2 } });
    await expect(first).resolves.toEqual({ got: { n: 1 } });
    const call = calls.at(-2);
    expect(call?.via).toBe('socket');
    expect(call?.headers.get('X-Custom')).toBe('kept');
    expect(call?.headers.get('X-Quillet-Window-Token')).toBe(TOKEN);
    expect(socket.sent).toHaveLength(1);
  });

  it('rejects the calls under way when the socket drops, then posts until it is back', async () => {
    const socket = await openSocket();
    vi.spyOn(socket, 'send').mockImplementation(() => undefined);
    const lost = fw.invoke('echo', {});
    socket.drop();
    await expect(outcome(lost)).resolves.toEqual({
      error: 'Command echo did not reach the application: the event socket closed',
    });
    await expect(fw.invoke('echo', { n: 3 })).resolves.toEqual({ got: { n: 3 } });
    expect(calls.at(-1)?.via).toBe('post');
  });

  it('posts bodies too large for the socket', async () => {
    await openSocket();
    await expect(fw.invoke('storage_import', new Uint8Array(2 * 1024 * 1024))).resolves.toEqual({
      size: 2 * 1024 * 1024,
      type: 'application/octet-stream',
    });
    expect(calls.at(-1)?.via).toBe('post');
  });
});

describe('the first call', () => {
  it('is marked once on the page timeline, with its command', async () => {
    installFakeBridge({ echo: () => json(null) });
    performance.clearMarks();
    fw = await load();
    await outcome(fw.invoke('echo'));
    await outcome(fw.invoke('echo', { again: true }));
    const marks = performance.getEntriesByName('quillet-first-call', 'mark') as PerformanceMark[];
    expect(marks.map((m) => m.detail as unknown)).toEqual(['echo']);
  });
});
