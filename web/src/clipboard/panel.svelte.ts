// The clipboard window's panel: its binding to the native window's sessions and advances, the
// history list read as the user types, the selection of one or several entries, the detail pane
// of the focused entry with the window's layout for it, and handing the chosen entries back for
// a paste, a plain paste or a copy. Every answer is applied only while its session and
// generation are current.
import { listen, trackedInvoke, errorText, type UnlistenFn } from '../framework';
import { CompositionGuard } from '../shared/input';

export const ROW_HEIGHT = 34;
export const LIST_COUNT = 5000;
export const QUERY_LIMIT = 256;
export const SEARCH_DELAY_MS = 65;
export const HIDE_DELAY_MS = 110;
export const SELECTION_GONE = '所选记录已不在当前列表中';
export const COLLAPSE_DELAY_MS = 100;
/** A thumbnail is read once its row comes this close to the visible part of the list. */
export const THUMBNAIL_MARGIN = 80;
const KEY_GRACE_MS = 80;
const OVERSCAN = 4;
const ROW_OFFSET = 6;

export type Material = 'black' | 'glass' | 'liquid';
export type UseMode = 'paste' | 'plain' | 'copy';
export type Side = 'right' | 'left' | 'overlay';

export interface EntryDetail {
  text: string;
  files: string[];
  available: boolean;
}

export interface HistoryEntry {
  id: number;
  text: string;
  kind: 'text' | 'rich' | 'image' | 'files';
  files: string[];
  available: boolean;
  dimensions: [number, number] | null;
  copiedAt: number;
  usedAt: number | null;
  order: number;
}

interface Advance {
  session: number;
  advance: number;
}

export interface Selection {
  ids: number[];
  focus: number | null;
  anchor: number | null;
}

/** What the panel asks of its view. */
export interface PanelView {
  focusInput(): void;
  scrollTop(): number;
  viewHeight(): number;
  scrollTo(top: number): void;
  afterUpdate(): Promise<void>;
  nextFrame(run: () => void): void;
  animations(): boolean;
  /** An object URL for PNG bytes, and its release. */
  pictureUrl(bytes: ArrayBuffer): string;
  releaseUrl(url: string): void;
}

const quietView: PanelView = {
  focusInput() {},
  scrollTop: () => 0,
  viewHeight: () => 0,
  scrollTo() {},
  afterUpdate: () => Promise.resolve(),
  nextFrame: (run) => run(),
  animations: () => false,
  pictureUrl: () => '',
  releaseUrl() {},
};

/** The rows drawn for a scroll position: those in view with four more each side, and the focused one. */
export function visibleRows(scrollTop: number, height: number, count: number, focusIndex: number): number[] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  const rows: number[] = [];
  if (focusIndex >= 0 && focusIndex < first) rows.push(focusIndex);
  for (let i = first; i < last; i += 1) rows.push(i);
  if (focusIndex >= last && focusIndex < count) rows.push(focusIndex);
  return rows;
}

/** Whether the row at `index` lies within the thumbnail margin of the visible part of the list. */
export function nearView(index: number, scrollTop: number, height: number): boolean {
  const top = index * ROW_HEIGHT;
  return top + ROW_HEIGHT > scrollTop - THUMBNAIL_MARGIN && top < scrollTop + height + THUMBNAIL_MARGIN;
}

/** The line a row shows: its text, or a name for an image or rich entry without one. */
export function rowText(entry: HistoryEntry): string {
  if (entry.text !== '') return entry.text;
  if (entry.kind === 'image' && entry.dimensions) return `截图 · ${entry.dimensions[0]} × ${entry.dimensions[1]}`;
  return '富文本';
}

/** The quick number of the first ten rows: 1 to 9, then 0. */
export function quickNumber(index: number): string | null {
  return index < 9 ? String(index + 1) : index === 9 ? '0' : null;
}

type Lookup = Record<number, true>;

function lookup(ids: Iterable<number>): Lookup {
  const found: Lookup = {};
  for (const id of ids) found[id] = true;
  return found;
}

export class ClipboardPanel {
  session = $state(0);
  opened = $state(false);
  visible = $state(false);
  // Lists and selections are replaced whole, never changed in place: no deep proxies over
  // thousands of entries.
  entries = $state.raw<HistoryEntry[]>([]);
  shownQuery = $state('');
  query = $state('');
  selection = $state.raw<Selection>({ ids: [], focus: null, anchor: null });
  using = $state(false);
  loading = $state(false);
  error = $state('');
  material = $state<Material>('black');

