// The island's file drop session: files dragged from outside open the island, resting over a
// page dot switches to that page, the editor shows where they will land, and the drop imports
// them and inserts the nodes there. Drags that begin inside the page belong to the editor.
import { errorText } from '../framework';
import type { JsonNode } from '../editor/identity';
import type { Anchor } from '../editor/noteEditor';
import { FrameLoop, edgeScrollDelta, scrollBy } from './edgeScroll';

export const DWELL_MS = 450;
export const LEAVE_MS = 120;
export const DROP_HINT = '拖到正文放下 · 停留圆点切页';
export const DROP_SWITCHED = '已切换目标页 · 拖到正文放下';
export const DROP_RECEIVING = '正在接收文件…';
export const EXPAND_FAILED = '无法展开便笺：';
export const COLLAPSE_FAILED = '收起失败：';
export const TARGET_FAILED = '未能打开目标页，请重新拖入';
export const NOT_IN_BODY = '未插入内容，请将本地文件拖到正文中';
export const NOT_INSERTED = '未插入图片：';
export const INTERRUPTED = '拖入已中断，请重新拖入';
export const TARGET_GONE = '目标页已不可用，请重新拖入';
export const PAGE_GONE = '目标页已不可用';
export const SWITCH_INCOMPLETE = '未能切换目标页';
const STRIP_ZONE = 24;
const STRIP_PX_PER_MS = 0.22;

export type DropPhase = 'idle' | 'dragging' | 'loading';
export interface DropState {
  phase: DropPhase;
  message: string;
  hoverPage: string | null;
}

/** What the drop session needs of the editor. */
export interface DropEditor {
  dropAnchor(x: number, y: number): Anchor;
  trackDrop(anchor: Anchor): () => void;
  clearDrop(): void;
  insertDropped(anchor: Anchor, nodes: JsonNode[]): void;
}

export interface DropHost {
  import(files: File[], stillValid: () => boolean): Promise<JsonNode[]>;
  disabled(): boolean;
  snapshot(): { pageId: string; expanded: boolean };
  page(pageId: string): Promise<void>;
  stopPageSwitch(): void;
  validPage(pageId: string): boolean;
  expanded(flag: boolean): Promise<void>;
  end(): Promise<void>;
  editor(): DropEditor | null;
  ready(): Promise<unknown>;
  change(state: DropState): void;
}

/** Where a drag event is, as the page's elements see it. */
export interface DropTarget {
  /** The page id of the dot under the pointer. */
  dot: string | null;
  /** Over the editor's scroll area. */
  editorArea: boolean;
  /** Over the collapsed island, the note without a ready editor, or the drag strip. */
  collapsedIsland: boolean;
  note: boolean;
  dragStrip: boolean;
  /** The dots strip, when the pointer is over it. */
  strip: HTMLElement | null;
}

interface Session {
  id: number;
  before: { pageId: string; expanded: boolean };
  phase: 'dragging' | 'loading';
}

type DragLike = Pick<DragEvent, 'clientX' | 'clientY' | 'preventDefault' | 'stopPropagation'> & { dataTransfer: DataTransfer | null };

const hasFiles = (data: DataTransfer) => [...(data.items ?? [])].some((item) => item.kind === 'file') || [...(data.types ?? [])].includes('Files');

export class DropSession {
  session: Session | null = null;
  private serial = 0;
  internal = false;
  cancelledDrag = false;
  private dwell: ReturnType<typeof setTimeout> | undefined;
  private leave: ReturnType<typeof setTimeout> | undefined;
  private cancelMarkTimer: ReturnType<typeof setTimeout> | undefined;
  hoverPage: string | null = null;
  private hoverSerial = 0;
  private motion: Promise<void> = Promise.resolve();
  private motionIntent = 0;
  private disposed = false;
  private scrollStrip: HTMLElement | null = null;
  private pointer = { x: 0, y: 0 };
  private readonly scrollFrame = new FrameLoop((ms) => this.scrollStep(ms));

