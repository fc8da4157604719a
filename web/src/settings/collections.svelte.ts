// The settings window's page collections: the archived or recently deleted list with its delayed
// search and paging, the read-only reader, and the moves the main window applies for it, with
// the undo toast. Generation counters drop answers that a newer load or a navigation outdated.
import { errorText, invoke } from '../framework';
import type { Change, OrganizationItem, OrganizationList, Page, PageState } from '../records';
import { listOrganization, moveChange, readOrganizationPage } from '../shared/organization';
import type { CollectionId } from './frame';

export const SEARCH_DELAY_MS = 180;
export const TOAST_MS = 8000;

export const TOASTS = {
  restored: '已移回日常便笺',
  deleted: '已移到最近删除',
  returned: '已恢复到原归属',
  undone: '已撤销',
} as const;

export interface CollectionsApi {
  list(state: PageState, query: string, offset: number): Promise<OrganizationList>;
  read(id: string, state: PageState): Promise<Page>;
  request(change: Change): Promise<{ undo: string | null; error: string | null }>;
}

const nativeApi: CollectionsApi = {
  list: listOrganization,
  read: readOrganizationPage,
  request: (change) => invoke<{ undo: string | null; error: string | null }>('organization_request', { change }),
};

/** The entry a deep link reads, before any list gives its details. */
export function linkedEntry(page: Page): OrganizationItem {
  return { pageId: page.pageId, title: page.title, summary: '', revision: page.revision, date: null, from: null, thumbnail: null };
}

export class Collections {
  collection = $state<CollectionId | null>(null);
  query = $state('');
  entries = $state<OrganizationItem[]>([]);
  more = $state(false);
  listLoading = $state(false);
  readEntry = $state<OrganizationItem | null>(null);
  readPage = $state<Page | null>(null);
  pageLoading = $state(false);
  requestRunning = $state(false);
  menuOpen = $state(false);
  error = $state('');
  toast = $state('');
  undoToken = $state<string | null>(null);
  /** Raised whenever the list should take the focus back (after a move or leaving the reader). */
  listFocus = $state(0);
  savedScroll = 0;

