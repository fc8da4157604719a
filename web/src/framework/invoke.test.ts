import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bytes, deferred, installFakeBridge, json, rejection, TOKEN, type Call } from './fake-bridge';

type Framework = typeof import('./index');
let fw: Framework;

async function load(): Promise<Framework> {
  vi.resetModules();
  return import('./index');
}

// The text of a rejection, which must be an Error.
async function rejectionOf(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    return (error as Error).message;
  }
  throw new Error('expected a rejection');
}

describe('invoke', () => {
  let calls: Call[];
  beforeEach(async () => {
    calls = installFakeBridge({
      echo: (call) => json({ got: call.body }),
      nothing: () => json(null),
      storage_asset: () => bytes(new Uint8Array([0, 1, 2, 255])),
      storage_import: (call) => json({ size: (call.body as Uint8Array).byteLength, type: call.contentType }),
      storage_save: () => rejection('Command storage_save not allowed by ACL'),
      bom: () => rejection('\ufeff保存服务不可用'),
      'plugin:window|outer_position': () => json({ x: -8, y: 20 }),
    });
    fw = await load();
  });

  it('posts the argument object with the window token and resolves with the JSON result', async () => {
    await expect(fw.invoke('echo', { id: 'a', n: 2 })).resolves.toEqual({ got: { id: 'a', n: 2 } });
    await expect(fw.invoke('echo')).resolves.toEqual({ got: {} });
    await expect(fw.invoke('nothing')).resolves.toBeNull();
    expect(calls[0]?.headers.get('X-Quillet-Window-Token')).toBe(TOKEN);
    expect(calls[0]?.contentType).toBe('application/json');
    const [url, init] = vi.mocked(fetch).mock.calls[0] as [string, RequestInit];
    expect(url).toBe('/ipc/echo');
    expect(init).toMatchObject({ method: 'POST', mode: 'same-origin', credentials: 'omit', cache: 'no-store' });
  });

  it('sends and receives raw bytes', async () => {
    const answer = await fw.invoke<ArrayBuffer>('storage_asset', { id: 'x' });
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer)]).toEqual([0, 1, 2, 255]);
    const source = new Uint8Array([9, 8, 7, 6, 5, 4]);
    await expect(fw.invoke('storage_import', source.subarray(1, 4))).resolves.toEqual({
      size: 3,
      type: 'application/octet-stream',
    });
    await expect(fw.invoke('storage_import', source.buffer)).resolves.toEqual({ size: 6, type: 'application/octet-stream' });
  });

  it('rejects with the native error text unchanged', async () => {
    await expect(rejectionOf(fw.invoke('storage_save', {}))).resolves.toBe('Command storage_save not allowed by ACL');
    await expect(rejectionOf(fw.invoke('bom'))).resolves.toBe('\ufeff保存服务不可用');
    await expect(rejectionOf(fw.invoke('no_such'))).resolves.toBe('unknown command no_such');
  });

  it('rejects with a text when the bridge answers nothing or cannot be reached', async () => {
    history.replaceState(null, '', '/index.html?window=main');
    const fresh = await load();
    const refused = await rejectionOf(fresh.invoke('echo'));
    expect(refused).toBe('Command echo was refused by the application (HTTP 403)');
    vi.mocked(fetch).mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(rejectionOf(fw.invoke('echo'))).resolves.toBe(
      'Command echo did not reach the application: Failed to fetch',
    );
  });

  it('carries framework command names in the path and passes request headers on, but never a foreign token', async () => {
    await expect(
      fw.invoke('plugin:window|outer_position', {}, { headers: { 'X-Extra': '1', 'X-Quillet-Window-Token': 'f'.repeat(64) } }),
    ).resolves.toEqual({ x: -8, y: 20 });
    const [url] = vi.mocked(fetch).mock.calls[0] as [string];
    expect(url).toBe('/ipc/plugin%3Awindow%7Couter_position');
    expect(calls[0]?.headers.get('X-Extra')).toBe('1');
    expect(calls[0]?.headers.get('X-Quillet-Window-Token')).toBe(TOKEN);
  });

  it('ignores a fragment that is not a window token', async () => {
    for (const hash of ['#token=abc', `#token=${TOKEN}0`, `#tok=${TOKEN}`]) {
      history.replaceState(null, '', `/index.html${hash}`);
      const fresh = await load();
      await fresh.invoke('echo').catch(() => {});
      expect(calls.at(-1)?.headers.get('X-Quillet-Window-Token')).toBe('');
    }
  });

  it('errorText shows command errors unchanged', () => {
    expect(fw.errorText('有操作未完成')).toBe('有操作未完成');
    expect(fw.errorText(new Error('boom'))).toBe('boom');
    expect(fw.errorText(42)).toBe('42');
  });
});

