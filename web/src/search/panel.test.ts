import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, json, rejection, type Call } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import type { SearchHit, SearchPanel } from './panel.svelte';

let native: Bridge;
let search: typeof import('./panel.svelte');
let panel: SearchPanel;
let materials: string[];
let scrolled: number[];

const hit = (pageId: string, state: SearchHit['state'] = 'daily'): SearchHit => ({ pageId, title: pageId, summary: `${pageId} text`, revision: 3, state });
const hits = (from: number, count: number) => Array.from({ length: count }, (_, i) => hit(`p${from + i}`));
const bodies = (command: string) => native.calls.filter((call) => call.command === command).map((call) => call.body);
const settle = () => vi.advanceTimersByTimeAsync(0);
const target = (pageId: string) => ({ page: { pageId, schemaVersion: 1, revision: 3, title: pageId, document: { type: 'doc', content: [] } }, files: {} });

beforeEach(async () => {
  vi.useFakeTimers();
  native = bridge('/index.html?window=search&section=appearance');
  native.answers.search_ready = () => json(null);
  native.answers.search_request = () => json(null);
  native.answers.search_close = () => json(null);
  native.answers.search_resize = () => json('glass');
  native.answers.note_search = (call: Call) => {
    const { query, offset } = call.body as { query: string; offset: number };
    return json({ items: query === '' ? hits(offset, 2) : [hit(`${query}-${offset}`)], more: false });
  };
  native.answers.note_search_target = (call: Call) => json(target((call.body as { id: string }).id));
  vi.resetModules();
  search = await import('./panel.svelte');
  panel = new search.SearchPanel();
  materials = [];
  scrolled = [];
  panel.view = { ...panel.view, setMaterial: (m) => materials.push(m), scrollTo: (top) => scrolled.push(top), scrollTop: () => 640 };
  const running = panel.start();
  await vi.advanceTimersByTimeAsync(100);
  await running;
});

afterEach(() => {
  panel.stop();
  vi.useRealTimers();
});

async function shown(session: number, archive: string | null = null): Promise<void> {
  native.socket().emit('search-show', { session, archive });
  await settle();
}

describe('sessions', () => {
  it('opens on a newer show, searches after the main window saved, and ignores older events', async () => {
    await shown(2);
    expect(panel.opened).toBe(true);
    expect(native.calls.map((c) => c.command).filter((c) => c !== 'search_ready')).toEqual(['search_request', 'note_search']);
    expect(bodies('search_request')[0]).toEqual({ action: { type: 'prepare' } });
    expect(panel.results.map((h) => h.pageId)).toEqual(['p0', 'p1']);
    // The view calls it when the panel opens and whenever the two-pane value changes.
    panel.syncSize();
    panel.syncSize();
    await settle();
    expect(bodies('search_resize')).toEqual([{ details: false, expected: 2 }]);
    expect(materials).toEqual(['glass']);

    native.socket().emit('search-hide', { session: 1, reset: true });
    await shown(2);
    expect(panel.opened).toBe(true);
    expect(panel.results).toHaveLength(2);

    // A material event of the current session wins over a resize answer still on its way.
    const resize = deferred<Response>();
    native.answers.search_resize = () => resize.promise;
    await panel.select(panel.results[0]!);
    panel.syncSize();
    native.socket().emit('search-material', { session: 2, material: 'liquid' });
    await settle();
    resize.resolve(json('black'));
    await settle();
    expect(materials.at(-1)).toBe('liquid');
  });

  it('keeps the query and results over a hide and clears them on a reset', async () => {
    await shown(1);
    panel.setQuery('猫');
    await settle();
    native.socket().emit('search-hide', { session: 1, reset: false });
    await settle();
    expect(panel.opened).toBe(false);
    expect(panel.query).toBe('猫');
    expect(panel.savedScroll).toBe(640);
    expect(materials.at(-1)).toBe('black');
    await shown(2);
    expect(scrolled).toContain(640);
    expect(panel.results.map((h) => h.pageId)).toEqual(['猫-0']);

    native.socket().emit('search-hide', { session: 3, reset: true });
    await settle();
    expect([panel.query, panel.results, panel.includeArchived, panel.savedScroll]).toEqual(['', [], false, 0]);
  });

  it('closes through the native side with its session and focus, unless a composition protects', async () => {
    await shown(4);
    panel.composition.start();
    panel.closeWindow();
    panel.composition.end(performance.now());
    panel.closeWindow();
    expect(bodies('search_close')).toEqual([]);
    vi.advanceTimersByTime(60);
    native.socket().emit('search-outside', { focus: false, session: 4 });
    await settle();
    expect(bodies('search_close')).toEqual([{ reset: false, focus: false, expected: 4 }]);
    expect(panel.focusBackOnClose).toBe(true);
  });
});

