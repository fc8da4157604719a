// The search window's panel: its binding to the native window's sessions, the searches with
// their paging, the preview of a hit, opening a hit through the main window, and the direct mode
// that shows one archived page. Every answer is applied only while its generation is current.
import { listen, trackedInvoke, errorText, type UnlistenFn } from '../framework';
import { CompositionGuard } from '../shared/input';
import type { Page } from '../records';
import type { NoteLinkMeta } from '../editor/files';

export const PAGE_SIZE = 50;
export const QUERY_LIMIT = 170;
export const DIRECT_CHANGED = '归档便笺已改变，请重新打开';

export type Material = 'black' | 'glass' | 'liquid';

export interface SearchHit {
  pageId: string;
  title: string;
  summary: string;
  revision: number;
  state: 'daily' | 'archived';
}

export interface SearchTarget {
  page: Page;
  files: Record<string, string>;
}

interface SearchResults {
  items: SearchHit[];
  more: boolean;
}


interface ShowRecord {
  session: number;
  archive: string | null;
}

export type SearchAction =
  | { type: 'prepare' }
  | { type: 'navigate'; id: string; revision: number; state: string; query: string }
  | { type: 'restore'; id: string; revision: number };

/** What the panel asks of its view: focus, scroll and the root's material mark. */
export interface PanelView {
  focusInput(): void;
  focusDirectClose(): void;
  focusBack(): void;
  /** Focuses the result of a page without scrolling; false when it is not listed. */
  focusResult(pageId: string): boolean;
  scrollTop(): number;
  scrollTo(top: number): void;
  setMaterial(material: Material): void;
}

const quietView: PanelView = {
  focusInput() {},
  focusDirectClose() {},
  focusBack() {},
  focusResult: () => false,
  scrollTop: () => 0,
  scrollTo() {},
  setMaterial() {},
};

export class SearchPanel {
  query = $state('');
  includeArchived = $state(false);
  results = $state<SearchHit[]>([]);
  more = $state(false);
  searching = $state(false);
  acting = $state(false);
  error = $state('');
  selected = $state<SearchHit | null>(null);
  preview = $state<{ hit: SearchHit; target: SearchTarget } | null>(null);
  previewError = $state('');
  directArchive = $state<string | null>(null);
  opened = $state(false);

  savedScroll = 0;
  session = -1;
  focusBackOnClose = true;
  details = false;
  readonly composition = new CompositionGuard();

  private searchGeneration = 0;
  private actionGeneration = 0;
  private previewGeneration = 0;
  private resizeGeneration = 0;
  private materialEvents = 0;
  private unlisteners: UnlistenFn[] = [];
  view: PanelView = quietView;

  /** The value the window's size follows: two panes while a hit is previewed outside direct mode. */
  get wantsDetails(): boolean {
    return this.selected !== null && this.directArchive === null;
  }

  async start(): Promise<void> {
    const keep = (unlisten: UnlistenFn) => this.unlisteners.push(unlisten);
    try {
      keep(
        await listen<{ session: number; material: Material }>('search-material', ({ payload }) => {
          if (!this.opened || payload.session !== this.session) return;
          this.materialEvents += 1;
          this.view.setMaterial(payload.material);
        }),
      );
      keep(await listen<ShowRecord>('search-show', ({ payload }) => this.onShow(payload)));
      keep(
        await listen<{ session: number; reset: boolean }>('search-hide', ({ payload }) => {
          if (payload.session < this.session) return;
          this.session = payload.session;
          this.view.setMaterial('black');
          if (payload.reset) this.reset();
          else this.hide();
        }),
      );
      keep(
        await listen<{ focus: boolean; session: number }>('search-outside', ({ payload }) => {
          if (payload.session !== this.session) return;
          this.focusBackOnClose = payload.focus;
          this.closeWindow();
          this.focusBackOnClose = true;
        }),
      );
      const pending = await trackedInvoke<ShowRecord | null>('search_ready');
      if (pending) this.onShow(pending);
    } catch {
      // Registration failures leave the panel closed; nothing is shown for them.
    }
  }

  stop(): void {
    for (const unlisten of this.unlisteners.splice(0)) void unlisten().catch(() => {});
  }

