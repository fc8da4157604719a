import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, rejection } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import type { IslandPage } from './page.svelte';

let native: Bridge;
let page: IslandPage;
let organize: typeof import('./organize');

const summary = (pageId: string) => ({ pageId, title: pageId.toUpperCase(), summary: '' });
const stored = (pageId: string) => ({ pageId, schemaVersion: 1, revision: 2, title: pageId.toUpperCase(), document: { type: 'doc', content: [{ type: 'paragraph' }] } });
const bodies = (command: string) => native.calls.filter((call) => call.command === command).map((call) => call.body);
const move = { kind: 'move', id: 'b', revision: 2, from: 'daily', to: 'archived', blank: 'x' } as const;

beforeEach(async () => {
  vi.useFakeTimers();
  native = bridge('/index.html?window=main&poc=09');
  native.answers.storage_index = () => json({ pages: ['a', 'b', 'c'].map(summary), settings: { currentPage: 'b' }, warning: null });
  native.answers.storage_page = (call) => json(stored((call.body as { id: string }).id));
  native.answers.storage_settings = () => json(null);
  vi.resetModules();
  const island = await import('./page.svelte');
  organize = await import('./organize');
  page = new island.IslandPage({ loadEditorModule: async () => ({ default: null }), reducedMotion: () => null });
  page.extensions.push(organize.organizationExtension(page));
  const running = page.start();
  await vi.advanceTimersByTimeAsync(100);
  await running;
  await page.loadPageStorage();
});

afterEach(() => {
  page.teardown();
  vi.useRealTimers();
});

describe('organization', () => {
  it('applies the change and takes the outcome’s daily list and current page', async () => {
    native.answers.organization_apply = () =>
      json({ index: { pages: ['a', 'c'].map(summary), settings: { currentPage: 'c' }, warning: null }, undo: '5-1', changedIds: ['b'], open: null, page: null });
    const outcome = await organize.applyOrganization(page, move, false);
    expect(outcome.undo).toBe('5-1');
    expect(bodies('organization_apply')).toEqual([{ change: move, silent: false }]);
    expect(page.directory?.items.map((item) => item.pageId)).toEqual(['a', 'c']);
    expect([page.currentPageId, page.titles, page.organizing]).toEqual(['c', ['A', 'C'], false]);
  });

  it('raises a refusal based on an old state as a conflict only when silent', async () => {
    native.answers.organization_apply = () => rejection('页面已改变，请刷新后重试');
    await expect(organize.applyOrganization(page, move, true)).rejects.toBeInstanceOf(organize.OrganizationConflict);
    await expect(organize.applyOrganization(page, move, false)).rejects.not.toBeInstanceOf(organize.OrganizationConflict);
    expect(page.directory?.items.map((item) => item.pageId)).toEqual(['a', 'b', 'c']);
    expect(page.organizing).toBe(false);
  });

  it('answers the settings window’s request with the undo token, or with the error text', async () => {
    native.answers.organization_resolve = () => json(null);
    native.answers.organization_apply = () =>
      json({ index: { pages: ['a', 'c'].map(summary), settings: { currentPage: 'a' }, warning: null }, undo: '9-2', changedIds: ['b'], open: null, page: null });
    native.socket().emit('organization-request', { id: 4, change: move });
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(bodies('organization_resolve')).toHaveLength(1));
    native.answers.organization_apply = () => rejection('撤销已过期');
    native.socket().emit('organization-request', { id: 5, change: { kind: 'undo', token: '1-1' } });
    await vi.waitFor(() => expect(bodies('organization_resolve')).toHaveLength(2));
    expect(bodies('organization_resolve')).toEqual([
      { id: 4, outcome: { undo: '9-2', error: null } },
      { id: 5, outcome: { undo: null, error: '撤销已过期' } },
    ]);
  });

  it('archives the current page through the pager, offers its undo for 8 s and reports failures in the status line', async () => {
    native.answers.organization_apply = () =>
      json({ index: { pages: ['a', 'c'].map(summary), settings: { currentPage: 'c' }, warning: null }, undo: '7-1', changedIds: ['b'], open: null, page: null });
    expect(await organize.movePage(page, 'b', 'archived')).toBe(true);
    const [sent] = bodies('organization_apply') as { change: { kind: string; id: string; revision: number; to: string } }[];
    expect(sent?.change).toMatchObject({ kind: 'move', id: 'b', revision: 2, from: 'daily', to: 'archived' });
    expect([page.currentPageId, page.undoOffer]).toEqual(['c', { label: '已归档', token: '7-1' }]);
    await vi.advanceTimersByTimeAsync(7999);
    expect(page.undoOffer).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(page.undoOffer).toBeNull();

    native.answers.organization_apply = () => rejection('撤销已过期');
    expect(await organize.tryOrganization(page, { kind: 'undo', token: '7-1' })).toBe(false);
    expect(page.pageMessage).toBe('撤销已过期');
  });

  it('refuses while the user composes text', async () => {
    page.composition.start();
    await expect(organize.applyOrganization(page, move, false)).rejects.toThrow(organize.FINISH_BEFORE_ORGANIZING);
    expect(bodies('organization_apply')).toEqual([]);
  });
});
