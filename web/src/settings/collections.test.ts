import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OrganizationItem, Page } from '../records';
import { Collections, SEARCH_DELAY_MS, TOASTS, TOAST_MS, type CollectionsApi } from './collections.svelte';

const item = (pageId: string, from: OrganizationItem['from'] = 'daily'): OrganizationItem => ({
  pageId,
  title: pageId,
  summary: '',
  revision: 1,
  date: 0,
  from,
  thumbnail: null,
});
const page = (pageId: string): Page => ({ pageId, schemaVersion: 1, revision: 4, title: pageId, document: { type: 'doc', content: [] } });

function fakeApi(request: CollectionsApi['request'] = () => Promise.resolve({ undo: 'token-1', error: null })) {
  return {
    list: vi.fn<CollectionsApi['list']>((_state, _query, offset) =>
      Promise.resolve({ items: Array.from({ length: offset === 0 ? 50 : 3 }, (_, i) => item(`p${offset + i}`)), more: offset === 0 }),
    ),
    read: vi.fn<CollectionsApi['read']>((id) => Promise.resolve(page(id))),
    request: vi.fn<CollectionsApi['request']>(request),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('page collections', () => {
  it('asks for the list once, after the typing pauses', async () => {
    const api = fakeApi();
    const collections = new Collections(api);
    await collections.open('archived');
    api.list.mockClear();
    for (const text of ['便', '便笺', '便笺a', '便笺ab', '便笺abc']) collections.search(text);
    expect(collections.listLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    expect(api.list).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.list).toHaveBeenCalledExactlyOnceWith('archived', '便笺abc', 0);
  });

  it('loads more from the number of entries held and drops an outdated answer', async () => {
    let answer!: (value: { items: OrganizationItem[]; more: boolean }) => void;
    const api = fakeApi();
    const collections = new Collections(api);
    await collections.open('deleted');
    await collections.loadList(true);
    expect(api.list).toHaveBeenLastCalledWith('deleted', '', 50);
    expect(collections.entries).toHaveLength(53);

    api.list.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const slow = collections.loadList();
    await collections.loadList();
    answer({ items: [item('late')], more: false });
    await slow;
    expect(collections.entries.map((entry) => entry.pageId)).not.toContain('late');
  });

  it('moves a read page, shows the undo toast, reloads and hides the toast after a while', async () => {
    const api = fakeApi();
    const collections = new Collections(api);
    await collections.open('deleted');
    collections.read(item('p3', 'archived'));
    await vi.waitFor(() => expect(collections.readPage?.pageId).toBe('p3'));
    api.list.mockClear();
    await collections.move('restore');
    expect(api.request).toHaveBeenCalledWith(expect.objectContaining({ kind: 'move', id: 'p3', revision: 4, from: 'deleted', to: 'restore' }));
    expect(collections.readEntry).toBeNull();
    expect(api.list).toHaveBeenCalledOnce();
    expect([collections.toast, collections.undoToken]).toEqual([TOASTS.returned, 'token-1']);
    await collections.undo();
    expect(api.request).toHaveBeenLastCalledWith({ kind: 'undo', token: 'token-1' });
    expect(collections.toast).toBe(TOASTS.undone);
    await vi.advanceTimersByTimeAsync(TOAST_MS);
    expect([collections.toast, collections.undoToken]).toEqual(['', null]);
  });

  it('shows a refused move in the banner and keeps the reader', async () => {
    const api = fakeApi(() => Promise.resolve({ undo: null, error: '页面已改变，请刷新后重试' }));
    const collections = new Collections(api);
    await collections.open('archived');
    collections.read(item('p1'));
    await vi.waitFor(() => expect(collections.readPage).not.toBeNull());
    await collections.move('deleted');
    expect(collections.error).toBe('页面已改变，请刷新后重试');
    expect(collections.readEntry?.pageId).toBe('p1');
    expect(collections.toast).toBe('');
  });

  it('does not reload on a change event while its own request runs', async () => {
    let settle!: (value: { undo: string | null; error: string | null }) => void;
    const api = fakeApi(() => new Promise((resolve) => (settle = resolve)));
    const collections = new Collections(api);
    await collections.open('archived');
    collections.read(item('p1'));
    await vi.waitFor(() => expect(collections.readPage).not.toBeNull());
    api.list.mockClear();
    const moving = collections.move('daily');
    collections.changed();
    expect(api.list).not.toHaveBeenCalled();
    settle({ undo: 't', error: null });
    await moving;
    expect(api.list).toHaveBeenCalledOnce();
    collections.changed();
    expect(api.list).toHaveBeenCalledTimes(2);
  });

  it('reads a deep-linked page without list details, unless the user moved on', async () => {
    const api = fakeApi();
    const collections = new Collections(api);
    await collections.open('deleted', 'linked');
    await vi.waitFor(() => expect(collections.readPage?.pageId).toBe('linked'));
    expect(collections.readEntry).toMatchObject({ pageId: 'linked', from: null, revision: 4 });
    expect(api.read).toHaveBeenCalledOnce();

    const other = new Collections(api);
    await other.open('archived', 'linked', () => true);
    expect(other.readEntry).toBeNull();
  });
});
