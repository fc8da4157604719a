// The note editor: one rich-text editor for the current page that keeps the editor state of
// every other page it opened, reports each changed document to its host, holds writes when
// the host asks (letting an input-method composition and content already dropped through),
// and brings pasted pictures in as stored images.
import { Editor, Extension, type JSONContent } from '@tiptap/core';
import { EditorState, Plugin, TextSelection, type Transaction } from '@tiptap/pm/state';
import { Node as PMNode } from '@tiptap/pm/model';
import { closeHistory } from '@tiptap/pm/history';
import { errorText } from '../framework';
import { CompositionGuard } from '../shared/input';
import { BlockIdentity, identifyDocument, type JsonNode } from './identity';
import { editorClipboardSerializer, editorExtensions, isOwnCopy, rememberCopy, sanitizePastedHtml } from './schema';
import { SearchHighlight, findSearchHit, searchHighlightKey } from './search';
import { prepareAgentEdit, type EditOperation } from './agentEdit';
import { IMPORT_BUSY, chooseFiles, clipboardFiles, importFiles, importImages, pasteFiles, uniqueFiles } from './files';
import type { EditorMenus, MenuEditor, TrackedAnchor } from './menuControl.svelte';
import { NoteLinkTitles, OPEN_NOTE_LINK } from './noteLinkView';
import { EDIT_TOO_LARGE, changeOverStoreLimits } from './limits';
import { notePageSwitch } from './imageView';
import { FILE_MESSAGE, FILE_OPERATION, clearFileSelection, flashCard } from './fileCard';

export const EDITOR_NOT_READY = 'Editor not ready';
export const PAGE_CHANGED = 'Page changed';
export const INSERT_WITHOUT_EDITOR = '编辑器尚未准备好，请重新拖入';
export const INSERT_WITHOUT_PAGE = '目标页已不可用，请重新拖入';
export const RECEIVING = '正在接收内容…';
export const NOT_INSERTED = '未插入内容：';
export { IMPORT_BUSY, IMPORT_COUNT, IMPORT_SIZE, PASTED_PICTURE, importImages, uniqueFiles, type StoredImage } from './files';

// What a press on the page's body leaves to itself: the controls beside the editor.
const BODY_CONTROLS = 'button, input, textarea, select, a, [role="menu"], [role="toolbar"], [contenteditable="false"]';

// A composition's last input may arrive just after its end: writes stay open that long.
const COMPOSITION_GRACE_MS = 60;
const HIGHLIGHT_MS = 1200;
const FLASH_MS = 1150;

export interface EditorHost {
  /** Documents get block identities (false only in lab shells). */
  identified: boolean;
  writesHeld: boolean;
  documentForPage?: (pageId: string) => JsonNode | undefined;
  ondocument?: (pageId: string, document: JsonNode) => void;
  onready?: () => void;
  onescape?: (event: KeyboardEvent) => void;
  /** The status line below the editor (intake progress and failures); "" clears it. */
  onstatus?: (text: string) => void;
  /** Where the line of the drop under way is drawn (client pixels), or null for none. */
  ondropline?: (line: DropLine | null) => void;
  /** Titles of the daily pages the island holds, by page id (note links show these first). */
  dailyTitles?: () => ReadonlyMap<string, string>;
  /** Opens the target of a note link; a failure's text goes to the status line. */
  onOpenNote?: (pageId: string) => Promise<unknown> | void;
  /** The menus drawn over the editor (slash menu, toolbar, block rail, note-link picker). */
  menus?: EditorMenus;
  /** Opens the image picker for an anchor; the chosen files come back through `takeIn`. */
  openImagePicker?: () => void;
  /** Whether an intake runs (the status line offers "取消导入" while it does). */
  onintake?: (running: boolean) => void;
}

/** How content comes in: picked images, the file flow, or a paste (trusted or not). */
export type IntakeKind = 'image' | 'file' | 'paste' | 'trusted-paste';

export interface Anchor {
  pageId: string;
  pos: number | null;
  to?: number;
}

export interface DropLine {
  top: number;
  left: number;
  width: number;
}

interface PageState {
  state: EditorState;
  scroll: number;
}

const emptyDocument = (): JsonNode => ({ type: 'doc', content: [{ type: 'paragraph' }] });

