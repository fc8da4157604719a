import { describe, expect, it, vi } from 'vitest';
import { defaultAppearance } from '../appearance';
import type { Appearance } from '../records';
import { Preferences, READ_FAILED, SAVE_FAILED } from './preferences.svelte';

const record = (revision: number, extra: Partial<Appearance> = {}): Appearance => ({ ...defaultAppearance, revision, ...extra });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe('preferences store', () => {
  it('accepts equal and newer revisions and ignores older ones', () => {
    const store = new Preferences({ save: vi.fn(), subscribe: vi.fn() });
    store.accept(record(3, { fontSize: 15 }));
    store.accept(record(3, { fontSize: 16 }));
    store.accept(record(2, { fontSize: 12 }));
    expect(store.value).toMatchObject({ revision: 3, fontSize: 16 });
  });

  it('merges patches made during a write into one next write based on the returned record', async () => {
    const answers = [deferred<Appearance>(), deferred<Appearance>()];
    const save = vi.fn((_appearance: Appearance, _reselect: boolean) => answers[save.mock.calls.length - 1]!.promise);
    const store = new Preferences({ save, subscribe: vi.fn() });
    const first = store.save({ material: 'glass', theme: 'dark' });
    void store.save({ material: 'liquid' });
    void store.save({ opacity: 0.8 });
    expect(save).toHaveBeenCalledTimes(1);
    expect(store.saving).toBe(true);
    answers[0]!.resolve(record(1, { material: 'glass' }));
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    expect(save.mock.calls[1]![0]).toMatchObject({ revision: 1, material: 'liquid', opacity: 0.8 });
    expect(save.mock.calls[1]![1]).toBe(true);
    answers[1]!.resolve(record(2, { material: 'liquid', opacity: 0.8 }));
    await first;
    expect(store.saving).toBe(false);
    expect(store.value).toMatchObject({ revision: 2, material: 'liquid' });
  });

  it('reports a failed write, raises resetEpoch and still sends what is pending', async () => {
    const failure = deferred<Appearance>();
    const save = vi
      .fn<(appearance: Appearance, reselect: boolean) => Promise<Appearance>>()
      .mockReturnValueOnce(failure.promise)
      .mockResolvedValueOnce(record(1, { iconSize: 20 }));
    const store = new Preferences({ save, subscribe: vi.fn() });
    const loop = store.save({ fontSize: 18 });
    void store.save({ iconSize: 20 });
    failure.reject('外观已在其他窗口更新，请刷新后重试');
    await loop;
    expect(save).toHaveBeenCalledTimes(2);
    expect(save.mock.calls[1]![0]).toMatchObject({ iconSize: 20, fontSize: 14 });
    expect(save.mock.calls[1]![1]).toBe(false);
    expect(store.resetEpoch).toBe(1);
    expect(store.error).toBe(`${SAVE_FAILED}外观已在其他窗口更新，请刷新后重试`);
    expect(store.saving).toBe(false);
  });

  it('is ready with the first record and reports a failed read', async () => {
    let deliver: (value: Appearance) => void = () => {};
    const stop = vi.fn();
    const store = new Preferences({
      save: vi.fn(),
      subscribe: (callback) => {
        deliver = callback;
        return Promise.resolve(stop);
      },
    });
    const release = store.subscribe();
    await vi.waitFor(() => expect(store.ready).toBe(false));
    deliver(record(4));
    expect(store.ready).toBe(true);
    release();
    await vi.waitFor(() => expect(stop).toHaveBeenCalled());

    const broken = new Preferences({ save: vi.fn(), subscribe: () => Promise.reject(new Error('没有外观')) });
    broken.subscribe();
    await vi.waitFor(() => expect(broken.error).toBe(`${READ_FAILED}没有外观`));
    expect(broken.ready).toBe(false);
  });
});