  private onShow(record: ShowRecord): void {
    if (record.session <= this.session) return;
    this.session = record.session;
    this.show(record.archive);
  }

  /** Called by the view whenever `wantsDetails` or `opened` may have changed. */
  syncSize(): void {
    if (!this.opened) return;
    const details = this.wantsDetails;
    if (this.resizeGeneration > 0 && details === this.details) return;
    this.details = details;
    void this.resize(details);
  }

  private async resize(details: boolean): Promise<void> {
    const generation = ++this.resizeGeneration;
    const events = this.materialEvents;
    let material: Material = 'black';
    try {
      material = await trackedInvoke<Material>('search_resize', { details, expected: this.session });
    } catch {
      material = 'black';
    }
    if (generation === this.resizeGeneration && events === this.materialEvents) this.view.setMaterial(material);
  }

  show(archive: string | null): void {
    this.directArchive = archive;
    this.actionGeneration += 1;
    this.searchGeneration += 1;
    this.acting = false;
    this.searching = false;
    this.clearSelection();
    this.opened = true;
    this.resizeGeneration = 0;
    if (archive === null) {
      this.view.focusInput();
      this.view.scrollTo(this.savedScroll);
      void this.search(false, true);
    } else {
      void this.showArchive(archive);
    }
  }

  private async showArchive(archive: string): Promise<void> {
    const generation = this.searchGeneration;
    this.error = '';
    this.previewError = '';
    try {
      const found = await trackedInvoke<NoteLinkMeta[]>('note_link_metadata', { ids: [archive] });
      if (generation !== this.searchGeneration || !this.opened) return;
      const first = found[0];
      if (!first || first.state !== 'archived') throw new Error(DIRECT_CHANGED);
      const hit: SearchHit = { pageId: first.pageId, title: first.title, summary: '', revision: first.revision, state: 'archived' };
      void this.select(hit, true);
    } catch (error) {
      if (generation === this.searchGeneration) this.error = errorText(error);
    }
    this.view.focusDirectClose();
  }

  /** A search of the current query: appended as the next page, or keeping the pages shown. */
  async search(append = false, keep = false): Promise<void> {
    const generation = ++this.searchGeneration;
    const query = this.query;
    const archived = this.includeArchived;
    if (!append) this.clearSelection();
    if (!append && !keep) {
      this.savedScroll = 0;
      this.view.scrollTo(0);
    }
    const wanted = keep ? Math.max(1, Math.ceil(this.results.length / PAGE_SIZE)) : 1;
    this.searching = true;
    this.error = '';
    const stale = () => generation !== this.searchGeneration || !this.opened;
    try {
      await this.host({ type: 'prepare' });
      if (stale()) return;
      const offset = append ? this.results.length : 0;
      let answer = await trackedInvoke<SearchResults>('note_search', { query, archived, offset });
      if (stale()) return;
      const items = [...answer.items];
      for (let pages = 1; pages < wanted && answer.more; pages += 1) {
        answer = await trackedInvoke<SearchResults>('note_search', { query, archived, offset: items.length });
        if (stale()) return;
        items.push(...answer.items);
      }
      this.results = append ? [...this.results, ...items] : items;
      this.more = answer.more;
      this.view.scrollTo(this.savedScroll);
    } catch (error) {
      if (generation !== this.searchGeneration) return;
      this.error = errorText(error);
      this.results = [];
      this.more = false;
    } finally {
      if (generation === this.searchGeneration) this.searching = false;
    }
  }

  setQuery(text: string): void {
    this.query = text.slice(0, QUERY_LIMIT);
    if (!this.composition.composing) void this.search();
  }

  setArchived(on: boolean): void {
    this.includeArchived = on;
    void this.search();
  }

  clearQuery(): void {
    this.query = '';
    void this.search();
    this.view.focusInput();
  }

  private host(action: SearchAction): Promise<void> {
    return trackedInvoke<null>('search_request', { action }).then(() => {});
  }

