import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, json, rejection } from './framework/fake-bridge';
import { bridge, type Bridge } from './test-support';
import type { SavingStore } from './updates';

let page: Bridge;
let updates: typeof import('./updates');
let framework: typeof import('./framework');
let app: HTMLElement;
let stop: (() => Promise<void>) | undefined;

beforeEach(async () => {
  vi.useFakeTimers();
  page = bridge('/index.html?window=search');
  page.answers.update_saved = () => json(null);
  vi.resetModules();
  updates = await import('./updates');
  framework = await import('./framework');
  app = document.createElement('div');
});

afterEach(async () => {
  await stop?.();
  stop = undefined;
  vi.useRealTimers();
});

async function start(preferences?: () => Promise<SavingStore>): Promise<void> {
  const installed = updates.answerUpdatePrepare({ app, preferences });
  await vi.advanceTimersByTimeAsync(0);
  stop = await installed;
}

const receipts = () => page.calls.filter((c) => c.command === 'update_saved').map((c) => c.body);

async function prepare(id: number): Promise<void> {
  page.socket().emit('update-prepare', id);
  await vi.advanceTimersByTimeAsync(0);
}

describe('answerUpdatePrepare', () => {
  it('answers saved once the tracked calls settled, and keeps the page inert until the request ends', async () => {
    await start();
    const slow = deferred<Response>();
    page.answers.storage_save = () => slow.promise;
    const call = framework.trackedInvoke('storage_save');
    await prepare(7);
    expect(app.inert).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(receipts()).toEqual([]);
    slow.resolve(json(null));
    await call;
    await vi.advanceTimersByTimeAsync(50);
    expect(receipts()).toEqual([{ id: 7, saved: true }]);
    page.socket().emit('update-ended', 8);
    expect(app.inert).toBe(true);
    page.socket().emit('update-ended', 7);
    expect(app.inert).toBe(false);
  });

  it('answers not saved when a tracked call fails during the preparation, ignoring a failed answer', async () => {
    await start();
    const slow = deferred<Response>();
    page.answers.storage_save = () => slow.promise;
    const call = framework.trackedInvoke('storage_save').catch(() => {});
    page.answers.update_saved = (c) => ((c.body as { saved: boolean }).saved ? json(null) : rejection('保存请求已结束'));
    await prepare(3);
    slow.resolve(rejection('页面版本冲突'));
    await call;
    await vi.advanceTimersByTimeAsync(50);
    expect(receipts()).toEqual([{ id: 3, saved: false }]);
  });

  it('waits for an input-method composition to end, plus 80 ms, before it answers', async () => {
    await start();
    document.dispatchEvent(new Event('compositionstart'));
    await prepare(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(receipts()).toEqual([]);
    expect(app.inert).toBe(false); // the user can finish the composition
    document.dispatchEvent(new Event('compositionend'));
    await vi.advanceTimersByTimeAsync(79);
    expect(app.inert).toBe(false);
    await vi.advanceTimersByTimeAsync(40 + 50);
    expect(receipts()).toEqual([{ id: 1, saved: true }]);
  });

  it('a second request while the first waits cancels the first without an answer', async () => {
    await start();
    document.dispatchEvent(new Event('compositionstart'));
    await prepare(1);
    await vi.advanceTimersByTimeAsync(100);
    await prepare(2);
    document.dispatchEvent(new Event('compositionend'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(receipts()).toEqual([{ id: 2, saved: true }]);
    // Also while the first waits for the page's calls.
    const slow = deferred<Response>();
    page.answers.storage_save = () => slow.promise;
    const call = framework.trackedInvoke('storage_save');
    await prepare(3);
    await prepare(4);
    slow.resolve(json(null));
    await call;
    await vi.advanceTimersByTimeAsync(100);
    expect(receipts()).toEqual([
      { id: 2, saved: true },
      { id: 4, saved: true },
    ]);
  });

  it('in the settings window waits for the preferences store to save, and reports its error', async () => {
    const store = { saving: true, error: null as string | null };
    await start(async () => store);
    await prepare(4);
    await vi.advanceTimersByTimeAsync(400);
    expect(receipts()).toEqual([]);
    store.saving = false;
    await vi.advanceTimersByTimeAsync(40);
    expect(receipts()).toEqual([{ id: 4, saved: true }]);
    store.error = '外观保存失败';
    await prepare(5);
    await vi.advanceTimersByTimeAsync(100);
    expect(receipts().at(-1)).toEqual({ id: 5, saved: false });
  });
});

describe('update commands', () => {
  it('go through the plain call, outside the failure watch', async () => {
    page.answers.update_status = () => json({ phase: 'idle' });
    await expect(updates.readUpdateStatus()).resolves.toEqual({ phase: 'idle' });
    await updates.setAutomaticUpdates(false).catch(() => {});
    await updates.sendSaveReceipt(9, true);
    expect(page.calls.map((c) => [c.command, c.body])).toEqual([
      ['update_status', {}],
      ['update_automatic', { enabled: false }],
      ['update_saved', { id: 9, saved: true }],
    ]);
    framework.beginFailureWatch();
    await updates.checkUpdate().catch(() => {});
    const settled = framework.settlePendingCalls();
    await vi.advanceTimersByTimeAsync(50);
    await expect(settled).resolves.toBeUndefined();
  });
});
