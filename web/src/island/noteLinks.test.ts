import { afterEach, describe, expect, it, vi } from 'vitest';
import { json } from '../framework/fake-bridge';
import { bridge } from '../test-support';
import type { NoteEditor } from '../editor/noteEditor';
import type { IslandPage } from './page.svelte';
import { CONFIRM_LIMIT_MS, linkedPageState, onChooseNote, onCreateNote, overlayOf, queryLinks } from './noteLinks';

const draft = {
  pageId: 'new',
  schemaVersion: 1,
  revision: 2,
  title: 'T',
  document: {
    type: 'doc',
    content: [
      { type: 'heading', content: [{ type: 'text', text: 'Head' }] },
      { type: 'paragraph', content: [{ type: 'text', text: 'a' }, { type: 'hardBreak' }, { type: 'text', text: 'b' }] },
      { type: 'file', attrs: { refId: 'f1' } },
      { type: 'horizontalRule' },
    ],
  },
};

// An island page holding one unsaved new page in its directory.
const island = {
  directory: {
    has: (id: string) => id === 'new',
    persistence: { drafts: () => [draft], page: (id: string) => (id === 'new' ? draft : undefined) },
  },
} as unknown as IslandPage;

describe('note links of the island', () => {
  it('searches with the live text and files of unsaved pages', async () => {
    expect(overlayOf(draft)).toEqual({ pageId: 'new', title: 'T', revision: 2, text: 'Head\na\nb\n\n', files: ['f1'] });
    const run = vi.fn(async () => ({ items: [], more: false }));
    await queryLinks(island, run as never)('src', 'q', true, 20);
    expect(run).toHaveBeenCalledWith('note_link_query', { source: 'src', query: 'q', archived: true, offset: 20, live: [overlayOf(draft)] });
  });

  it('takes the stored state, else "daily" for a new page not yet saved, else "missing"', async () => {
    const none = (async () => []) as never;
    expect(await linkedPageState(island, 'new', none)).toBe('daily');
    expect(await linkedPageState(island, 'gone', none)).toBe('missing');
    const archived = (async () => [{ pageId: 'p', state: 'archived' }]) as never;
    expect(await onChooseNote(island, archived)({ pageId: 'p', title: '', summary: '', revision: 1, state: 'daily' })).toBe(false);
    expect(await onChooseNote(island, archived)({ pageId: 'p', title: '', summary: '', revision: 1, state: 'archived' })).toBe(true);
  });
});

describe('creating a linked page', () => {
  afterEach(() => vi.useRealTimers());

  // An island page on one stored page "a", with an editor that can switch.
  async function islandOnA(): Promise<IslandPage> {
    vi.useFakeTimers();
    const native = bridge('/index.html?window=main&poc=09');
    native.answers.storage_index = () => json({ pages: [{ pageId: 'a', title: 'A', summary: '' }], settings: { currentPage: 'a' }, warning: null });
    native.answers.storage_page = () => json({ pageId: 'a', schemaVersion: 1, revision: 2, title: 'A', document: { type: 'doc', content: [{ type: 'paragraph' }] } });
    native.answers.storage_settings = () => json(null);
    vi.resetModules();
    const { IslandPage } = await import('./page.svelte');
    const page = new IslandPage({ loadEditorModule: async () => ({ default: null }), reducedMotion: () => null });
    await page.loadPageStorage();
    await page.directory!.ensure('a');
    page.editorMounted({ canSwitch: () => true, isImporting: () => false, setReadOnly: vi.fn(), activatePage: vi.fn(), focus: vi.fn(), clearSearchHighlight: vi.fn() } as unknown as NoteEditor);
    return page;
  }
  const produced = (apply = vi.fn()) => () => ({ document: { type: 'doc', content: [{ type: 'paragraph' }, { type: 'noteLink', attrs: { pageId: 'new' } }] }, apply });

  it('keeps the link when the creation failed but the confirmation finds the page', async () => {
    const page = await islandOnA();
    let asked = 0;
    const run = vi.fn(async (command: string) => {
      if (command === 'note_link_create') throw new Error('database is locked');
      asked += 1;
      if (asked < 3) throw new Error('database is locked');
      return true;
    });
    const apply = vi.fn();
    const creating = onCreateNote(page, run as never)('a', 'new', 'block-1', produced(apply));
    await vi.advanceTimersByTimeAsync(5000);
    await creating;
    expect([apply.mock.calls.length, page.directory!.has('new'), page.organizing, page.pageMessage]).toEqual([1, true, false, '']);
  });

  it('gives up after a while when the store never answers, with the creation\'s error, and frees the island', async () => {
    const page = await islandOnA();
    const run = vi.fn(async () => {
      throw new Error('database is locked');
    });
    const apply = vi.fn();
    const creating = onCreateNote(page, run)('a', 'new', 'block-1', produced(apply)).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(CONFIRM_LIMIT_MS - 5000);
    expect([page.organizing, page.pageMessage]).toEqual([true, '正在确认新便笺是否已保存…']);
    // The last wait may end just past the limit.
    await vi.advanceTimersByTimeAsync(7000);
    expect(await creating).toBe('database is locked');
    expect([apply.mock.calls.length, page.directory!.has('new'), page.organizing, page.pageMessage]).toEqual([0, false, false, '']);
  });
});
