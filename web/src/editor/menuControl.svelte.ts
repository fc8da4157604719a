// The state of the editor's menus and what drives them: the slash menu after each
// transaction, the format toolbar (the library's bubble menu) with its pressed states and
// colour palette, the block rail under the pointer and the block menu it opens, the pending
// note-link insertion with its picker and linked-page creation, opening web links, and the
// menus' part of the editor's keys and Escape. The menu components draw this state.
import type { AnyExtension, Editor } from '@tiptap/core';
import BubbleMenu from '@tiptap/extension-bubble-menu';
import { AllSelection, NodeSelection, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';
import { closeHistory } from '@tiptap/pm/history';
import type { EditorView } from '@tiptap/pm/view';
import { errorText, getCurrent, trackedInvoke } from '../framework';
import {
  FORMAT_BUTTONS,
  clickOpensLink,
  moveChoice,
  nextSlashMenu,
  offeredItems,
  openWebLink,
  pressedState,
  slashItems,
  type Colour,
  type ConvertTarget,
  type FormatButton,
  type InsertId,
  type Pressed,
  type SlashMenu,
} from './menus';
import {
  INSERT_MOVED,
  blockAt,
  chooseSlashItem,
  convertAt,
  convertibleAt,
  cursorBlock,
  deleteBlock,
  insertAfter,
  insertNoteLink,
  slashAt,
} from './blockEdits';
import type { JsonNode } from './identity';
import { clearFileSelection } from './fileCard';

export const SOURCE_NOT_WRITABLE = '来源页不可写';
export const PAGE_CHANGED_CHOOSE_AGAIN = '页面已改变，请重新选择';

type Mark = FormatButton['mark'];

/** What the menus need of the note editor. */
export interface MenuEditor {
  readonly library: Editor | null;
  readonly pageId: string;
  compositionProtected(event?: KeyboardEvent): boolean;
  writesAreHeld(): boolean;
  focus(): void;
  /** Makes a position follow edits; the returned function stops that. */
  track(anchor: TrackedAnchor): () => void;
  /** Runs a document change that the linked-page creation would otherwise refuse. */
  passPrepared<T>(run: () => T): T;
  /** Starts the image picker or the file flow with an anchor. */
  startIntake(kind: 'image' | 'file', anchor: TrackedAnchor): void;
  refreshNoteLinks(reload?: boolean): void;
}

export interface TrackedAnchor {
  pageId: string;
  pos: number | null;
  to?: number;
}

/** A page the note-link picker offers. */
export interface LinkCandidate {
  pageId: string;
  title: string;
  summary: string;
  revision: number;
  state: string;
}

export interface CandidateList {
  items: LinkCandidate[];
  more: boolean;
}

/** The host's note-link operations. */
export interface LinkHost {
  queryLinks?: (source: string, query: string, archived: boolean, offset: number) => Promise<CandidateList>;
  onChooseNote?: (candidate: LinkCandidate) => Promise<boolean> | boolean;
  onCreateNote?: (source: string, target: string, block: string, produce: () => Produced) => Promise<unknown>;
  directory?: () => readonly { pageId: string; title: string; summary?: string }[];
}

export interface Produced {
  document: JsonNode;
  apply: () => void;
}

export interface BlockMenu {
  kind: 'insert' | 'block';
  pos: number;
  safe: boolean;
}

export interface PendingLink {
  anchor: TrackedAnchor;
  slashText: string | null;
  pickerOpen: boolean;
}

export interface Rail {
  pos: number;
  left: number;
  top: number;
}

const EMPTY_PRESSED: Record<Mark, Pressed> = { bold: false, italic: false, underline: false, strike: false };

export class EditorMenus {
  // ---- drawn state
  slash = $state<SlashMenu | null>(null);
  chosen = $state(0);
  blockMenu = $state<BlockMenu | null>(null);
  paletteOpen = $state(false);
  pressed = $state<Record<Mark, Pressed>>({ ...EMPTY_PRESSED });
  colour = $state<string | null>(null);
  composing = $state(false);
  errorLine = $state('');
  rail = $state<Rail | null>(null);
  railLocked = $state(false);
  pending = $state<PendingLink | null>(null);
  /** Increased whenever what menus are placed by may have moved (edits, scrolling, resizing). */
  layout = $state(0);
  active = $state(false);

  blockDragging = false;
  creatingLink = false;
  editor: MenuEditor | null = null;

  private dismissed: { from: number; query: string } | null = null;
  private savedSelection: { from: number; to: number } | null = null;
  private pointerSelecting = false;
  private suppressed = false;
  private lastSelection: EditorState['selection'] | null = null;
  private stopTracking: (() => void) | null = null;
  private readonly cleanups: (() => void)[] = [];

  constructor(
    readonly identified: boolean,
    readonly toolbar: HTMLElement,
    readonly scroller: HTMLElement,
    readonly host: LinkHost = {},
    private readonly openUrl: (url: string) => Promise<unknown> = (url) => trackedInvoke('open_web_link', { url }),
  ) {}

  get library(): Editor | null {
    return this.editor?.library ?? null;
  }

  get items() {
    return this.slash ? slashItems(this.slash.query, this.identified) : [];
  }

  get insertItems() {
    return offeredItems(this.identified);
  }

  /** The format toolbar: the library's bubble menu on the given element. */
  extensions(): AnyExtension[] {
    return [
      BubbleMenu.configure({
        element: this.toolbar,
        updateDelay: 0,
        appendTo: () => this.scroller,
        options: { placement: 'top', offset: 8, strategy: 'absolute', flip: { padding: 4 }, shift: { padding: 4 }, scrollTarget: this.scroller },
        shouldShow: ({ state, view }) => this.toolbarAllowed(state, view),
      }),
    ];
  }

  attach(editor: MenuEditor): void {
    this.editor = editor;
    const dom = editor.library?.view.dom;
    if (!dom) return;
    const press = (event: MouseEvent) => {
      if (event.button !== 0) return;
      this.pointerSelecting = true;
      this.hideToolbar();
      const release = () => {
        window.removeEventListener('pointerup', release, true);
        window.removeEventListener('pointercancel', cancel, true);
        requestAnimationFrame(() => {
          this.pointerSelecting = false;
          this.refreshToolbar();
        });
      };
      const cancel = () => {
        window.removeEventListener('pointerup', release, true);
        window.removeEventListener('pointercancel', cancel, true);
        this.pointerSelecting = false;
        this.hideToolbar();
      };
      window.addEventListener('pointerup', release, true);
      window.addEventListener('pointercancel', cancel, true);
    };
    dom.addEventListener('mousedown', press);
    // The slash menu shows only while the editor has the focus.
    const editorBlur = () => queueMicrotask(() => this.refreshSlash());
    dom.addEventListener('blur', editorBlur);
    const blur = () => this.windowBlurred();
    window.addEventListener('blur', blur);
    const scrolled = () => {
      this.layout += 1;
      this.refreshSlash();
    };
    this.scroller.addEventListener('scroll', scrolled);
    const resized = () => (this.layout += 1);
    window.addEventListener('resize', resized);
    // A press anywhere (seen before other handlers) closes the picker and the block menu
    // unless it lies inside them or the rail.
    const outside = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (this.pending?.pickerOpen && !target?.closest('.note-link-picker')) this.cancelLink(false);
      if (this.blockMenu && !target?.closest('.block-menu, .block-rail')) this.closeBlockMenu(false);
    };
    window.addEventListener('pointerdown', outside, true);
    let stopBlur: (() => void) | null = null;
    let detached = false;
    getCurrent()
      .onBlur(() => this.windowBlurred())
      .then((stop) => {
        if (detached) void stop();
        else stopBlur = () => void stop();
      })
      .catch(() => {});
    this.cleanups.push(() => {
      detached = true;
      stopBlur?.();
      dom.removeEventListener('mousedown', press);
      dom.removeEventListener('blur', editorBlur);
      window.removeEventListener('blur', blur);
      this.scroller.removeEventListener('scroll', scrolled);
      window.removeEventListener('resize', resized);
      window.removeEventListener('pointerdown', outside, true);
    });
    this.afterTransaction();
  }

  destroy(): void {
    this.stopTracking?.();
    this.cleanups.splice(0).forEach((run) => run());
    this.editor = null;
  }

  setActive(active: boolean): void {
    if (this.active === active) return;
    this.active = active;
    if (!active) {
      this.cancelLink(false);
      this.pointerSelecting = false;
      if (this.library) clearFileSelection(this.library.view);
      this.closeAll();
      this.hideToolbar();
      this.rail = null;
    }
    this.refreshSlash();
  }

  // ---- the editor's hooks

  /** After every transaction group: positions, the slash menu and the pressed states. */
  afterTransaction(transactions: readonly Transaction[] = []): void {
    const library = this.library;
    if (!library) return;
    for (const tr of transactions) this.followEdit(tr);
    const selection = library.state.selection;
    if (this.lastSelection && !this.lastSelection.eq(selection)) {
      this.suppressed = false;
      this.paletteOpen = false;
      this.savedSelection = null;
    }
    this.lastSelection = selection;
    const state = library.state;
    const pressed = { ...EMPTY_PRESSED };
    for (const { mark } of FORMAT_BUTTONS) {
      const type = state.schema.marks[mark];
      if (type) pressed[mark] = pressedState(state, type);
    }
    this.pressed = pressed;
    const colour: unknown = library.getAttributes('textStyle').color;
    this.colour = typeof colour === 'string' ? colour : null;
    this.layout += 1;
    this.refreshSlash();
  }

  compositionStarted(): void {
    this.composing = true;
    this.hideToolbar();
    this.closeAll();
  }

  compositionEnded(): void {
    this.composing = false;
  }

  pageSwitched(): void {
    this.cancelLink(false);
    this.closeAll();
    this.savedSelection = null;
    this.dismissed = null;
    this.suppressed = true;
    this.hideToolbar();
    this.rail = null;
    this.lastSelection = null;
  }

  /** Hides everything before the search window opens over the editor. */
  prepareSearch(): void {
    this.closeAll();
    this.hideToolbar();
    this.rail = null;
  }

  /** The menus' keys; true when one was used. */
  keyDown(event: KeyboardEvent): boolean {
    const editor = this.editor;
    if (!editor || editor.compositionProtected(event)) return false;
    const ctrlOnly = event.ctrlKey && !event.altKey && !event.metaKey;
    if (ctrlOnly && event.shiftKey && (event.code === 'Slash' || event.code === 'Period')) {
      const state = this.library?.state;
      const pos = state ? cursorBlock(state) : null;
      if (pos !== null) this.openBlockMenu(event.code === 'Slash' ? 'insert' : 'block', pos);
      return true;
    }
    if (ctrlOnly && !event.shiftKey && event.key === 'Enter') {
      const href = this.linkAtCursor();
      if (href === null) return false;
      void this.openLink(href);
      return true;
    }
    const slash = this.slash;
    if (!slash) return false;
    const count = this.items.length;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      this.chosen = moveChoice(this.chosen, count, event.key === 'ArrowDown' ? 1 : -1);
      return true;
    }
    if (event.key === 'Enter' && !event.shiftKey && !event.ctrlKey && !event.altKey) {
      const item = this.items[this.chosen];
      if (item) this.chooseSlash(item.id);
      return true;
    }
    return false;
  }

  /** Escape for the picker and the block menu (before a running intake is cancelled). */
  escapeFirst(): boolean {
    if (this.pending?.pickerOpen) {
      this.cancelLink(true);
      return true;
    }
    if (this.blockMenu) {
      this.closeBlockMenu(true);
      return true;
    }
    return false;
  }

  /** Escape for the palette, the slash menu and the toolbar (after intake). */
  escapeLast(): boolean {
    const library = this.library;
    if (!library) return false;
    if (this.paletteOpen) {
      this.paletteOpen = false;
      this.restoreSelection();
      this.toolbarMeta('updatePosition');
      return true;
    }
    if (this.slash) {
      this.dismiss();
      this.editor?.focus();
      return true;
    }
    if (this.toolbar.isConnected && !library.state.selection.empty) {
      this.suppressed = true;
      this.hideToolbar();
      this.editor?.focus();
      return true;
    }
    return false;
  }

  /** A click in the editable element: links are never followed, Ctrl+click opens them. */
  click(event: MouseEvent): boolean {
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || !this.library?.view.dom.contains(link)) return false;
    event.preventDefault();
    if (clickOpensLink(event, this.editor?.compositionProtected() ?? true)) void this.openLink(link.getAttribute('href') ?? '');
    return true;
  }

  async openLink(href: string): Promise<void> {
    this.errorLine = '';
    this.errorLine = await openWebLink(href, this.openUrl);
  }

  // ---- slash menu

  chooseSlash(id: InsertId): void {
    const library = this.library;
    const slash = this.slash;
    if (!library || !slash) return;
    if (id === 'link' || id === 'page') {
      this.startLink(id, { pos: slash.from, to: slash.to }, library.state.doc.textBetween(slash.from, slash.to));
      return;
    }
    if (id === 'image' || id === 'file') {
      const anchor = { pageId: this.editor!.pageId, pos: slash.from, to: slash.to };
      this.dismiss();
      this.editor!.startIntake(id, anchor);
      return;
    }
    const tr = chooseSlashItem(library.state, slash, id);
    if (tr) this.dispatchOwn(tr);
    this.slash = null;
    library.commands.focus();
  }

  private dismiss(): void {
    if (this.slash) this.dismissed = { from: this.slash.from, query: this.slash.query };
    this.slash = null;
  }

  private refreshSlash(): void {
    const library = this.library;
    const editor = this.editor;
    if (!library || !editor) return;
    const allowed =
      this.active &&
      library.view.hasFocus() &&
      library.isEditable &&
      !editor.writesAreHeld() &&
      !editor.compositionProtected() &&
      this.pending === null &&
      this.blockMenu === null;
    if (!allowed) {
      this.slash = null;
      return;
    }
    const next = nextSlashMenu(slashAt(library.state), this.dismissed);
    this.dismissed = next.dismissed;
    if (next.menu && next.menu.query !== this.slash?.query) this.chosen = 0;
    this.slash = next.menu;
  }

  // ---- format toolbar

  private toolbarAllowed(state: EditorState, view: EditorView): boolean {
    const editor = this.editor;
    if (!editor || !this.active || this.pointerSelecting || this.blockDragging || this.suppressed) return false;
    if (editor.compositionProtected()) return false;
    const { selection } = state;
    if (!(selection instanceof TextSelection || selection instanceof AllSelection) || selection.empty) return false;
    if (state.doc.textBetween(selection.from, selection.to).length === 0) return false;
    return view.hasFocus() || this.toolbar.contains(document.activeElement);
  }

  private toolbarMeta(meta: 'show' | 'hide' | 'updatePosition'): void {
    const library = this.library;
    if (library && !library.isDestroyed) library.view.dispatch(library.state.tr.setMeta('bubbleMenu', meta).setMeta('addToHistory', false));
  }

  private hideToolbar(): void {
    this.paletteOpen = false;
    this.toolbarMeta('hide');
  }

  private refreshToolbar(): void {
    const library = this.library;
    if (!library) return;
    this.toolbarMeta(this.toolbarAllowed(library.state, library.view) ? 'show' : 'hide');
  }

  toggleMark(mark: Mark): void {
    const library = this.library;
    if (!library || this.editor?.compositionProtected()) return;
    this.ownStep(() => library.chain().focus().toggleMark(mark).run());
  }

  togglePalette(): void {
    const library = this.library;
    if (!library || this.editor?.compositionProtected()) return;
    if (this.paletteOpen) {
      this.paletteOpen = false;
    } else {
      const { from, to } = library.state.selection;
      this.savedSelection = { from, to };
      this.paletteOpen = true;
    }
    this.toolbarMeta('updatePosition');
  }

  chooseColour(colour: Colour): void {
    const library = this.library;
    if (!library) return;
    this.restoreSelection();
    this.ownStep(() =>
      colour.colour === null ? library.chain().focus().unsetColor().run() : library.chain().focus().setColor(colour.colour).run(),
    );
    this.paletteOpen = false;
    this.savedSelection = null;
    this.toolbarMeta('updatePosition');
  }

  private restoreSelection(): void {
    const library = this.library;
    const saved = this.savedSelection;
    if (!library || !saved) return;
    const size = library.state.doc.content.size;
    const from = Math.min(saved.from, size);
    const to = Math.min(saved.to, size);
    const tr = library.state.tr.setSelection(TextSelection.create(library.state.doc, from, to));
    // The restored selection is the palette's own: it must not close the palette it serves.
    this.lastSelection = tr.selection;
    library.view.dispatch(tr.setMeta('addToHistory', false));
    this.lastSelection = library.state.selection;
  }

  // ---- block rail and block menu

  /** Shows the rail at the top-level block under a client point. */
  pointAt(x: number, y: number): void {
    const library = this.library;
    if (!library || this.railLocked || this.blockDragging) return;
    if (this.pending?.pickerOpen || !this.active) {
      this.rail = null;
      return;
    }
    const view = library.view;
    const box = view.dom.getBoundingClientRect();
    const found = view.posAtCoords({ left: Math.min(Math.max(x, box.left + 1), box.right - 1), top: y });
    if (!found) return;
    const resolved = library.state.doc.resolve(found.inside >= 0 ? found.inside : found.pos);
    const pos = resolved.depth === 0 ? (found.inside >= 0 ? found.inside : null) : resolved.before(1);
    if (pos === null) return;
    const element = view.nodeDOM(pos);
    if (!(element instanceof HTMLElement)) return;
    this.rail = { pos, ...railPlace(element) };
  }

  hideRail(): void {
    if (!this.railLocked) this.rail = null;
  }

  openBlockMenu(kind: BlockMenu['kind'], pos: number): void {
    const library = this.library;
    const editor = this.editor;
    if (!library || !editor || !library.isEditable || editor.writesAreHeld() || editor.compositionProtected()) return;
    if (!blockAt(library.state, pos)) return;
    this.paletteOpen = false;
    this.slash = null;
    this.hideToolbar();
    this.railLocked = true;
    const element = library.view.nodeDOM(pos);
    if (element instanceof HTMLElement && (!this.rail || this.rail.pos !== pos)) this.rail = { pos, ...railPlace(element) };
    this.blockMenu = { kind, pos, safe: convertibleAt(library.state, pos) };
  }

  closeBlockMenu(focus: boolean): void {
    if (!this.blockMenu) return;
    this.blockMenu = null;
    this.railLocked = false;
    if (focus) this.editor?.focus();
  }

  /** The box of the block the block menu acts on, in client pixels. */
  blockBox(): DOMRect | null {
    const library = this.library;
    const menu = this.blockMenu;
    if (!library || !menu) return null;
    const element = library.view.nodeDOM(menu.pos);
    return element instanceof HTMLElement ? element.getBoundingClientRect() : null;
  }

  chooseInsert(id: InsertId): void {
    const library = this.library;
    const menu = this.blockMenu;
    const editor = this.editor;
    if (!library || !menu || !editor) return;
    const block = blockAt(library.state, menu.pos);
    if (!block) return this.closeBlockMenu(true);
    const after = menu.pos + block.nodeSize;
    this.closeBlockMenu(false);
    if (id === 'link' || id === 'page') {
      this.startLink(id, { pos: after }, null);
      return;
    }
    if (id === 'image' || id === 'file') {
      editor.startIntake(id, { pageId: editor.pageId, pos: after });
      return;
    }
    const tr = insertAfter(library.state, menu.pos, id);
    if (tr) this.dispatchOwn(tr);
    editor.focus();
  }

  deleteCurrentBlock(): void {
    this.blockEdit((state, pos) => deleteBlock(state, pos));
  }

  convertCurrentBlock(target: ConvertTarget): void {
    this.blockEdit((state, pos) => convertAt(state, pos, target));
  }

  private blockEdit(make: (state: EditorState, pos: number) => Transaction | null): void {
    const library = this.library;
    const menu = this.blockMenu;
    if (!library || !menu) return;
    const tr = make(library.state, menu.pos);
    if (tr) this.dispatchOwn(tr);
    this.closeBlockMenu(true);
  }

  /** The grip's drag moves the whole block; refused while the editor may not change. */
  startBlockDrag(event: DragEvent, pos: number): boolean {
    const library = this.library;
    const editor = this.editor;
    if (!library || !editor || !library.isEditable || editor.writesAreHeld() || editor.compositionProtected()) return false;
    const block = blockAt(library.state, pos);
    if (!block || !event.dataTransfer) return false;
    const view = library.view;
    this.closeHistory();
    this.closeAll();
    this.hideToolbar();
    this.blockDragging = true;
    const tr = library.state.tr.setSelection(NodeSelection.create(library.state.doc, pos));
    view.dispatch(tr);
    const slice = view.state.selection.content();
    const element = view.nodeDOM(pos);
    event.dataTransfer.effectAllowed = 'copyMove';
    event.dataTransfer.setData('text/html', '');
    if (element instanceof HTMLElement) event.dataTransfer.setDragImage(element, 0, 0);
    view.dragging = { slice, move: true };
    return true;
  }

  endBlockDrag(): void {
    if (!this.blockDragging) return;
    this.blockDragging = false;
    this.closeHistory();
  }

  // ---- note links

  /** Starts a note link: the picker for "link", a new linked page for "page". */
  startLink(kind: 'link' | 'page', range: { pos: number; to?: number }, slashText: string | null): void {
    const library = this.library;
    const editor = this.editor;
    if (!library || !editor || !library.isEditable || editor.writesAreHeld() || this.creatingLink) return;
    this.errorLine = '';
    if (slashText !== null) this.dismiss();
    this.slash = null;
    this.closeBlockMenu(false);
    this.stopTracking?.();
    const anchor: TrackedAnchor = { pageId: editor.pageId, pos: range.pos, ...(range.to !== undefined ? { to: range.to } : {}) };
    this.stopTracking = editor.track(anchor);
    this.pending = { anchor, slashText, pickerOpen: kind === 'link' };
    if (kind === 'page') void this.createLinkedPage();
  }

  /** Closes the picker and drops the pending insertion. */
  cancelLink(focus: boolean): void {
    if (!this.pending) return;
    this.dropPending();
    if (focus) this.editor?.focus();
  }

  private dropPending(): void {
    this.stopTracking?.();
    this.stopTracking = null;
    this.pending = null;
  }

  /** The transaction that puts the link at the pending anchor, or the failure. */
  private linkInsertion(targetPageId: string, blockId: string): Transaction {
    const library = this.library;
    const editor = this.editor;
    const pending = this.pending;
    if (!library || !editor || !pending || pending.anchor.pageId !== editor.pageId) throw new Error(INSERT_MOVED);
    return insertNoteLink(library.state, { pos: pending.anchor.pos, to: pending.anchor.to, slashText: pending.slashText }, { targetPageId, blockId });
  }

  /** Inserts a link to an existing page chosen in the picker; false when the choice failed. */
  async chooseNote(candidate: LinkCandidate): Promise<boolean> {
    const pending = this.pending;
    const confirmed = await Promise.resolve(this.host.onChooseNote?.(candidate) ?? true);
    const library = this.library;
    const editor = this.editor;
    if (!confirmed || this.pending !== pending || !library || !editor || !library.isEditable || editor.writesAreHeld()) return false;
    let tr: Transaction;
    try {
      tr = this.linkInsertion(candidate.pageId, crypto.randomUUID());
    } catch {
      return false;
    }
    this.dispatchOwn(tr);
    this.dropPending();
    editor.focus();
    return true;
  }

  private async createLinkedPage(): Promise<void> {
    const editor = this.editor;
    const library = this.library;
    if (!editor || !library) return;
    const source = editor.pageId;
    const target = crypto.randomUUID();
    const block = crypto.randomUUID();
    this.creatingLink = true;
    try {
      if (!this.host.onCreateNote) throw new Error(SOURCE_NOT_WRITABLE);
      await this.host.onCreateNote(source, target, block, () => {
        const tr = this.linkInsertion(target, block);
        const next = editor.passPrepared(() => library.state.applyTransaction(tr));
        if (next.state.doc.eq(library.state.doc)) throw new Error(SOURCE_NOT_WRITABLE);
        return {
          document: next.state.doc.toJSON() as JsonNode,
          apply: () => {
            editor.passPrepared(() => this.dispatchOwn(tr));
            editor.refreshNoteLinks(true);
          },
        };
      });
    } catch (error) {
      this.errorLine = errorText(error).replace(/^Error: /, '');
      editor.focus();
    } finally {
      this.creatingLink = false;
      this.dropPending();
    }
  }

  // ---- shared

  private closeAll(): void {
    this.paletteOpen = false;
    this.slash = null;
    this.closeBlockMenu(false);
  }

  private windowBlurred(): void {
    this.hideToolbar();
    this.closeAll();
  }

  private closeHistory(): void {
    const library = this.library;
    if (library) library.view.dispatch(closeHistory(library.state.tr));
  }

  private ownStep(run: () => void): void {
    this.closeHistory();
    run();
    this.closeHistory();
  }

  private dispatchOwn(tr: Transaction): void {
    const library = this.library;
    if (!library) return;
    library.view.dispatch(tr);
    this.closeHistory();
  }

  private followEdit(tr: Transaction): void {
    if (!tr.docChanged) return;
    const saved = this.savedSelection;
    if (saved) this.savedSelection = { from: tr.mapping.map(saved.from), to: tr.mapping.map(saved.to) };
    const pending = this.pending;
    if (pending && pending.anchor.pos !== null && pending.anchor.pageId === this.editor?.pageId) {
      const { pos, to } = pending.anchor;
      const collapsed = to === undefined || to === pos;
      const start = tr.mapping.mapResult(pos, collapsed ? -1 : 1);
      const end = to === undefined ? null : tr.mapping.mapResult(to, -1);
      if (start.deleted || end?.deleted) this.dropPending();
    }
    const menu = this.blockMenu;
    if (menu) {
      const mapped = tr.mapping.mapResult(menu.pos, 1);
      if (mapped.deleted) this.closeBlockMenu(false);
      else this.blockMenu = { ...menu, pos: mapped.pos };
    }
  }

  private linkAtCursor(): string | null {
    const library = this.library;
    if (!library) return null;
    const type = library.schema.marks.link;
    const head = library.state.selection.$from;
    const marks = [...head.marks(), ...(head.nodeAfter?.marks ?? [])];
    const mark = type ? marks.find((m) => m.type === type) : undefined;
    return mark ? String(mark.attrs.href ?? '') : null;
  }
}

/** The rail's place: left of the block, centred on its first line. */
function railPlace(element: HTMLElement): { left: number; top: number } {
  const box = element.getBoundingClientRect();
  const line = element.querySelector('p, .file-name') ?? element;
  const style = getComputedStyle(line);
  const lineHeight = Number.parseFloat(style.lineHeight);
  const height = Number.isFinite(lineHeight) ? lineHeight : 24;
  const first = line === element ? box.top : line.getBoundingClientRect().top;
  return { left: box.left - 48, top: first + height / 2 - 12 };
}

export { INSERT_MOVED };