  /** `dotAt`: the page id of the dot at a client position, if any. */
  constructor(
    private readonly host: DropHost,
    private readonly dotAt: (x: number, y: number) => string | null = () => null,
  ) {}

  get active(): boolean {
    return this.session !== null;
  }

  private show(message = ''): void {
    if (!this.session) {
      this.motion = this.motion.then(async () => {
        if (!this.session) await this.host.end().catch(() => {});
      });
    }
    this.host.change({ phase: this.session?.phase ?? 'idle', message, hoverPage: this.hoverPage });
  }

  private expand(flag: boolean): Promise<void> {
    const intent = ++this.motionIntent;
    const step = this.motion.then(async () => {
      if (intent === this.motionIntent) await this.host.expanded(flag);
    });
    this.motion = step.catch(() => {});
    return step;
  }

  private clearTimers(): void {
    clearTimeout(this.dwell);
    clearTimeout(this.leave);
  }

  private stopScrolling(): void {
    this.scrollFrame.stop();
    this.scrollStrip = null;
  }

  // The strip scrolls while the pointer rests near one of its ends; the dot under the pointer
  // changes with it.
  private scrollStep(ms: number): boolean {
    const strip = this.scrollStrip;
    if (!strip || this.session?.phase !== 'dragging') return false;
    const box = strip.getBoundingClientRect();
    const zone = Math.min(STRIP_ZONE, box.width / 4);
    if (!scrollBy(strip, 'x', edgeScrollDelta(this.pointer.x, box.left, box.right, zone, STRIP_PX_PER_MS, ms))) return false;
    this.hover(this.dotAt(this.pointer.x, this.pointer.y));
    return true;
  }

  private begin(): void {
    if (this.session) return;
    this.host.stopPageSwitch();
    const session: Session = { id: ++this.serial, before: this.host.snapshot(), phase: 'dragging' };
    this.session = session;
    this.expand(true).catch((error: unknown) => {
      this.motion = Promise.resolve();
      if (this.session === session) this.cancel(EXPAND_FAILED + errorText(error));
    });
    void this.host.ready().catch(() => {});
    this.show(DROP_HINT);
  }

  cancel(message = '', collapse = true): void {
    const session = this.session;
    if (!session) return;
    this.session = null;
    this.clearTimers();
    this.hoverPage = null;
    this.stopScrolling();
    this.host.editor()?.clearDrop();
    this.host.stopPageSwitch();
    if (this.host.validPage(session.before.pageId) && this.host.snapshot().pageId !== session.before.pageId) {
      void this.host.page(session.before.pageId).catch(() => {});
    }
    if (collapse && !session.before.expanded) {
      this.expand(false).catch((error: unknown) => {
        this.motion = Promise.resolve();
        this.show(COLLAPSE_FAILED + errorText(error));
      });
    }
    this.show(message);
  }

  /** Ends a session without collapsing and without a message; answers where it started. */
  interrupt(): { pageId: string; expanded: boolean } | null {
    const before = this.session?.before ?? null;
    if (before) this.cancel('', false);
    return before;
  }

  over(event: DragLike, target: DropTarget): void {
    const data = event.dataTransfer;
    if (this.host.disabled() || this.internal || !data) return;
    event.preventDefault();
    event.stopPropagation();
    if (this.cancelledDrag || this.session?.phase === 'loading' || !hasFiles(data)) {
      data.dropEffect = 'none';
      return;
    }
    data.dropEffect = 'copy';
    clearTimeout(this.leave);
    this.begin();
    this.hover(target.dot);
    if (target.strip) {
      this.scrollStrip = target.strip;
      this.pointer = { x: event.clientX, y: event.clientY };
      this.scrollFrame.start();
    } else {
      this.stopScrolling();
    }
    const editor = this.host.editor();
    if (target.editorArea) editor?.dropAnchor(event.clientX, event.clientY);
    else editor?.clearDrop();
  }