  expanded = $state(false);
  paneMounted = $state(false);
  revealed = $state(false);
  side = $state<Side>('right');
  detail = $state<EntryDetail | null>(null);
  fullImage = $state<string | null>(null);
  detailError = $state('');
  detailLoading = $state(false);
  detailId = $state<number | null>(null);

  readonly composition = new CompositionGuard();
  view: PanelView = quietView;

  private advanceTarget = 0;
  private advanceApplied = 0;
  private pendingAdvance: Advance | null = null;
  private listGeneration = 0;
  private materialGeneration = 0;
  private detailGeneration = 0;
  private layouts: Promise<void> = Promise.resolve();
  private collapseTimer: ReturnType<typeof setTimeout> | null = null;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private hideTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisteners: UnlistenFn[] = [];

  async start(): Promise<void> {
    const keep = (unlisten: UnlistenFn) => this.unlisteners.push(unlisten);
    try {
      keep(await listen<Advance>('clipboard-show', ({ payload }) => void this.show(payload)));
      keep(await listen<Advance>('clipboard-hide', ({ payload }) => this.hide(payload.session)));
      keep(await listen<Advance>('clipboard-advance', ({ payload }) => this.onAdvance(payload)));
      keep(
        await listen<{ session: number; material: Material }>('clipboard-material', ({ payload }) => {
          if (payload.session === this.session && this.opened) this.material = payload.material;
        }),
      );
      keep(
        await listen('clipboard-history-state', () => {
          if (this.opened && !this.using) void this.readList(false);
        }),
      );
      const ready = await trackedInvoke<Advance | null>('clipboard_ready');
      if (ready) await this.show(ready);
    } catch (error) {
      this.error = errorText(error);
    }
  }

  stop(): void {
    this.clearTimers();
    this.clearDetail();
    for (const unlisten of this.unlisteners.splice(0)) void unlisten().catch(() => {});
  }

  get listCurrent(): boolean {
    return this.shownQuery === this.query;
  }

  get focusIndex(): number {
    const focus = this.selection.focus;
    return focus === null ? -1 : this.entries.findIndex((entry) => entry.id === focus);
  }

  async show(payload: Advance): Promise<void> {
    if (payload.session < this.session) return;
    if (payload.session === this.session && this.opened) {
      this.advanceTarget = Math.max(this.advanceTarget, payload.advance);
      this.applyAdvance();
      return;
    }
    this.clearTimers();
    this.session = payload.session;
    const pending = this.pendingAdvance;
    this.advanceTarget = Math.max(payload.advance, pending && pending.session === payload.session ? pending.advance : 0);
    if (pending && pending.session <= payload.session) this.pendingAdvance = null;
    this.advanceApplied = 0;
    this.opened = true;
    this.visible = false;
    this.using = false;
    this.selection = { ids: [], focus: null, anchor: null };
    this.query = '';
    this.shownQuery = '';
    this.error = '';
    this.entries = [];
    this.expanded = false;
    this.paneMounted = false;
    this.revealed = false;
    this.side = 'right';
    this.detailGeneration += 1;
    this.clearDetail();
    this.view.scrollTo(0);
    const session = this.session;
    void this.readList(true);
    await this.readMaterial();
    if (session !== this.session || !this.opened) return;
    await this.view.afterUpdate();
    try {
      await trackedInvoke('clipboard_show', { session, advance: this.advanceTarget, animate: this.view.animations() });
    } catch {
      this.hide(session);
      return;
    }
    if (session !== this.session || !this.opened) return;
    this.view.focusInput();
    this.view.nextFrame(() => {
      if (session === this.session && this.opened) this.visible = true;
    });
  }

  hide(session: number): void {
    if (session !== this.session) return;
    this.opened = false;
    this.visible = false;
    this.listGeneration += 1;
    this.materialGeneration += 1;
    this.detailGeneration += 1;
    this.clearTimers();
    this.hideTimer = setTimeout(() => {
      this.hideTimer = null;
      if (this.opened || session !== this.session) return;
      this.entries = [];
      this.selection = { ids: [], focus: null, anchor: null };
      this.clearDetail();
    }, HIDE_DELAY_MS);
  }