  #listGeneration = 0;
  #readGeneration = 0;
  #searchTimer: ReturnType<typeof setTimeout> | undefined;
  #toastTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly api: CollectionsApi = nativeApi,
    /** Loads the reader's module; false when it failed. */
    private readonly loadReader: () => Promise<boolean> = () => Promise.resolve(true),
  ) {}

  /** Forgets the collection and everything pending (a category change). */
  reset(): void {
    clearTimeout(this.#searchTimer);
    this.#listGeneration++;
    this.#readGeneration++;
    this.collection = null;
    this.query = '';
    this.entries = [];
    this.more = false;
    this.listLoading = false;
    this.readEntry = null;
    this.readPage = null;
    this.pageLoading = false;
    this.menuOpen = false;
    this.error = '';
  }

  /** Opens a collection and, with a page id, reads that page; `stale` tells when the user moved on. */
  async open(collection: CollectionId, pageId: string | null = null, stale: () => boolean = () => false): Promise<void> {
    this.collection = collection;
    const listing = this.loadList();
    if (pageId) {
      try {
        const page = await this.api.read(pageId, collection);
        if (!stale() && this.collection === collection) this.read(linkedEntry(page), page);
      } catch (failure) {
        if (!stale()) this.error = errorText(failure);
      }
    }
    await listing;
  }

  async loadList(more = false): Promise<void> {
    const collection = this.collection;
    if (!collection) return;
    const generation = ++this.#listGeneration;
    this.listLoading = true;
    this.error = '';
    try {
      const answer = await this.api.list(collection, this.query, more ? this.entries.length : 0);
      if (generation !== this.#listGeneration) return;
      this.entries = more ? [...this.entries, ...answer.items] : answer.items;
      this.more = answer.more;
    } catch (failure) {
      if (generation === this.#listGeneration) this.error = errorText(failure);
    } finally {
      if (generation === this.#listGeneration) this.listLoading = false;
    }
  }

  /** A keystroke in the collection search: the list is asked for once typing pauses. */
  search(text: string): void {
    clearTimeout(this.#searchTimer);
    this.#listGeneration++;
    this.#readGeneration++;
    this.query = text;
    this.readEntry = null;
    this.readPage = null;
    this.pageLoading = false;
    this.entries = [];
    this.more = false;
    this.error = '';
    this.listLoading = true;
    this.#searchTimer = setTimeout(() => void this.loadList(), SEARCH_DELAY_MS);
  }

  /** Opens the reader on an entry; a page already read (a deep link) is not read again. */
  read(entry: OrganizationItem, page: Page | null = null): void {
    const collection = this.collection;
    if (!collection) return;
    const generation = ++this.#readGeneration;
    this.readEntry = entry;
    this.readPage = null;
    this.error = '';
    this.menuOpen = false;
    this.pageLoading = true;
    const reading = page ? Promise.resolve(page) : this.api.read(entry.pageId, collection);
    Promise.all([reading, this.loadReader()])
      .then(([read]) => {
        if (generation === this.#readGeneration) this.readPage = read;
      })
      .catch((failure: unknown) => {
        if (generation === this.#readGeneration) this.error = errorText(failure);
      })
      .finally(() => {
        if (generation === this.#readGeneration) this.pageLoading = false;
      });
  }

  /** Reads the open entry again (the banner's retry). */
  reread(): void {
    if (this.readEntry) this.read(this.readEntry);
  }

  closeReader(): void {
    this.#readGeneration++;
    this.readEntry = null;
    this.readPage = null;
    this.pageLoading = false;
    this.menuOpen = false;
    this.error = '';
    this.listFocus++;
  }

  /** Moves the read page: archived back to daily or into deleted, deleted back where it was. */
  move(to: PageState | 'restore'): Promise<void> {
    const page = this.readPage;
    const from = this.collection;
    if (!page || !from) return Promise.resolve();
    const toast = to === 'daily' ? TOASTS.restored : to === 'deleted' ? TOASTS.deleted : TOASTS.returned;
    return this.#request(moveChange(page, from, to), toast);
  }

  undo(): Promise<void> {
    if (!this.undoToken) return Promise.resolve();
    return this.#request({ kind: 'undo', token: this.undoToken }, TOASTS.undone);
  }

  async #request(change: Change, toast: string): Promise<void> {
    if (this.requestRunning) return;
    this.requestRunning = true;
    this.error = '';
    this.menuOpen = false;
    const collection = this.collection;
    const reading = this.readPage?.pageId ?? null;
    try {
      const answer = await this.api.request(change);
      if (answer.error) {
        this.error = answer.error;
        return;
      }
      clearTimeout(this.#toastTimer);
      this.undoToken = answer.undo;
      this.toast = toast;
      this.#toastTimer = setTimeout(() => this.closeToast(), TOAST_MS);
      if (this.collection === collection && collection) {
        if (reading !== null && this.readPage?.pageId === reading) this.closeReader();
        await this.loadList();
        if (!this.readEntry) this.listFocus++;
      }
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.requestRunning = false;
    }
  }

  closeToast(): void {
    clearTimeout(this.#toastTimer);
    this.toast = '';
    this.undoToken = null;
  }

  /** A page of the lists may have changed in another window. */
  changed(): void {
    if (!this.collection || this.requestRunning) return;
    if (this.readEntry) {
      this.#readGeneration++;
      this.readEntry = null;
      this.readPage = null;
      this.pageLoading = false;
    }
    void this.loadList();
  }

  dispose(): void {
    clearTimeout(this.#searchTimer);
    clearTimeout(this.#toastTimer);
    this.#listGeneration++;
    this.#readGeneration++;
  }
}