  private hover(pageId: string | null): void {
    if (pageId === this.hoverPage) return;
    this.hoverPage = pageId;
    const serial = ++this.hoverSerial;
    clearTimeout(this.dwell);
    this.host.stopPageSwitch();
    const session = this.session;
    if (pageId && this.host.validPage(pageId) && pageId !== this.host.snapshot().pageId) {
      this.dwell = setTimeout(() => {
        if (this.session !== session || session?.phase !== 'dragging' || serial !== this.hoverSerial) return;
        this.host.editor()?.clearDrop();
        this.host.page(pageId).then(
          () => {
            if (this.session === session) this.show(DROP_SWITCHED);
          },
          () => {
            if (this.session === session) this.cancel(TARGET_FAILED);
          },
        );
      }, DWELL_MS);
    }
    this.show(DROP_HINT);
  }

  /** `stillInside`: the drag moved to another element of the page. */
  left(stillInside: boolean): void {
    if (stillInside) return;
    if (this.cancelledDrag) {
      clearTimeout(this.cancelMarkTimer);
      this.cancelMarkTimer = setTimeout(() => (this.cancelledDrag = false), LEAVE_MS);
      return;
    }
    if (this.session?.phase !== 'dragging') return;
    this.clearTimers();
    this.hoverPage = null;
    this.hoverSerial += 1;
    this.host.stopPageSwitch();
    this.stopScrolling();
    const session = this.session;
    this.leave = setTimeout(() => {
      if (this.session === session) this.cancel();
    }, LEAVE_MS);
  }

  async drop(event: DragLike, target: DropTarget): Promise<void> {
    if (this.internal) return;
    event.preventDefault();
    event.stopPropagation();
    if (this.cancelledDrag) {
      this.cancelledDrag = false;
      return;
    }
    if (this.host.disabled() || this.session?.phase === 'loading') return;
    const files = [...(event.dataTransfer?.files ?? [])];
    const editor = this.host.editor();
    const before = this.session?.before ?? this.host.snapshot();
    const lands =
      target.editorArea || target.collapsedIsland || (target.note && !editor) || (target.dragStrip && !before.expanded);
    if (files.length === 0 || !lands) {
      if (!this.session) this.begin();
      this.cancel(NOT_IN_BODY);
      return;
    }
    this.begin();
    const session = this.session!;
    this.host.stopPageSwitch();
    this.clearTimers();
    this.stopScrolling();
    session.phase = 'loading';
    const anchor = editor ? editor.dropAnchor(event.clientX, event.clientY) : { pageId: this.host.snapshot().pageId, pos: null };
    const release = editor?.trackDrop(anchor);
    this.show(DROP_RECEIVING);
    const valid = () => this.session === session && !this.disposed;
    try {
      const nodes = await this.host.import(files, valid);
      const ready = (await this.host.ready().then(() => this.host.editor())) ?? null;
      if (!valid()) return;
      if (!this.host.validPage(anchor.pageId)) throw new Error(TARGET_GONE);
      ready?.insertDropped(anchor, nodes);
      ready?.clearDrop();
      this.session = null;
      this.hoverPage = null;
      this.show();
    } catch (error) {
      if (valid()) this.cancel(NOT_INSERTED + errorText(error).replace(/^Error: /, ''));
    } finally {
      release?.();
    }
  }

  /** Escape during a session; answers whether it used the key. */
  escape(composing: boolean): boolean {
    if (!this.session || composing) return false;
    if (this.session.phase === 'dragging') this.cancelledDrag = true;
    this.cancel();
    return true;
  }

  dragStart(defaultPrevented: boolean): void {
    this.cancelledDrag = false;
    this.internal = !defaultPrevented;
  }

  dragEnd(): void {
    this.internal = false;
    this.cancelledDrag = false;
    if (this.session?.phase === 'dragging') this.cancel();
  }

  blurred(): void {
    if (this.session?.phase === 'dragging') this.cancel();
  }

  hidden(): void {
    this.cancel(INTERRUPTED, false);
  }

  dispose(): void {
    this.disposed = true;
    this.session = null;
    this.clearTimers();
    this.stopScrolling();
    clearTimeout(this.cancelMarkTimer);
  }
}