  close(): void {
    if (!this.opened) return;
    const session = this.session;
    this.hide(session);
    void trackedInvoke('clipboard_close', { session }).catch(() => {});
  }

  private onAdvance(payload: Advance): void {
    if (payload.session < this.session) return;
    if (payload.session > this.session || !this.opened) {
      const pending = this.pendingAdvance;
      if (payload.session === this.session) return;
      if (!pending || payload.session > pending.session || payload.advance > pending.advance) {
        this.pendingAdvance = pending && pending.session === payload.session
          ? { session: payload.session, advance: Math.max(pending.advance, payload.advance) }
          : payload;
      }
      return;
    }
    this.advanceTarget = Math.max(this.advanceTarget, payload.advance);
    this.applyAdvance();
  }

  private applyAdvance(): void {
    if (!this.opened || this.using || this.loading || !this.listCurrent) return;
    const steps = this.advanceTarget - this.advanceApplied;
    if (steps <= 0) return;
    this.advanceApplied = this.advanceTarget;
    if (this.composition.composing || this.entries.length === 0) return;
    const from = this.focusIndex;
    const index = Math.min(this.entries.length - 1, from + steps);
    this.selectOnly(index);
    this.followDetail();
  }

  private async readMaterial(): Promise<void> {
    const generation = ++this.materialGeneration;
    let material: Material = 'black';
    try {
      material = await trackedInvoke<Material>('clipboard_material', { session: this.session });
    } catch {
      material = 'black';
    }
    if (generation === this.materialGeneration) this.material = material;
  }

  async readList(reset: boolean): Promise<void> {
    const generation = ++this.listGeneration;
    const session = this.session;
    const query = this.query;
    this.loading = true;
    try {
      const list = await trackedInvoke<{ entries: HistoryEntry[] }>('clipboard_list', { session, query, count: LIST_COUNT });
      if (generation !== this.listGeneration || !this.opened || session !== this.session) return;
      const had = this.selection.ids.length > 0;
      this.entries = list.entries;
      this.shownQuery = query;
      if (reset) this.view.scrollTo(0);
      const listed = lookup(list.entries.map((entry) => entry.id));
      const ids = this.selection.ids.filter((id) => listed[id]);
      const focus = this.selection.focus !== null && listed[this.selection.focus] ? this.selection.focus : (ids[0] ?? null);
      const anchor = this.selection.anchor !== null && listed[this.selection.anchor] ? this.selection.anchor : focus;
      this.selection = { ids, focus, anchor };
      const first = list.entries[0];
      if (reset && first) this.selection = { ids: [first.id], focus: first.id, anchor: first.id };
      this.error = had && !reset && ids.length === 0 ? SELECTION_GONE : '';
      this.followDetail();
    } catch (error) {
      if (generation !== this.listGeneration) return;
      this.error = errorText(error);
    }
    if (generation !== this.listGeneration) return;
    this.loading = false;
    this.applyAdvance();
  }

