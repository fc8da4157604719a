import type { JsonNode } from '../editor/identity';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PAGE_NOT_SAVED,
  PAGE_TOO_LARGE,
  PageStore,
  SETTINGS_NOT_SAVED,
  SOURCE_CHANGED,
  UNSAVED_CHANGES,
  UNSAVED_PREFERENCES,
  deepEqual,
  type Page,
  type SaveReceipt,
  type StoreStatus,
} from './pages';

const doc = (text: string) => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] });
const page = (pageId: string, revision = 1, text = ''): Page => ({
  pageId,
  schemaVersion: 1,
  revision,
  title: '',
  document: doc(text),
});

interface Save {
  at: number;
  requestId: string;
  page: Page;
  answer: (receipt?: Partial<SaveReceipt>) => void;
  refuse: (text: string) => void;
}

// A port whose saves the test answers by hand (or at once, with `autoAnswer`).
function harness(pages: Page[] = [page('a')], { autoAnswer = true } = {}) {
  const saves: Save[] = [];
  const settingsCalls: unknown[] = [];
  let settingsFail = false;
  const statuses: StoreStatus[] = [];
  const store = new PageStore(
    pages,
    { currentPage: 'a' },
    {
      save(requestId, saved) {
        return new Promise<SaveReceipt>((resolve, reject) => {
          const exact = { requestId, pageId: saved.pageId, revision: saved.revision };
          const entry: Save = {
            at: Date.now(),
            requestId,
            page: saved,
            answer: (receipt = {}) => resolve({ ...exact, ...receipt }),
            refuse: (text) => reject(new Error(text)),
          };
          saves.push(entry);
          if (autoAnswer) entry.answer();
        });
      },
      async settings(settings) {
        settingsCalls.push(settings);
        if (settingsFail) throw new Error('保存服务不可用');
      },
    },
    (status) => statuses.push(status),
  );
  return {
    store,
    saves,
    settingsCalls,
    statuses,
    failSettings: (fail: boolean) => (settingsFail = fail),
    last: () => statuses[statuses.length - 1],
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('save timing', () => {
  // Saving starts 400 ms after the last change and at most 2,000 ms after the first unsaved
  // change; a save clears both timers, so the next change starts a new deadline.
  it.each([
    { edits: 25, expected: [2000, 2800] },
    // Ten edits span 900 ms: the debounce fires first and one save holds them all.
    { edits: 10, expected: [1300] },
    { edits: 1, expected: [400] },
  ])('$edits edits 100 ms apart save at $expected ms', async ({ edits, expected }) => {
    const { store, saves } = harness();
    for (let i = 0; i < edits; i += 1) {
      store.edit('a', { document: doc(`edit ${i}`) });
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves.map((s) => s.at)).toEqual(expected);
    expect(saves.at(-1)!.page.document).toEqual(doc(`edit ${edits - 1}`));
    expect(store.drafts()).toEqual([]);
  });

  it('an edit that repeats the held content neither raises the revision nor schedules', async () => {
    const { store, saves } = harness([page('a', 4, 'same')]);
    // Keys in another order are the same document.
    store.edit('a', { document: { content: [{ content: [{ text: 'same', type: 'text' }], type: 'paragraph' }], type: 'doc' } });
    store.edit('a', { title: '' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toEqual([]);
    expect(store.page('a')!.revision).toBe(4);
  });

  it('while paused, changed preferences are still saved after the debounce, pages are not', async () => {
    const { store, saves, settingsCalls } = harness();
    store.pause();
    store.edit('a', { document: doc('x') });
    store.preferences({ currentPage: 'b' });
    await vi.advanceTimersByTimeAsync(400);
    expect(settingsCalls).toEqual([{ currentPage: 'b' }]);
    expect(saves).toEqual([]);
    expect(store.status().dirty).toBe(1);
    store.resume();
    await vi.advanceTimersByTimeAsync(400);
    expect(saves.map((s) => s.page.revision)).toEqual([2]);
  });
});

describe('receipts', () => {
  it('request ids are save-<serial>-<pageId>-<revision>, pages saved in the order they were held', async () => {
    const { store, saves } = harness([page('a', 3), page('b', 7)]);
    store.edit('b', { title: 'B' });
    store.edit('a', { title: 'A' });
    await store.flush();
    store.edit('a', { title: 'A2' });
    await store.flush();
    expect(saves.map((s) => s.requestId)).toEqual(['save-1-a-4', 'save-2-b-8', 'save-3-a-5']);
  });

  it('an edit while the save is in flight is saved again in the same run', async () => {
    const { store, saves } = harness([page('a')], { autoAnswer: false });
    store.edit('a', { document: doc('one') });
    const flushing = store.flush();
    await vi.advanceTimersByTimeAsync(0);
    store.edit('a', { document: doc('two') });
    saves[0]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(2);
    expect(saves[1]!.page.document).toEqual(doc('two'));
    expect(store.status()).toEqual({ error: '', dirty: 1, saving: true });
    saves[1]!.answer();
    await flushing;
    expect(store.status()).toEqual({ error: '', dirty: 0, saving: false });
  });

  it.each([
    ['another revision', { revision: 99 }],
    ['another request id', { requestId: 'save-9-a-2' }],
    ['another page', { pageId: 'b' }],
  ])('a receipt with %s fails: the page keeps its error and stays dirty', async (_, receipt) => {
    const { store, saves } = harness([page('a')], { autoAnswer: false });
    store.edit('a', { document: doc('x') });
    const flushing = store.flush();
    await vi.advanceTimersByTimeAsync(0);
    saves[0]!.answer(receipt);
    await expect(flushing).rejects.toThrow(UNSAVED_CHANGES);
    expect(store.status()).toEqual({ error: PAGE_NOT_SAVED, dirty: 1, saving: false });
    // No automatic retry; the next flush tries again and clears the error.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves).toHaveLength(1);
    const retry = store.flush();
    await vi.advanceTimersByTimeAsync(0);
    saves[1]!.answer();
    await retry;
    expect(store.status()).toEqual({ error: '', dirty: 0, saving: false });
  });

  it('a save the store refuses for size says so instead of a retry that cannot work', async () => {
    const big = 'x'.repeat(1_100_000);
    const cases: [string, JsonNode, string][] = [
      ['too many nodes', doc('x'), '文档超过当前保存限额'],
      ['over 2 MiB', { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: '汉'.repeat(800_000) + big }] }] }, '无法保存此页面版本或内容'],
      ['a small page the store refuses otherwise', doc('x'), '无法保存此页面版本或内容'],
    ];
    for (const [name, document, refusal] of cases) {
      const { store, saves } = harness([page('a')], { autoAnswer: false });
      store.edit('a', { document });
      const flushing = store.flush();
      await vi.advanceTimersByTimeAsync(0);
      saves[0]!.refuse(refusal);
      await expect(flushing).rejects.toThrow(UNSAVED_CHANGES);
      const expected = name === 'a small page the store refuses otherwise' ? PAGE_NOT_SAVED : PAGE_TOO_LARGE;
      expect([name, store.status().error]).toEqual([name, expected]);
    }
  });

  it('a refused save ends the run before the preferences', async () => {
    const { store, saves, settingsCalls } = harness([page('a')], { autoAnswer: false });
    store.edit('a', { document: doc('x') });
    store.preferences({ currentPage: 'z' });
    const flushing = store.flush();
    await vi.advanceTimersByTimeAsync(0);
    saves[0]!.refuse('页面版本冲突；请保留当前内容并重新打开检查');
    await expect(flushing).rejects.toThrow(UNSAVED_CHANGES);
    expect(settingsCalls).toEqual([]);
    expect(store.status().dirty).toBe(2);
  });

  it('refused preferences keep their error until they are saved', async () => {
    const { store, failSettings } = harness();
    failSettings(true);
    store.preferences({ currentPage: 'b' });
    await expect(store.flush()).rejects.toThrow(UNSAVED_PREFERENCES);
    expect(store.status()).toEqual({ error: SETTINGS_NOT_SAVED, dirty: 1, saving: false });
    failSettings(false);
    await store.flush();
    expect(store.status()).toEqual({ error: '', dirty: 0, saving: false });
  });

  it('flushPage waits for the running run, then saves the page until its held revision is stored', async () => {
    const { store, saves } = harness([page('a'), page('b')], { autoAnswer: false });
    store.edit('b', { title: 'other' });
    const background = store.flush();
    await vi.advanceTimersByTimeAsync(0);
    store.edit('a', { title: 'x' });
    const first = store.flushPage('a');
    saves[0]!.answer(); // b; the running run then saves a as well
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.map((s) => s.requestId)).toEqual(['save-1-b-2', 'save-2-a-2']);
    saves[1]!.answer();
    await background;
    expect(await first).toMatchObject({ revision: 2, title: 'x' });

    // An edit while flushPage's own save is in flight is saved by it too.
    store.edit('a', { title: 'y' });
    const second = store.flushPage('a');
    await vi.advanceTimersByTimeAsync(0);
    store.edit('a', { title: 'z' });
    saves[2]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.slice(2).map((s) => s.requestId)).toEqual(['save-3-a-3', 'save-4-a-4']);
    saves[3]!.answer();
    expect(await second).toMatchObject({ pageId: 'a', revision: 4, title: 'z' });
    expect(store.drafts()).toEqual([]);
  });
});