describe('searching', () => {
  it('answers only the last of quick keystrokes', async () => {
    await shown(1);
    const answers = new Map<string, ReturnType<typeof deferred<Response>>>();
    native.answers.note_search = (call: Call) => {
      const wait = deferred<Response>();
      answers.set((call.body as { query: string }).query, wait);
      return wait.promise;
    };
    for (const text of ['a', 'ab', 'abc']) {
      panel.setQuery(text);
      await settle();
    }
    expect(bodies('note_search').slice(-3).map((b) => (b as { query: string }).query)).toEqual(['a', 'ab', 'abc']);
    answers.get('abc')!.resolve(json({ items: [hit('abc')], more: false }));
    await settle();
    answers.get('a')!.resolve(json({ items: [hit('a')], more: true }));
    await settle();
    expect(panel.results.map((h) => h.pageId)).toEqual(['abc']);
    expect(panel.more).toBe(false);
    expect(panel.searching).toBe(false);
  });

  it('reloads as many pages as were shown when it refreshes, and appends the next page', async () => {
    native.answers.note_search = (call: Call) => {
      const { offset } = call.body as { offset: number };
      return json({ items: hits(offset, Math.min(50, 130 - offset)), more: offset + 50 < 130 });
    };
    await shown(1);
    await panel.search(true);
    await panel.search(true);
    expect(panel.results).toHaveLength(130);
    const before = bodies('note_search').length;
    await panel.search(false, true);
    expect(bodies('note_search').slice(before).map((b) => (b as { offset: number }).offset)).toEqual([0, 50, 100]);
    expect(panel.results).toHaveLength(130);
  });

  it('shows a failure with an empty list', async () => {
    native.answers.note_search = () => rejection('搜索失败');
    await shown(1);
    expect([panel.error, panel.results, panel.more]).toEqual(['搜索失败', [], false]);
  });
});

describe('opening', () => {
  it('hands a daily hit to the main window and closes', async () => {
    await shown(5);
    panel.setQuery('猫');
    await settle();
    await panel.open(panel.results[0]!);
    expect(bodies('search_request').at(-1)).toEqual({ action: { type: 'navigate', id: '猫-0', revision: 3, state: 'daily', query: '猫' } });
    expect(panel.opened).toBe(false);
    expect(bodies('search_close')).toEqual([{ reset: false, focus: true, expected: 5 }]);
  });

  it('previews an archived hit instead, and moves it back on request', async () => {
    await shown(1);
    await panel.open(hit('old', 'archived'));
    expect(panel.opened).toBe(true);
    expect(panel.preview?.hit.pageId).toBe('old');
    await panel.restore();
    expect(bodies('search_request').at(-1)).toEqual({ action: { type: 'restore', id: 'old', revision: 3 } });
    expect(panel.opened).toBe(false);
  });

  it('refreshes the list and shows the error when the main window refuses', async () => {
    await shown(1);
    native.answers.search_request = (call: Call) =>
      (call.body as { action: { type: string } }).action.type === 'navigate' ? rejection('页面已改变') : json(null);
    await panel.open(panel.results[1]!);
    expect(panel.error).toBe('页面已改变');
    expect(panel.opened).toBe(true);
    expect(panel.acting).toBe(false);
  });

  it('Enter opens the selected hit rather than the first', async () => {
    await shown(1);
    await panel.select(panel.results[1]!);
    panel.openFromInput();
    await settle();
    expect((bodies('search_request').at(-1) as { action: { id: string } }).action.id).toBe('p1');
  });
});

describe('direct mode', () => {
  it('shows an archived page, and refuses one that is no longer archived', async () => {
    native.answers.note_link_metadata = () => json([{ pageId: 'arch', title: '旧', state: 'archived', revision: 4 }]);
    await shown(1, 'arch');
    await settle();
    expect(panel.preview?.target.page.pageId).toBe('arch');
    expect(panel.wantsDetails).toBe(false);

    native.answers.note_link_metadata = () => json([{ pageId: 'arch', title: '旧', state: 'daily', revision: 5 }]);
    await shown(2, 'arch');
    await settle();
    expect(panel.error).toBe(search.DIRECT_CHANGED);
  });
});