describe('tracked calls and settlePendingCalls', () => {
  let answers: Array<{ command: string; answer: (r: Response) => void }>;

  beforeEach(async () => {
    vi.useFakeTimers();
    answers = [];
    const later = (call: Call) => {
      const d = deferred<Response>();
      answers.push({ command: call.command, answer: d.resolve });
      return d.promise;
    };
    installFakeBridge({ slow: later, update_status: later });
    fw = await load();
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  // Settles the oldest outstanding call.
  async function answer(response: Response): Promise<void> {
    await vi.waitFor(() => expect(answers.length).toBeGreaterThan(0));
    answers.shift()?.answer(response);
    await vi.advanceTimersByTimeAsync(0);
  }

  // 'pending', 'resolved', or the message of the Error it rejected with.
  function watch(promise: Promise<void>): { state: () => string } {
    let state = 'pending';
    promise.then(
      () => (state = 'resolved'),
      (error: unknown) => (state = error instanceof Error ? error.message : `not an Error: ${String(error)}`),
    );
    return { state: () => state };
  }

  it('with nothing pending resolves after one 50 ms pause', async () => {
    fw.beginFailureWatch();
    const settle = watch(fw.settlePendingCalls());
    await vi.advanceTimersByTimeAsync(49);
    expect(settle.state()).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(settle.state()).toBe('resolved');
  });

  it('fails when a call running at the start fails afterwards during the watch', async () => {
    const call = fw.trackedInvoke('slow');
    const seen = rejectionOf(call);
    fw.beginFailureWatch();
    const settle = watch(fw.settlePendingCalls());
    await vi.advanceTimersByTimeAsync(500);
    expect(settle.state()).toBe('pending');
    await answer(rejection('保存失败'));
    await expect(seen).resolves.toBe('保存失败');
    await vi.advanceTimersByTimeAsync(50);
    expect(settle.state()).toBe('有操作未完成，请检查并重试。');
    expect(fw.UNFINISHED_WORK).toBe('有操作未完成，请检查并重试。');
  });

  it('waits for a call started while it waits', async () => {
    const first = fw.trackedInvoke('slow');
    fw.beginFailureWatch();
    const settle = watch(fw.settlePendingCalls());
    await answer(json(1));
    await expect(first).resolves.toBe(1);
    await vi.advanceTimersByTimeAsync(20);
    const second = fw.trackedInvoke('slow'); // during the 50 ms pause
    await vi.advanceTimersByTimeAsync(1000);
    expect(settle.state()).toBe('pending');
    await answer(json(2));
    await expect(second).resolves.toBe(2);
    await vi.advanceTimersByTimeAsync(49);
    expect(settle.state()).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(settle.state()).toBe('resolved');
  });

  it('counts only failures while the watch is on, and only of tracked calls', async () => {
    const before = rejectionOf(fw.trackedInvoke('slow'));
    await answer(rejection('early'));
    await before;
    fw.beginFailureWatch();
    const plain = rejectionOf(fw.invoke('update_status'));
    await answer(rejection('plain'));
    await plain;
    const late = fw.trackedInvoke('slow').catch(() => {});
    fw.endFailureWatch();
    await answer(rejection('late'));
    await late;
    const settle = watch(fw.settlePendingCalls());
    await vi.advanceTimersByTimeAsync(50);
    expect(settle.state()).toBe('resolved');
  });

  it('a new watch forgets an earlier failure', async () => {
    fw.beginFailureWatch();
    const failing = fw.trackedInvoke('slow').catch(() => {});
    await answer(rejection('x'));
    await failing;
    fw.beginFailureWatch();
    const settle = watch(fw.settlePendingCalls());
    await vi.advanceTimersByTimeAsync(50);
    expect(settle.state()).toBe('resolved');
  });
});
