import { describe, expect, it, vi } from 'vitest';
import type { IslandPage } from './page.svelte';
import { linkedPageState, onChooseNote, overlayOf, queryLinks } from './noteLinks';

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