  /** Shows a hit in the preview pane (pointer over it or focus on it). */
  async select(hit: SearchHit, force = false): Promise<void> {
    if (!force && (this.searching || this.acting || this.composition.protects())) return;
    if (!force && this.selected?.pageId === hit.pageId && this.previewError === '') return;
    const generation = ++this.previewGeneration;
    this.selected = hit;
    this.preview = null;
    this.previewError = '';
    try {
      const target = await trackedInvoke<SearchTarget>('note_search_target', { id: hit.pageId, state: hit.state, revision: hit.revision });
      if (this.opened && generation === this.previewGeneration) this.preview = { hit, target };
    } catch (error) {
      if (this.opened && generation === this.previewGeneration) this.previewError = errorText(error);
    }
  }

  retryPreview(): void {
    if (this.directArchive !== null) {
      void this.showArchive(this.directArchive);
      return;
    }
    if (this.selected) void this.select(this.selected, true);
  }

  retry(): void {
    if (this.directArchive !== null) void this.showArchive(this.directArchive);
    else void this.search(false, true);
  }

  /** Opens a hit: a daily one in the main window, an archived one into the preview pane. */
  async open(hit: SearchHit): Promise<void> {
    if (this.searching || this.acting || this.composition.protects()) return;
    this.searchGeneration += 1;
    const generation = ++this.actionGeneration;
    this.acting = true;
    this.error = '';
    const stale = () => generation !== this.actionGeneration || !this.opened;
    try {
      await this.host({ type: 'prepare' });
      if (stale()) return;
      const target = await trackedInvoke<SearchTarget>('note_search_target', { id: hit.pageId, state: hit.state, revision: hit.revision });
      if (stale()) return;
      if (hit.state === 'archived') {
        this.previewGeneration += 1;
        this.selected = hit;
        this.previewError = '';
        this.preview = { hit, target };
        return;
      }
      await this.host({ type: 'navigate', id: hit.pageId, revision: hit.revision, state: hit.state, query: this.query });
      if (generation === this.actionGeneration) this.closePanel();
    } catch (error) {
      if (generation !== this.actionGeneration) return;
      const text = errorText(error);
      await this.search(false, true);
      this.error = text;
    } finally {
      if (generation === this.actionGeneration) {
        this.acting = false;
        if (this.opened && this.preview) this.view.focusBack();
      }
    }
  }

  /** Enter in the query input: the selected hit, else the first result. */
  openFromInput(): void {
    const hit = this.selected ?? this.results[0];
    if (hit) void this.open(hit);
  }

  async restore(): Promise<void> {
    const preview = this.preview;
    if (!preview || this.acting) return;
    const generation = ++this.actionGeneration;
    this.acting = true;
    try {
      await this.host({ type: 'restore', id: preview.hit.pageId, revision: preview.hit.revision });
      if (generation === this.actionGeneration) {
        this.preview = null;
        this.closePanel();
      }
    } catch (error) {
      if (generation === this.actionGeneration) this.error = errorText(error);
    } finally {
      if (generation === this.actionGeneration) this.acting = false;
    }
  }

  /** Back to the list: the previously selected result gets the focus without being selected again. */
  closePreview(toInput = false): void {
    const previous = this.selected?.pageId;
    this.clearSelection();
    this.view.scrollTo(this.savedScroll);
    if (toInput || previous === undefined || !this.view.focusResult(previous)) this.view.focusInput();
  }

  /** Escape without a preview, the close buttons, an outside click. */
  closeWindow(): void {
    if (this.composition.protects() || this.acting) return;
    this.closePanel();
  }

  private closePanel(): void {
    this.searchGeneration += 1;
    this.savedScroll = this.view.scrollTop();
    this.opened = false;
    this.clearSelection();
    this.searching = false;
    void trackedInvoke('search_close', { reset: false, focus: this.focusBackOnClose, expected: this.session }).catch(() => {});
  }

  private clearSelection(): void {
    this.previewGeneration += 1;
    this.selected = null;
    this.preview = null;
    this.previewError = '';
  }

  private hide(): void {
    this.searchGeneration += 1;
    this.actionGeneration += 1;
    this.acting = false;
    this.searching = false;
    if (this.opened) this.savedScroll = this.view.scrollTop();
    this.opened = false;
    this.clearSelection();
  }

  private reset(): void {
    this.hide();
    this.query = '';
    this.includeArchived = false;
    this.results = [];
    this.more = false;
    this.savedScroll = 0;
    this.error = '';
    this.composition.composing = false;
    this.composition.endedAt = -Infinity;
  }
}
