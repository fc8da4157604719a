import { describe, expect, it, vi } from 'vitest';
import { PageStore, type Page } from '../store/pages';
import type { CommandPort, PageSummary } from '../store/port';
import { PAGE_GONE, PAGE_MISMATCH, PAGE_MISSING, PageDirectory, openDirectory } from './directory';

const stored = (pageId: string, title = pageId): Page => ({
  pageId,
  schemaVersion: 1,
  revision: 3,
  title,
  document: { type: 'doc', content: [{ type: 'paragraph' }] },
});
const summaries = (...ids: string[]): PageSummary[] => ids.map((pageId) => ({ pageId, title: pageId, summary: '' }));

function port(pages: PageSummary[], currentPage?: string) {
  const saved: Page[] = [];
  const settings: unknown[] = [];
  const reads: string[] = [];
  const fake: CommandPort = {
    readPageIndex: async () => ({ pages, settings: { currentPage }, warning: null }),
    readPage: async (id) => {
      reads.push(id);
      return stored(id);
    },
    save: async (requestId, page) => {
      saved.push(page);
      return { requestId, pageId: page.pageId, revision: page.revision };
    },
    settings: async (value) => settings.push(value),
  };
  return { fake, saved, settings, reads };
}

describe('openDirectory', () => {
  it('gives an empty database one new empty page, saved by the store shortly after', async () => {
    vi.useFakeTimers();
    const { fake, saved, settings } = port([]);
    const { directory } = await openDirectory(fake, () => {});
    expect(directory.items).toHaveLength(1);
    const id = directory.current;
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(directory.persistence.status().dirty).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(saved.map((p) => [p.pageId, p.revision, p.document])).toEqual([[id, 1, { type: 'doc', content: [{ type: 'paragraph' }] }]]);
    expect(settings).toEqual([{ currentPage: id }]);
    vi.useRealTimers();
  });

  it.each([
    ['a listed current page', 'b', 'b'],
    ['a current page that is not listed', 'gone', 'a'],
    ['no current page', undefined, 'a'],
  ])('opens %s', async (_, wanted, current) => {
    const { directory } = await openDirectory(port(summaries('a', 'b'), wanted).fake, () => {});
    expect(directory.current).toBe(current);
  });
});

describe('PageDirectory', () => {
  const make = (read: (id: string) => Promise<Page>, ...ids: string[]) => {
    const store = new PageStore([], {}, { save: async () => ({ requestId: '', pageId: '', revision: 0 }), settings: async () => null });
    return new PageDirectory(summaries(...ids), store, read, ids[0]);
  };

  it('reads a page once however many ask, and not at all when the store holds it', async () => {
    const read = vi.fn(async (id: string) => stored(id));
    const directory = make(read, 'a', 'b');
    await Promise.all([directory.ensure('b'), directory.ensure('b')]);
    await directory.ensure('b');
    expect(read).toHaveBeenCalledTimes(1);
    expect(directory.persistence.page('b')?.revision).toBe(3);
  });

  it('refuses unknown, mismatched and meanwhile removed pages', async () => {
    let release!: () => void;
    const directory = make(async (id) => {
      if (id === 'x') return stored('other');
      if (id === 'c') await new Promise<void>((resolve) => (release = resolve));
      return stored(id);
    }, 'a', 'x', 'c');
    await expect(directory.ensure('zz')).rejects.toThrow(PAGE_MISSING);
    await expect(directory.ensure('x')).rejects.toThrow(PAGE_MISMATCH);
    const pending = directory.ensure('c');
    directory.items = directory.items.filter((item) => item.pageId !== 'c');
    release();
    await expect(pending).rejects.toThrow(PAGE_GONE);
  });

  it('lets the newest selection win and stores it as the current page', async () => {
    const directory = make(async (id) => stored(id), 'a', 'b', 'c');
    const [first, second] = await Promise.all([directory.select('b'), directory.select('c')]);
    expect([first, second, directory.current]).toEqual([false, true, 'c']);
    expect(directory.persistence.currentSettings().currentPage).toBe('c');
  });

  it('adds an empty page at the end and makes it current', () => {
    const directory = make(async (id) => stored(id), 'a');
    const id = directory.add();
    expect(directory.items.map((item) => item.pageId)).toEqual(['a', id]);
    expect([directory.current, directory.persistence.page(id)?.title]).toEqual([id, '']);
  });
});
