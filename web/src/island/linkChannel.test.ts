import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import type { IslandPage } from './page.svelte';
import type { Port } from './linkChannel';

let native: Bridge;
let page: IslandPage;
let posted: unknown[];
let port: Port & { closed: boolean };

const summary = (pageId: string) => ({ pageId, title: pageId.toUpperCase(), summary: '' });
const stored = (pageId: string) => ({ pageId, schemaVersion: 1, revision: 2, title: pageId.toUpperCase(), document: { type: 'doc', content: [{ type: 'paragraph' }] } });
const ask = (data: unknown) => port.onmessage?.({ data } as MessageEvent);

beforeEach(async () => {
  vi.useFakeTimers();
  native = bridge('/index.html?window=main&poc=09');
  native.answers.storage_index = () => json({ pages: ['a', 'b'].map(summary), settings: { currentPage: 'a' }, warning: null });
  native.answers.storage_page = (call) => json(stored((call.body as { id: string }).id));
  native.answers.storage_settings = () => json(null);
  posted = [];
  port = { onmessage: null, postMessage: (message) => posted.push(message), close: () => (port.closed = true), closed: false };
  vi.resetModules();
  const island = await import('./page.svelte');
  const organize = await import('./organize');
  page = new island.IslandPage({ loadEditorModule: async () => ({ default: null }), reducedMotion: () => null, noteLinkPort: () => port });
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

describe('note-links channel', () => {
  it('announces the daily titles once, then only what changed, and answers requests for daily pages', () => {
    expect(posted).toEqual([{ titles: [['a', 'A'], ['b', 'B']] }]);
    page.setTitle('Renamed');
    page.setTitle('Renamed');
    page.publish();
    expect(posted.slice(1)).toEqual([{ titles: [['a', 'Renamed']] }]);
    ask({ request: ['b', 'archived-one', 7] });
    ask({ titles: [['a', 'x']] });
    expect(posted.slice(2)).toEqual([{ titles: [['b', 'B']] }]);
    page.teardown();
    expect(port.closed).toBe(true);
  });

  it('tells the other windows which pages an organization moved, and that targets may be purged', async () => {
    native.answers.organization_apply = () =>
      json({ index: { pages: [summary('a')], settings: { currentPage: 'a' }, warning: null }, undo: null, changedIds: ['b'], open: null, page: null });
    native.answers.organization_resolve = () => json(null);
    const epoch = page.linkEpoch;
    native.socket().emit('organization-request', { id: 1, change: { kind: 'undo', token: '1-1' } });
    await vi.waitFor(() => expect(posted).toContainEqual({ refresh: ['b'] }));
    expect(page.linkEpoch).toBe(epoch + 1);
    native.socket().emit('note-links-purged', null);
    await vi.waitFor(() => expect(posted.at(-1)).toEqual({ refreshAll: true }));
    expect(page.linkEpoch).toBe(epoch + 2);
  });
});