  /** The search field changed: the list is read again once typing pauses. */
  setQuery(text: string): void {
    this.query = text.slice(0, QUERY_LIMIT);
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.loading = true;
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      void this.readList(true);
    }, SEARCH_DELAY_MS);
  }

  private get changeRefused(): boolean {
    return this.using || this.loading || !this.listCurrent;
  }

  private ordered(ids: Lookup): number[] {
    return this.entries.filter((entry) => ids[entry.id]).map((entry) => entry.id);
  }

  private selectOnly(index: number): void {
    const id = this.entries[index]?.id;
    if (id === undefined) return;
    this.selection = { ids: [id], focus: id, anchor: id };
    this.reveal(index);
  }

  private range(from: number, to: number): number[] {
    const [a, b] = from < to ? [from, to] : [to, from];
    return this.entries.slice(a, b + 1).map((entry) => entry.id);
  }

  /** A click on a row, with the modifiers held. */
  click(index: number, ctrl: boolean, shift: boolean): void {
    if (this.changeRefused) return;
    const entry = this.entries[index];
    if (!entry) return;
    const anchorIndex = this.entries.findIndex((e) => e.id === this.selection.anchor);
    if (shift && anchorIndex >= 0) {
      const ids = lookup(ctrl ? [...this.selection.ids, ...this.range(anchorIndex, index)] : this.range(anchorIndex, index));
      this.selection = { ids: this.ordered(ids), focus: entry.id, anchor: this.selection.anchor };
    } else if (ctrl) {
      const ids = lookup(this.selection.ids);
      const adding = !ids[entry.id];
      if (adding) ids[entry.id] = true;
      else delete ids[entry.id];
      const list = this.ordered(ids);
      this.selection = { ids: list, focus: adding ? entry.id : (list[0] ?? null), anchor: entry.id };
    } else {
      this.selection = { ids: [entry.id], focus: entry.id, anchor: entry.id };
    }
    this.reveal(index);
    this.followDetail();
    this.view.focusInput();
  }

  doubleClick(index: number): void {
    const entry = this.entries[index];
    if (!entry || this.changeRefused) return;
    if (!this.selection.ids.includes(entry.id)) this.selection = { ids: [entry.id], focus: entry.id, anchor: entry.id };
    void this.use('paste');
  }

  private move(index: number, shift: boolean, ctrl: boolean): void {
    if (this.changeRefused || this.entries.length === 0) return;
    const target = Math.max(0, Math.min(this.entries.length - 1, index));
    if (shift) this.click(target, ctrl, true);
    else {
      this.selectOnly(target);
      this.followDetail();
    }
  }

  selectAll(): void {
    const first = this.entries[0]?.id;
    if (this.query !== '' || this.changeRefused || first === undefined) return;
    this.selection = {
      ids: this.entries.map((entry) => entry.id),
      focus: this.selection.focus ?? first,
      anchor: this.selection.anchor ?? first,
    };
  }

  /** Scrolls the row into view. */
  private reveal(index: number): void {
    const top = index * ROW_HEIGHT + ROW_OFFSET;
    const scroll = this.view.scrollTop();
    const height = this.view.viewHeight();
    if (top < scroll) this.view.scrollTo(top);
    else if (top + ROW_HEIGHT > scroll + height) this.view.scrollTo(top + ROW_HEIGHT - height);
  }

  async use(mode: UseMode): Promise<void> {
    if (this.changeRefused || !this.opened || this.selection.ids.length === 0) return;
    const session = this.session;
    const ids = this.ordered(lookup(this.selection.ids));
    this.using = true;
    this.error = '';
    try {
      const result = await trackedInvoke<{ warning: string | null }>('clipboard_use', { session, ids, mode });
      if (session === this.session && result.warning) this.error = result.warning;
    } catch (error) {
      if (session === this.session) this.error = errorText(error);
    }
    if (session === this.session) this.using = false;
  }

  /** Window-wide keys; true when the key was used. */
  keydown(event: KeyboardEvent, inField: boolean, now: number = performance.now()): boolean {
    if (event.defaultPrevented || !this.opened || this.composition.protects(event, false, now)) return false;
    const late = now - this.composition.endedAt < KEY_GRACE_MS;
    const ctrl = event.ctrlKey;
    const plainMods = !event.altKey && !event.metaKey;
    if (event.key === 'Escape') {
      if (late) return false;
      if (this.expanded) {
        this.closeDetail();
      } else if (this.query !== '') {
        this.setQuery('');
        this.view.focusInput();
      } else {
        this.close();
      }
      return true;
    }
    if (this.using) return true;
    const digit = /^(?:Digit|Numpad)(\d)$/.exec(event.code)?.[1];
    if (ctrl && digit !== undefined && !event.shiftKey && plainMods && !event.repeat) {
      if (late || this.loading || !this.listCurrent) return true;
      const index = digit === '0' ? 9 : Number(digit) - 1;
      if (index >= this.entries.length) return true;
      this.selectOnly(index);
      void this.use('paste');
      return true;
    }
    if (event.key === 'Enter' && !ctrl) {
      if (late || event.repeat || !plainMods) return true;
      void this.use(event.shiftKey ? 'plain' : 'paste');
      return true;
    }
    if (ctrl && !event.shiftKey && event.key.toLowerCase() === 'c' && plainMods) {
      if (!event.repeat) void this.use('copy');
      return true;
    }
    if (event.key === 'F4' || (event.key === 'ArrowRight' && event.altKey && !ctrl)) {
      this.toggleDetail();
      return true;
    }
    if (ctrl && event.key.toLowerCase() === 'a') {
      if (this.query !== '') return false;
      this.selectAll();
      return true;
    }
    const focus = this.focusIndex;
    switch (event.key) {
      case 'ArrowDown':
        this.move(focus + 1, event.shiftKey, ctrl);
        return true;
      case 'ArrowUp':
        this.move(focus < 0 ? 0 : focus - 1, event.shiftKey, ctrl);
        return true;
      case 'Home':
      case 'End':
        if (this.query !== '') return false;
        this.move(event.key === 'Home' ? 0 : this.entries.length - 1, false, false);
        return true;
    }
    if (!inField && event.key.length === 1 && !ctrl && plainMods) {
      this.view.focusInput();
      return false;
    }
    return false;
  }

  /** The preview button, F4 and Alt+ArrowRight: opens the pane for the focused entry, or closes it. */
  toggleDetail(): void {
    if (this.selection.focus === null) return;
    if (this.expanded) this.closeDetail();
    else this.openDetail();
  }

  private openDetail(): void {
    if (this.using || !this.opened || this.selection.focus === null) return;
    if (this.collapseTimer !== null) clearTimeout(this.collapseTimer);
    this.collapseTimer = null;
    this.expanded = true;
    this.paneMounted = true;
    this.requestLayout();
    if (this.detailId !== this.selection.focus || this.detail === null || this.detailError !== '') void this.loadDetail();
  }

  closeDetail(): void {
    if (!this.expanded) return;
    this.expanded = false;
    this.revealed = false;
    this.detailGeneration += 1;
    const session = this.session;
    const collapse = () => {
      this.collapseTimer = null;
      if (this.expanded || session !== this.session) return;
      this.paneMounted = false;
      this.clearDetail();
      this.requestLayout();
      this.view.focusInput();
    };
    if (!this.view.animations() || this.side === 'overlay') collapse();
    else this.collapseTimer = setTimeout(collapse, COLLAPSE_DELAY_MS);
  }

  /** Asks the native side to fit the window to the pane; one request after the other. */
  private requestLayout(): void {
    const session = this.session;
    const expanded = this.expanded;
    this.layouts = this.layouts.then(async () => {
      if (session !== this.session || expanded !== this.expanded || !this.opened) return;
      try {
        const side = await trackedInvoke<Side>('clipboard_layout', { session, expanded });
        if (session !== this.session || !this.opened) return;
        this.side = side;
        await this.readMaterial();
        if (session === this.session && this.opened && this.expanded) this.revealed = true;
      } catch (error) {
        if (session === this.session) this.error = errorText(error);
      }
    });
  }

  /** The pane shows the focused entry: read again after the focus moved. */
  private followDetail(): void {
    if (this.expanded && this.selection.focus !== this.detailId) void this.loadDetail();
  }

  /** Reads the text, files and, for a picture, the full image of the focused entry. */
  async loadDetail(): Promise<void> {
    const generation = ++this.detailGeneration;
    const session = this.session;
    const id = this.selection.focus;
    this.clearDetail();
    this.detailId = id;
    if (id === null) return;
    const entry = this.entries.find((e) => e.id === id);
    const current = () =>
      generation === this.detailGeneration && this.opened && this.expanded && session === this.session && this.selection.focus === id;
    this.detailLoading = true;
    try {
      const detail = await trackedInvoke<EntryDetail>('clipboard_detail', { session, id });
      if (!current()) return;
      if (entry?.dimensions) {
        const bytes = await trackedInvoke<ArrayBuffer>('clipboard_image', { session, id, full: true });
        if (!current()) return;
        this.fullImage = this.view.pictureUrl(bytes);
      }
      this.detail = detail;
    } catch (error) {
      if (!current()) return;
      this.detailError = errorText(error);
    }
    this.detailLoading = false;
  }

  /** The thumbnail of an image entry, as PNG bytes. */
  thumbnail(id: number): Promise<ArrayBuffer> {
    return trackedInvoke<ArrayBuffer>('clipboard_image', { session: this.session, id, full: false });
  }

  private clearDetail(): void {
    if (this.fullImage !== null) this.view.releaseUrl(this.fullImage);
    this.fullImage = null;
    this.detail = null;
    this.detailError = '';
    this.detailLoading = false;
    this.detailId = null;
  }

  private clearTimers(): void {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    if (this.hideTimer !== null) clearTimeout(this.hideTimer);
    if (this.collapseTimer !== null) clearTimeout(this.collapseTimer);
    this.searchTimer = null;
    this.hideTimer = null;
    this.collapseTimer = null;
  }
}