describe('holding pages', () => {
  it('loaded pages are clean, seeded pages dirty, and neither replaces a held page', async () => {
    const { store, saves } = harness([]);
    store.loaded(page('a', 5, 'stored'));
    store.seed(page('n', 1));
    store.loaded(page('n', 9));
    store.seed(page('a', 1));
    expect(store.drafts().map((p) => p.pageId)).toEqual(['n']);
    await vi.advanceTimersByTimeAsync(400);
    expect(saves.map((s) => s.requestId)).toEqual(['save-1-n-1']);
  });

  it('forget drops the page and its error', async () => {
    const { store, saves } = harness([page('a')], { autoAnswer: false });
    store.edit('a', { title: 'x' });
    const flushing = store.flush();
    await vi.advanceTimersByTimeAsync(0);
    saves[0]!.refuse('no');
    await expect(flushing).rejects.toThrow();
    store.forget(['a']);
    expect(store.status()).toEqual({ error: '', dirty: 0, saving: false });
    expect(store.page('a')).toBeUndefined();
  });

  it('confirmLinkedPage takes the stored page only on the held base revision', () => {
    const { store } = harness([page('a', 3)]);
    store.edit('a', { title: 'x' });
    expect(() => store.confirmLinkedPage(page('a', 5), 3)).toThrow(SOURCE_CHANGED);
    store.confirmLinkedPage({ ...page('a', 5), title: 'linked' }, 4);
    expect(store.page('a')).toMatchObject({ revision: 5, title: 'linked' });
    expect(store.drafts()).toEqual([]);
  });
});

describe('deepEqual', () => {
  it.each([
    [{ a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }, true],
    [{ a: undefined }, { b: undefined }, false],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [null, {}, false],
  ])('%j vs %j', (a, b, equal) => {
    expect(deepEqual(a, b)).toBe(equal);
  });
});