export class NoteEditor implements MenuEditor {
  private editor: Editor | null = null;
  private current = '';
  private readonly states = new Map<string, PageState>();
  private readOnly = false;
  private writesHeld: boolean;
  private readonly composition = new CompositionGuard();
  private graceTimer: ReturnType<typeof setTimeout> | undefined;
  private inGrace = false;
  private insertingDropped = false;
  private intake: { cancelled: boolean } | null = null;
  private destroyed = false;
  private highlightTimer: ReturnType<typeof setTimeout> | undefined;
  private flash: Animation | undefined;
  private readonly removeListeners: (() => void)[] = [];
  private readonly tracked = new Set<Anchor>();
  private dropAt: Anchor | null = null;
  private resizing = false;
  private linkTitles: NoteLinkTitles | null = null;
  private passing = false;
  private pickerAnchor: { anchor: TrackedAnchor; stop: () => void } | null = null;
  private readonly menus: EditorMenus | null;
  private statusText = '';
  private previewText = '';
  private fileOperation = false;

  constructor(
    mount: HTMLElement,
    private readonly scroller: HTMLElement,
    pageId: string,
    private readonly host: EditorHost,
  ) {
    this.writesHeld = host.writesHeld;
    this.menus = host.menus ?? null;
    this.current = pageId;
    const permission = Extension.create({
      name: 'contentPermission',
      addProseMirrorPlugins: () => [
        new Plugin({
          filterTransaction: (tr) => {
            if (!tr.docChanged) return true;
            if (!this.mayChange()) return false;
            if (!changeOverStoreLimits(tr.before, tr.doc)) return true;
            this.setStatus(EDIT_TOO_LARGE);
            return false;
          },
        }),
      ],
    });
    const editor = new Editor({
      element: mount,
      extensions: [
        SearchHighlight,
        permission,
        ...(host.identified ? [BlockIdentity] : []),
        ...editorExtensions(),
        ...(this.menus?.extensions() ?? []),
      ],
      content: this.openingDocument(pageId) as JSONContent,
      editable: this.isEditable(),
      editorProps: {
        transformPastedHTML: sanitizePastedHtml,
        attributes: {
          class: 'note-editor',
          role: 'textbox',
          'aria-label': '混排便笺正文',
          'aria-multiline': 'true',
          'aria-description': 'Ctrl+单击链接打开；光标位于链接内时 Ctrl+Enter 打开',
          spellcheck: 'false',
        },
        handlePaste: (_view, event) => this.handlePaste(event),
        handleKeyDown: (_view, event) => this.handleKey(event),
        handleDOMEvents: {
          click: (_view, event) => this.menus?.click(event) ?? false,
          auxclick: (_view, event) => {
            // A middle click on a link does nothing.
            if (event.target instanceof Element && event.target.closest('a[href]')) event.preventDefault();
            return false;
          },
          compositionstart: () => {
            this.composition.start();
            this.menus?.compositionStarted();
            this.refreshEditable();
            return false;
          },
          compositionend: () => {
            this.composition.end();
            this.menus?.compositionEnded();
            this.inGrace = true;
            clearTimeout(this.graceTimer);
            this.graceTimer = setTimeout(() => {
              this.inGrace = false;
              this.refreshEditable();
            }, COMPOSITION_GRACE_MS);
            this.refreshEditable();
            return false;
          },
        },
      },
      onUpdate: ({ editor: live }) => {
        if (this.current !== '') this.host.ondocument?.(this.current, live.getJSON() as JsonNode);
        this.linkTitles?.refresh();
      },
      onTransaction: ({ transaction, appendedTransactions }) => {
        const group = [transaction, ...appendedTransactions];
        for (const tr of group) this.followEdit(tr);
        this.menus?.afterTransaction(group);
      },
    });
    this.editor = editor;
    editor.view.setProps({ clipboardSerializer: editorClipboardSerializer(editor.schema) });
    const dom = editor.view.dom;
    const linkTitles = new NoteLinkTitles(dom, () => this.host.dailyTitles?.() ?? new Map<string, string>());
    this.linkTitles = linkTitles;
    const openLink = (event: Event) => {
      const target = (event as CustomEvent<unknown>).detail;
      if (typeof target !== 'string' || this.composition.protects() || this.menus?.blockDragging) return;
      Promise.resolve(this.host.onOpenNote?.(target))
        .catch((error: unknown) => {
          if (this.menus) this.menus.errorLine = errorText(error);
          else this.setStatus(errorText(error));
        })
        .finally(() => linkTitles.refresh(true));
    };
    mount.addEventListener(OPEN_NOTE_LINK, openLink);
    const text = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      return typeof detail === 'string' ? detail : '';
    };
    const fileMessage = (event: Event) => this.setStatus(text(event));
    const previewMessage = (event: Event) => {
      this.previewText = text(event);
      this.publishStatus();
    };
    const fileOperation = (event: Event) => {
      this.fileOperation = (event as CustomEvent<unknown>).detail === true;
    };
    mount.addEventListener(FILE_MESSAGE, fileMessage);
    mount.addEventListener(FILE_OPERATION, fileOperation);
    mount.addEventListener('image-preview-message', previewMessage);
    this.removeListeners.push(() => {
      mount.removeEventListener(OPEN_NOTE_LINK, openLink);
      mount.removeEventListener(FILE_MESSAGE, fileMessage);
      mount.removeEventListener(FILE_OPERATION, fileOperation);
      mount.removeEventListener('image-preview-message', previewMessage);
    });
    queueMicrotask(() => linkTitles.refresh());
    dom.dataset.pageId = pageId;
    // Registered after the view's own copy handler: the clipboard already holds the copy.
    const remember = (event: ClipboardEvent) => {
      const html = event.clipboardData?.getData('text/html');
      if (html) rememberCopy(html);
    };
    dom.addEventListener('copy', remember);
    dom.addEventListener('cut', remember);
    // An image resize is an undo step of its own: the press on a handle and the release after
    // it (once the library has written the new size) each close the history.
    const resizeStart = (event: MouseEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest('[data-resize-handle]')) return;
      this.closeHistory();
      this.resizing = true;
      window.addEventListener(
        'mouseup',
        () => {
          this.resizing = false;
          this.closeHistory();
        },
        { once: true },
      );
    };
    dom.addEventListener('mousedown', resizeStart, true);
    // A press on the page's empty body (below the last line, beside the lines) would leave the
    // focus on the document, and typed text nowhere: it places the caret in the editor instead.
    const bodyPress = (event: MouseEvent) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Node) || dom.contains(target)) return;
      if (target instanceof Element && target.closest(BODY_CONTROLS)) return;
      event.preventDefault();
      this.focusNearest(event.clientX, event.clientY);
    };
    this.scroller.addEventListener('mousedown', bodyPress);
    this.removeListeners.push(() => {
      dom.removeEventListener('copy', remember);
      dom.removeEventListener('cut', remember);
      dom.removeEventListener('mousedown', resizeStart, true);
      this.scroller.removeEventListener('mousedown', bodyPress);
    });
    if (host.identified && !this.writesHeld) host.ondocument?.(pageId, editor.getJSON() as JsonNode);
    this.menus?.attach(this);
    host.onready?.();
  }

  /** The live library editor (for the host's own views and tests). */
  get library(): Editor | null {
    return this.editor;
  }

  get pageId(): string {
    return this.current;
  }

  canSwitch(): boolean {
    return !this.compositionProtected() && !this.isImporting() && !this.resizing && !(this.menus?.blockDragging ?? false);
  }

  isImporting(): boolean {
    return this.intake !== null || this.pickerAnchor !== null || this.fileOperation;
  }

  writesAreHeld(): boolean {
    return this.writesHeld;
  }

  track(anchor: TrackedAnchor): () => void {
    return this.trackDrop(anchor);
  }

  passPrepared<T>(run: () => T): T {
    this.passing = true;
    try {
      return run();
    } finally {
      this.passing = false;
    }
  }

  /** Closes the menus, hides the toolbar and the rail before a search opens. */
  prepareSearch(): void {
    this.menus?.prepareSearch();
  }

  /** The image picker or the file flow, for an anchor over a slash text or after a block. */
  startIntake(kind: 'image' | 'file', anchor: TrackedAnchor): void {
    if (kind === 'file') {
      void this.takeIn(anchor, [], 'file');
      return;
    }
    this.pickerAnchor?.stop();
    this.pickerAnchor = { anchor, stop: this.trackDrop(anchor) };
    this.host.openImagePicker?.();
  }

  /** The image picker closed: the chosen files (none when it was cancelled). */
  imagesPicked(files: File[]): void {
    const picked = this.pickerAnchor;
    this.pickerAnchor = null;
    if (!picked) return;
    picked.stop();
    if (files.length > 0) void this.takeIn(picked.anchor, files, 'image');
  }

  focus(): void {
    this.editor?.commands.focus();
  }

  /** Focuses the editor with the caret at the text position nearest to a point of the window:
   *  below the last line the end of the page, beside a line that line's nearest position. */
  focusNearest(x: number, y: number): void {
    const editor = this.editor;
    if (!editor || this.destroyed) return;
    const view = editor.view;
    const box = view.dom.getBoundingClientRect();
    const { doc } = view.state;
    let position = doc.content.size;
    if (y < box.bottom && box.width > 0 && box.height > 0) {
      const left = Math.min(Math.max(x, box.left + 1), box.right - 1);
      const top = Math.min(Math.max(y, box.top + 1), box.bottom - 1);
      position = view.posAtCoords({ left, top })?.pos ?? position;
    }
    const selection = TextSelection.near(doc.resolve(Math.min(Math.max(position, 0), doc.content.size)), -1);
    view.dispatch(view.state.tr.setSelection(selection).scrollIntoView());
    view.focus();
  }

  setReadOnly(readOnly: boolean): void {
    this.readOnly = readOnly;
    this.refreshEditable();
  }

  setWritesHeld(held: boolean): void {
    this.writesHeld = held;
    this.refreshEditable();
  }

  scrollToTop(): void {
    this.scroller.scrollTop = 0;
  }

  /** Removes the search highlight and its flash, without an undo step. */
  clearSearchHighlight(): void {
    clearTimeout(this.highlightTimer);
    this.flash?.cancel();
    this.flash = undefined;
    const editor = this.editor;
    const highlighted = editor && searchHighlightKey.getState(editor.state);
    if (!editor || !highlighted || highlighted.find().length === 0) return;
    editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, {}).setMeta('addToHistory', false));
  }

  /** Selects, scrolls to and flashes the first block that holds one of the terms. */
  locateSearch(terms: string[], fileNames: Record<string, string> = {}): void {
    const editor = this.editor;
    if (!editor) return;
    this.clearSearchHighlight();
    const view = editor.view;
    const hit = findSearchHit(editor.state, terms, fileNames, (pos) => view.nodeDOM(pos) !== null);
    if (!hit) {
      editor.commands.focus();
      return;
    }
    const tr = editor.state.tr.setSelection(TextSelection.near(editor.state.doc.resolve(hit.pos)));
    if (hit.range) tr.setMeta(searchHighlightKey, hit.range);
    view.dispatch(tr.setMeta('addToHistory', false));
    editor.commands.focus();
    const element = hit.range ? view.dom.querySelector<HTMLElement>('.note-search-hit') : (view.nodeDOM(hit.node) as HTMLElement | null);
    if (element?.getClientRects().length) {
      const top = element.getBoundingClientRect().top - this.scroller.getBoundingClientRect().top;
      this.scroller.scrollTop += top - Math.max(12, this.scroller.clientHeight / 3);
    }
    this.flash = element?.animate?.(
      [
        { backgroundColor: 'color-mix(in srgb, currentColor 16%, transparent)', outline: '1px solid color-mix(in srgb, currentColor 30%, transparent)', offset: 0 },
        { backgroundColor: 'color-mix(in srgb, currentColor 16%, transparent)', outline: '1px solid color-mix(in srgb, currentColor 30%, transparent)', offset: 0.65 },
        { backgroundColor: 'transparent', outline: '1px solid transparent', offset: 1 },
      ],
      { duration: FLASH_MS, easing: 'ease-out' },
    );
    // A cancelled flash rejects its finished promise; nothing waits for it.
    this.flash?.finished.catch(() => {});
    this.highlightTimer = setTimeout(() => this.clearSearchHighlight(), HIGHLIGHT_MS);
  }

  /** Builds, without applying, the change an agent operation asks of a page. */
  prepareEdit(pageId: string, operation: EditOperation): Transaction {
    return prepareAgentEdit(this.preparePage(pageId), operation);
  }

  /** Applies a prepared agent change, as one undo step, to the page it was built on. */
  applyEdit(pageId: string, tr: Transaction): void {
    const state = this.preparePage(pageId);
    if (!state.doc.eq(tr.before)) throw new Error(PAGE_CHANGED);
    tr.setSelection(state.selection.map(tr.doc, tr.mapping));
    if (pageId === this.current) {
      this.editor!.view.dispatch(tr);
      this.editor!.view.dispatch(closeHistory(this.editor!.state.tr));
      return;
    }
    const next = applyAll(state, tr);
    const scroll = this.states.get(pageId)?.scroll ?? 0;
    this.states.set(pageId, { state: applyAll(next, closeHistory(next.tr)), scroll });
    this.host.ondocument?.(pageId, next.doc.toJSON() as JsonNode);
  }

  /** Shows a page: the state it had when it was left, or a new one from the host's document. */
  activatePage(pageId: string): void {
    const editor = this.editor;
    if (!editor || pageId === this.current) return;
    this.clearSearchHighlight();
    const target = this.states.get(pageId) ?? { state: this.buildState(pageId), scroll: 0 };
    if (this.current !== '') {
      if (!this.writesHeld) this.host.ondocument?.(this.current, editor.getJSON() as JsonNode);
      this.states.set(this.current, { state: editor.state, scroll: this.scroller.scrollTop });
    }
    this.states.delete(pageId);
    this.current = pageId;
    editor.view.dom.dataset.pageId = pageId;
    this.previewText = '';
    this.publishStatus();
    editor.view.updateState(target.state);
    clearFileSelection(editor.view);
    this.scroller.scrollTop = target.scroll;
    notePageSwitch();
    this.menus?.pageSwitched();
    this.linkTitles?.refresh(true);
  }

  /** Shows the note-link titles again; `reload` reads the stored ones too (link targets changed). */
  refreshNoteLinks(reload = true): void {
    this.linkTitles?.refresh(reload);
  }

  /** Forgets the states of pages; the current one among them is rebuilt by the next activation. */
  invalidatePages(pageIds: string[]): void {
    for (const id of pageIds) this.states.delete(id);
    if (pageIds.includes(this.current)) this.current = '';
  }

  /** The page's editor state: the live one, the stored one, or a new one that is stored. */
  preparePage(pageId: string): EditorState {
    if (!this.editor) throw new Error(EDITOR_NOT_READY);
    if (pageId === this.current) return this.editor.state;
    const stored = this.states.get(pageId);
    if (stored) return stored.state;
    const state = this.buildState(pageId);
    this.states.set(pageId, { state, scroll: 0 });
    return state;
  }

  /** A document of these blocks, checked against the schema. */
  prepareDocument(blocks: JsonNode[]): JsonNode {
    if (!this.editor) throw new Error(EDITOR_NOT_READY);
    const node = PMNode.fromJSON(this.editor.schema, { type: 'doc', content: blocks });
    node.check();
    return node.toJSON() as JsonNode;
  }

  /** The document the page would have with the blocks added at its end. */
  prepareAppend(pageId: string, blocks: JsonNode[]): JsonNode {
    const state = this.preparePage(pageId);
    const doc = state.doc.toJSON() as JsonNode;
    return this.prepareDocument([...(doc.content ?? []), ...blocks]);
  }

  appendBlocks(pageId: string, blocks: JsonNode[]): void {
    this.insertDropped({ pageId, pos: null }, blocks);
  }

  /**
   * The insertion point for a drop at a client point, remembered as the drop anchor: before the
   * first top-level block whose middle lies below the point, else the end of the page.
   */
  dropAnchor(x: number, y: number): Anchor {
    const editor = this.editor;
    if (!editor) return { pageId: this.current, pos: null };
    const area = this.scroller.getBoundingClientRect();
    const inside = x >= area.left && x <= area.right && y >= area.top && y <= area.bottom;
    let anchor: Anchor = { pageId: this.current, pos: null };
    let line: DropLine | null = null;
    if (inside) {
      const view = editor.view;
      const doc = editor.state.doc;
      let top: number | null = null;
      let lastBottom = area.top;
      doc.forEach((_block, offset) => {
        if (top !== null) return;
        const element = view.nodeDOM(offset);
        if (!(element instanceof HTMLElement)) return;
        const box = element.getBoundingClientRect();
        lastBottom = box.bottom;
        if (box.top + box.height / 2 > y) {
          top = box.top;
          anchor = { pageId: this.current, pos: offset };
        }
      });
      if (top === null) anchor = { pageId: this.current, pos: doc.content.size };
      const editable = view.dom.getBoundingClientRect();
      line = { top: Math.min(Math.max(top ?? lastBottom, area.top), area.bottom - 2), left: editable.left, width: editable.width };
    }
    this.dropAt = anchor;
    this.host.ondropline?.(line);
    return anchor;
  }

  /** Makes an anchor follow the edits of its page until the returned function is called. */
  trackDrop(anchor: Anchor): () => void {
    this.tracked.add(anchor);
    return () => this.tracked.delete(anchor);
  }

  clearDrop(): void {
    this.dropAt = null;
    this.host.ondropline?.(null);
  }

  /** Inserts nodes at an anchor of the current page or of another page, as one undo step. */
  insertDropped(anchor: Anchor, nodes: JsonNode[]): void {
    const editor = this.editor;
    if (!editor) throw new Error(INSERT_WITHOUT_EDITOR);
    if (anchor.pageId !== this.current && !this.host.documentForPage) throw new Error(INSERT_WITHOUT_PAGE);
    let state: EditorState;
    try {
      state = this.preparePage(anchor.pageId);
    } catch {
      throw new Error(INSERT_WITHOUT_PAGE);
    }
    const { accepted, duplicates } = uniqueFiles(state.doc.toJSON() as JsonNode, nodes);
    if (anchor.pageId === this.current) for (const refId of duplicates) flashCard(editor.view, refId);
    if (accepted.length === 0) return;
    this.insertingDropped = true;
    try {
      let from = anchor.pos ?? state.doc.content.size;
      let to = anchor.to ?? from;
      const content = accepted.map((n) => PMNode.fromJSON(editor.schema, n));
      // Blocks put over a whole line (an empty one, or a slash text that is all of it) take its
      // place instead of splitting it around them.
      const $from = state.doc.resolve(from);
      const wholeLine = from === $from.start() && to === $from.end();
      if (wholeLine && $from.depth > 0 && $from.parent.isTextblock && content.every((n) => n.isBlock)) {
        from = $from.before();
        to = $from.after();
      }
      const tr = closeHistory(state.tr).replaceWith(from, to, content);
      if (anchor.pageId === this.current) {
        editor.view.dispatch(tr);
        editor.view.dispatch(closeHistory(editor.state.tr));
      } else {
        const next = applyAll(state, tr);
        const scroll = this.states.get(anchor.pageId)?.scroll ?? 0;
        this.states.set(anchor.pageId, { state: applyAll(next, closeHistory(next.tr)), scroll });
        this.host.ondocument?.(anchor.pageId, next.doc.toJSON() as JsonNode);
      }
    } finally {
      this.insertingDropped = false;
    }
  }

  /** True when the editor used the Escape (or it must not act on it). */
  consumeEscape(event: KeyboardEvent): boolean {
    if (event.key !== 'Escape' || !this.editor) return false;
    if (event.defaultPrevented || this.compositionProtected(event)) return true;
    // Swallowed, not used: the resize, the drag and the picker end by themselves.
    if (this.resizing || this.pickerAnchor || this.fileOperation || this.menus?.blockDragging) return true;
    if (this.menus?.escapeFirst()) {
      event.preventDefault();
      return true;
    }
    if (this.intake) {
      this.cancelIntake();
      event.preventDefault();
      return true;
    }
    if (this.menus?.escapeLast()) {
      event.preventDefault();
      return true;
    }
    return false;
  }

  destroy(): void {
    this.clearSearchHighlight();
    this.destroyed = true;
    this.cancelIntake();
    clearTimeout(this.graceTimer);
    this.removeListeners.splice(0).forEach((remove) => remove());
    this.menus?.destroy();
    this.pickerAnchor?.stop();
    this.pickerAnchor = null;
    this.editor?.destroy();
    this.editor = null;
  }

  // The status line: the intake's or a file operation's text, else the image preview's.
  private setStatus(text: string): void {
    this.statusText = text;
    this.publishStatus();
  }

  private publishStatus(): void {
    this.host.onstatus?.(this.statusText || this.previewText);
  }

  private closeHistory(): void {
    const editor = this.editor;
    if (editor) editor.view.dispatch(closeHistory(editor.state.tr));
  }

  // Positions of the current page that outlive a transaction move with its change.
  private followEdit(tr: Transaction): void {
    if (!tr.docChanged) return;
    const drop = this.dropAt;
    if (drop && drop.pageId === this.current && drop.pos !== null && !this.tracked.has(drop)) {
      drop.pos = tr.mapping.map(drop.pos, 1);
    }
    for (const anchor of this.tracked) {
      if (anchor.pageId !== this.current || anchor.pos === null) continue;
      const collapsed = anchor.to === undefined || anchor.to === anchor.pos;
      const start = tr.mapping.map(anchor.pos, 1);
      if (anchor.to !== undefined) anchor.to = collapsed ? start : Math.max(start, tr.mapping.map(anchor.to, -1));
      anchor.pos = start;
    }
  }

  private openingDocument(pageId: string): JsonNode {
    const document = this.host.documentForPage?.(pageId) ?? emptyDocument();
    return this.host.identified ? identifyDocument(document) : document;
  }

  private buildState(pageId: string): EditorState {
    const editor = this.editor!;
    const doc = PMNode.fromJSON(editor.schema, this.openingDocument(pageId));
    doc.check();
    const state = EditorState.create({ schema: editor.schema, doc, plugins: editor.state.plugins });
    if (this.host.identified && !this.writesHeld) this.host.ondocument?.(pageId, doc.toJSON() as JsonNode);
    return state;
  }

  compositionProtected(event?: KeyboardEvent): boolean {
    return this.composition.protects(event);
  }

  private isEditable(): boolean {
    return !this.readOnly && (!this.writesHeld || this.composition.composing || this.inGrace);
  }

  private refreshEditable(): void {
    const editor = this.editor;
    if (editor && editor.isEditable !== this.isEditable()) editor.setEditable(this.isEditable(), false);
  }

  private mayChange(): boolean {
    if (this.menus?.creatingLink && !this.passing) return false;
    return !this.writesHeld || this.composition.composing || this.inGrace || this.insertingDropped || this.fileOperation;
  }

  private handleKey(event: KeyboardEvent): boolean {
    if (event.key !== 'Escape') return this.menus?.keyDown(event) ?? false;
    if (this.consumeEscape(event)) return true;
    this.host.onescape?.(event);
    return event.defaultPrevented;
  }

  private handlePaste(event: ClipboardEvent): boolean {
    const data = event.clipboardData;
    if (!data || this.compositionProtected() || !this.host.identified) return false;
    const files = clipboardFiles(data);
    if (files.length === 0 || isOwnCopy(data.getData('text/html'))) return false;
    event.preventDefault();
    const { from, to } = this.editor!.state.selection;
    void this.takeIn({ pageId: this.current, pos: from, to }, files, event.isTrusted ? 'trusted-paste' : 'paste');
    return true;
  }

  /** Brings files into the page at an anchor, which follows the edits made meanwhile. */
  async takeIn(anchor: Anchor, files: File[], kind: IntakeKind): Promise<void> {
    if (this.writesHeld) return;
    if (this.intake) {
      this.setStatus(IMPORT_BUSY);
      return;
    }
    const record = { cancelled: false };
    this.intake = record;
    this.host.onintake?.(true);
    const stop = this.trackDrop(anchor);
    const wanted = () => !record.cancelled && !this.destroyed;
    this.setStatus(RECEIVING);
    try {
      let nodes: JsonNode[] | null = kind === 'trusted-paste' ? await pasteFiles() : null;
      if (nodes === null && kind === 'file' && files.length === 0) {
        nodes = await chooseFiles();
        if (nodes === null) {
          if (wanted()) this.setStatus('');
          return;
        }
      }
      nodes ??= kind === 'image' ? await importImages(files, wanted) : await importFiles(files, wanted);
      if (wanted()) {
        this.insertDropped(anchor, nodes);
        this.setStatus('');
      }
    } catch (error) {
      if (wanted()) this.setStatus(NOT_INSERTED + errorText(error).replace(/^Error: /, ''));
    } finally {
      stop();
      if (this.intake === record) {
        this.intake = null;
        this.host.onintake?.(false);
      }
    }
  }

  /** "取消导入": the running intake inserts nothing. */
  cancelImport(): void {
    this.cancelIntake();
  }

  private cancelIntake(): void {
    if (!this.intake) return;
    this.intake.cancelled = true;
    this.intake = null;
    this.host.onintake?.(false);
    this.setStatus('');
  }
}

function applyAll(state: EditorState, tr: Transaction): EditorState {
  return state.applyTransaction(tr).state;
}
