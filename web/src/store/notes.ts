// Opening the notes for the main page: the page list and the current page from storage (or
// the fixed test load), held in one page store. The island page's own directory replaces the
// list part of this once it exists.
import { PageStore, type Page, type StoreStatus } from './pages';
import { commandPort, type CommandPort, type PageSummary } from './port';
import { standardDocuments, standardPageId, standardTitle } from '../lab/sample';

export const PAGE_MISMATCH = '页面身份不匹配';
export const PAGE_MISSING = '页面不存在';

export interface Notes {
  store: PageStore;
  pages: PageSummary[];
  current: string;
  /** Makes sure the store holds the page, reading it from storage when needed. */
  ensure(pageId: string): Promise<void>;
}

const newPage = (pageId: string): Page => ({
  pageId,
  schemaVersion: 1,
  revision: 1,
  title: '',
  document: { type: 'doc', content: [{ type: 'paragraph' }] },
});

export async function openNotes(
  changed: (status: StoreStatus) => void,
  { standard = false, port = commandPort() }: { standard?: boolean; port?: CommandPort } = {},
): Promise<Notes> {
  const index = await port.readPageIndex();
  const store = new PageStore([], index.settings, port, changed);
  let pages = index.pages;
  if (standard) {
    // The fixed test load: held as never stored, so only what is edited gets saved.
    pages = standardDocuments().map((document, i) => {
      store.loaded({ pageId: standardPageId(i + 1), schemaVersion: 1, revision: 0, title: standardTitle(i + 1), document });
      return { pageId: standardPageId(i + 1), title: standardTitle(i + 1), summary: '' };
    });
  }
  const reads = new Map<string, Promise<void>>();
  const ensure = (pageId: string): Promise<void> => {
    if (store.page(pageId)) return Promise.resolve();
    if (!pages.some((p) => p.pageId === pageId)) return Promise.reject(new Error(PAGE_MISSING));
    let read = reads.get(pageId);
    if (!read) {
      read = port.readPage(pageId).then((page) => {
        if (page.pageId !== pageId) throw new Error(PAGE_MISMATCH);
        store.loaded(page);
      });
      reads.set(pageId, read);
      void read.finally(() => reads.delete(pageId)).catch(() => {});
    }
    return read;
  };
  const wanted = standard ? standardPageId(1) : index.settings.currentPage;
  let current = pages.some((p) => p.pageId === wanted) ? wanted! : (pages[0]?.pageId ?? '');
  if (current === '') {
    current = crypto.randomUUID();
    store.seed(newPage(current));
    pages = [{ pageId: current, title: '', summary: '' }];
    store.preferences({ ...index.settings, currentPage: current });
  }
  await ensure(current);
  return { store, pages, current, ensure };
}
