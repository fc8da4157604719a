// The island's page directory: the daily pages in the user's order, the current one, and the
// page reads that fill the page store on demand (one read per page at a time, newest
// selection wins).
import { PageStore, type Page, type StoreStatus } from '../store/pages';
import type { CommandPort, PageSummary } from '../store/port';

export const PAGE_MISSING = '页面不存在';
export const PAGE_MISMATCH = '页面身份不匹配';
export const PAGE_GONE = '页面已不可用';

/** A fresh page that was never stored: one empty paragraph. */
export const emptyPage = (pageId: string): Page => ({
  pageId,
  schemaVersion: 1,
  revision: 1,
  title: '',
  document: { type: 'doc', content: [{ type: 'paragraph' }] },
});

export class PageDirectory {
  items: PageSummary[];
  current: string;
  private intent = 0;
  private readonly loading = new Map<string, Promise<void>>();

  constructor(
    items: PageSummary[],
    readonly persistence: PageStore,
    private readonly read: (pageId: string) => Promise<Page>,
    wanted: string | undefined,
  ) {
    this.items = [...items];
    this.current = items.some((item) => item.pageId === wanted) ? wanted! : (items[0]?.pageId ?? '');
  }

  has(pageId: string): boolean {
    return this.items.some((item) => item.pageId === pageId);
  }

  indexOf(pageId: string): number {
    return this.items.findIndex((item) => item.pageId === pageId);
  }

  async ensure(pageId: string): Promise<void> {
    if (this.persistence.page(pageId)) return;
    if (!this.has(pageId)) throw new Error(PAGE_MISSING);
    let read = this.loading.get(pageId);
    if (!read) {
      read = this.read(pageId).then((page) => {
        if (page.pageId !== pageId) throw new Error(PAGE_MISMATCH);
        this.persistence.loaded(page);
      });
      this.loading.set(pageId, read);
      void read.finally(() => this.loading.delete(pageId)).catch(() => {});
    }
    await read;
    if (!this.has(pageId)) throw new Error(PAGE_GONE);
  }

  /** Makes the page current once it is held; false when a newer selection came meanwhile. */
  async select(pageId: string): Promise<boolean> {
    const intent = ++this.intent;
    await this.ensure(pageId);
    if (intent !== this.intent) return false;
    this.makeCurrent(pageId);
    return true;
  }

  cancelSelection(): void {
    this.intent += 1;
  }

  /** Appends a new empty page and makes it current; answers its id. */
  add(): string {
    this.intent += 1;
    const pageId = crypto.randomUUID();
    this.persistence.seed(emptyPage(pageId));
    this.items = [...this.items, { pageId, title: '', summary: '' }];
    this.makeCurrent(pageId);
    return pageId;
  }

  private makeCurrent(pageId: string): void {
    this.current = pageId;
    this.persistence.preferences({ ...this.persistence.currentSettings(), currentPage: pageId });
  }
}

export interface OpenedDirectory {
  directory: PageDirectory;
  warning: string | null;
}

/**
 * Reads the page list once and builds the store and the directory over it; an empty list gets
 * a new page, so that the island always has one. `standard` holds the fixed test pages instead.
 */
export async function openDirectory(
  port: CommandPort,
  changed: (status: StoreStatus) => void,
  { standard = false }: { standard?: boolean } = {},
): Promise<OpenedDirectory> {
  const index = await port.readPageIndex();
  const store = new PageStore([], index.settings, port, changed);
  let pages = index.pages;
  let wanted = index.settings.currentPage;
  if (standard) {
    const { standardDocuments, standardPageId, standardTitle } = await import('../lab/sample');
    // The fixed test load: held as never stored, so only what is edited gets saved.
    pages = standardDocuments().map((document, i) => {
      store.loaded({ pageId: standardPageId(i + 1), schemaVersion: 1, revision: 0, title: standardTitle(i + 1), document });
      return { pageId: standardPageId(i + 1), title: standardTitle(i + 1), summary: '' };
    });
    wanted = standardPageId(1);
  }
  const directory = new PageDirectory(pages, store, (pageId) => port.readPage(pageId), wanted);
  if (directory.items.length === 0) directory.add();
  return { directory, warning: index.warning };
}
