import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, rejection } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import type { IslandPage } from './page.svelte';

let native: Bridge;
let page: IslandPage;
let search: typeof import('./search');

const summary = (pageId: string) => ({ pageId, title: pageId.toUpperCase(), summary: '' });
const stored = (pageId: string) => ({ pageId, schemaVersion: 1, revision: 2, title: pageId.toUpperCase(), document: { type: 'doc', content: [{ type: 'paragraph' }] } });
const bodies = (command: string) => native.calls.filter((call) => call.command === command).map((call) => call.body);
const navigate = (id: number, session: number) => ({ id, session, action: { type: 'navigate', id: 'b', state: 'daily', revision: 2, query: 'word' } });

beforeEach(async () => {
  vi.useFakeTimers();
  native = bridge('/index.html?window=main&poc=09');
  native.answers.storage_index = () => json({ pages: ['a', 'b'].map(summary), settings: { currentPage: 'a' }, warning: null });
  native.answers.storage_page = (call) => json(stored((call.body as { id: string }).id));
  native.answers.storage_settings = () => json(null);
  native.answers.search_resolve = () => json(null);
  native.answers.search_close = () => json(null);
  native.answers.note_search_target = (call) => json({ page: stored((call.body as { id: string }).id), files: {} });
  vi.resetModules();
  const island = await import('./page.svelte');
  search = await import('./search');
  page = new island.IslandPage({ loadEditorModule: async () => ({ default: null }), reducedMotion: () => null });
  page.extensions.push(search.searchExtension(page, page.search));
  const running = page.start();
  await vi.advanceTimersByTimeAsync(100);
  await running;
  await page.loadPageStorage();
});

afterEach(() => {
  page.teardown();
  vi.useRealTimers();
});

describe('search hand-off', () => {
  it('refuses a request of a closed or older search session, and always answers it', async () => {
    native.socket().emit('search-request', navigate(1, 0));
    await vi.waitFor(() => expect(bodies('search_resolve')).toHaveLength(1));
    native.socket().emit('search-visibility', { opened: true, session: 3 });
    await vi.advanceTimersByTimeAsync(0);
    native.socket().emit('search-visibility', { opened: false, session: 2 });
    native.socket().emit('search-request', navigate(2, 2));
    await vi.waitFor(() => expect(bodies('search_resolve')).toHaveLength(2));
    expect(page.searchOpen).toBe(true);
    expect(bodies('search_resolve')).toEqual([
      { id: 1, outcome: { error: '搜索窗口已关闭' } },
      { id: 2, outcome: { error: '搜索窗口已关闭' } },
    ]);
    expect(bodies('note_search_target')).toEqual([]);
  });

  it('lands on the found page, closes the search with the focus and answers success', async () => {
    native.socket().emit('search-visibility', { opened: true, session: 1 });
    await vi.advanceTimersByTimeAsync(0);
    native.socket().emit('search-request', navigate(7, 1));
    await vi.waitFor(() => expect(bodies('search_resolve')).toHaveLength(1));
    expect(bodies('note_search_target')).toEqual([{ id: 'b', state: 'daily', revision: 2 }]);
    expect(bodies('search_resolve')).toEqual([{ id: 7, outcome: { error: null } }]);
    expect(bodies('search_close').at(-1)).toEqual({ reset: false, focus: true });
    expect([page.currentPageId, page.searchOpen, page.selectionHandled]).toEqual(['b', false, true]);
  });

  it('answers the target’s refusal and forgets the handled selection', async () => {
    native.answers.note_search_target = () => rejection('页面已改变');
    native.socket().emit('search-visibility', { opened: true, session: 1 });
    await vi.advanceTimersByTimeAsync(0);
    native.socket().emit('search-request', navigate(8, 1));
    await vi.waitFor(() => expect(bodies('search_resolve')).toHaveLength(1));
    expect(bodies('search_resolve')).toEqual([{ id: 8, outcome: { error: '页面已改变' } }]);
    expect([page.currentPageId, page.selectionHandled]).toEqual(['a', false]);
  });

  it('splits the query into lower-case terms', () => {
    expect(search.searchTerms('  Hello   WORLD ')).toEqual(['hello', 'world']);
  });
});
