// The island page's shared state and its flows: start-up and teardown, the layout and
// lifecycle records of the native island with the motion actions sent back, the page
// directory with switching and adding pages, and saving before exit, update and suspension.
import { tick } from 'svelte';
import {
  beginFailureWatch,
  endFailureWatch,
  errorText,
  invoke,
  listen,
  settlePendingCalls,
  trackedInvoke,
  type EventRecord,
  type UnlistenFn,
} from '../framework';
import { defaultAppearance, subscribeAppearance } from '../appearance';
import { readUpdateStatus, sendSaveReceipt, subscribeUpdateState } from '../updates';
import type { Appearance } from '../records';
import { CompositionGuard } from '../shared/input';
import type { Page, StoreStatus } from '../store/pages';
import { commandPort, type CommandPort } from '../store/port';
import type { NoteEditor } from '../editor/noteEditor';
import { PageDirectory, openDirectory } from './directory';
import {
  ISLAND_EVENTS,
  initialLinkPrompt,
  type IslandEvent,
  type IslandExtension,
  type IslandHost,
  type LinkPromptState,
  type UndoOffer,
} from './extension';
import { SearchHandOff } from './search';
import { NoteLinkChannel, type Port } from './linkChannel';
import { initialLifecycle, type GestureKind, type IslandLayout, type LifecycleStatus, type MotionAction } from './layout';

export const STORAGE_FAILED = '无法读取本地便笺，原数据已保留。请保持数据目录不变并检查日志。';
export const SWITCH_FAILED = '未能打开此页，当前内容已保留，请重试。';
export const EDITOR_LOAD_FAILED = '编辑器加载失败：';
export const EDITOR_TIMEOUT = '编辑器加载超时，请重新拖入';
export const EXIT_AGENT = '正在保存 Agent 修改，请稍后退出。';
export const EXIT_COLLECTING = '正在收集，请稍后退出';
export const EXIT_INPUT = '请完成当前输入或操作后再退出。';
export const EXIT_ORGANIZING = '正在整理页面，请稍后退出。';
export const EXIT_DROP = '请等待图片接收完成，或先取消导入，再退出。';

const NOTICE_MS = 5000;
const MAINTAIN_MS = 3_600_000;
const PREPARE_STEP_MS = 40;
const EDITOR_WAIT_MS = 10_000;
const EDITOR_POLL_MS = 20;

/** Extensions every page starts with. */
export const islandExtensions: IslandExtension[] = [];

type EditorModule = { default: unknown };

export interface IslandOptions {
  port?: CommandPort;
  standard?: boolean;
  loadEditorModule?: () => Promise<EditorModule>;
  reducedMotion?: () => MediaQueryList | null;
  noteLinkPort?: () => Port | null;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
// A hidden page draws no frames: the timer stands in for the frame there.
const FRAME_WAIT_MS = 100;
const frame = () =>
  new Promise<void>((resolve) => {
    setTimeout(resolve, typeof requestAnimationFrame === 'function' ? FRAME_WAIT_MS : 16);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
  });

export class IslandPage implements IslandHost {
  layout = $state<IslandLayout | null>(null);
  appearance = $state<Appearance>(defaultAppearance);
  lifecycle = $state<LifecycleStatus>(initialLifecycle());
  searchOpen = $state(false);
  /** The newest link prompt the native side reported. */
  linkPrompt = $state<LinkPromptState>(initialLinkPrompt());
  errorText = $state('');
  notice = $state('');
  pageMessage = $state('');
  titles = $state<string[]>([]);
  currentIndex = $state(0);
  storeStatus = $state<StoreStatus>({ error: '', dirty: 0, saving: false });
  dropPhase = $state<'idle' | 'dragging' | 'loading'>('idle');
  dropMessage = $state('');
  /** The dot a file drag rests over. */
  dropHover = $state<string | null>(null);
  /** Ends the file drop session without collapsing and answers where it began; set once the view installs it. */
  interruptDrop: () => { pageId: string; expanded: boolean } | null = () => null;
  updateVersion = $state<string | null>(null);
  editorModule = $state<EditorModule | null>(null);
  editor = $state<NoteEditor | null>(null);
  editorReady = $state(false);
  switching = $state(false);
  organizing = $state(false);
  /** The undo the toast offers after an organization. */
  undoOffer = $state<UndoOffer | null>(null);
  /** Set while the search window has handed a result to this page. */
  selectionHandled = false;
  readonly search = new SearchHandOff(this);
  /** Other windows' view of the daily pages' titles. */
  readonly noteLinks: NoteLinkChannel;
  /** The title field, which a search hit in the title focuses and highlights. */
  titleField: HTMLElement | null = null;
  /** The element focused last inside the page, and the one to focus when the window returns. */
  lastFocused: HTMLElement | null = null;
  returnTarget: HTMLElement | null = null;
  collecting = $state(false);
  agentBusy = $state(false);
  exiting = $state(false);
  storageFailed = $state(false);
  updatePreparing = $state<number | null>(null);
  directory = $state<PageDirectory | null>(null);
  /** The position the page content slid in from, for the view's slide-in (+1 or -1). */
  slide = $state({ serial: 0, direction: 1 });
  operationEpoch = 0;
  switchIntent = 0;
  readonly composition = new CompositionGuard();
  /** This page's extensions: the shared ones and those added before `start`. */
  readonly extensions: IslandExtension[] = [...islandExtensions];
  /** Collects waiting in the queue; the collect flow keeps it. */
  queuedCollects = $state(0);
  /** Grows when link targets may have changed; the editor then reads them again. */
  linkEpoch = $state(0);

  private torn = false;
  private readonly unlisteners: UnlistenFn[] = [];
  private storage: Promise<PageDirectory> | null = null;
  private editorLoad: Promise<void> | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | undefined;
  private maintainTimer: ReturnType<typeof setInterval> | undefined;
  private acknowledgedHide = -1;
  /** The page shown when the native side's current hide session began, and the one to go back to. */
  private sessionPage: string | null = null;
  private returnPage: string | null = null;
  private feedbackSerial = 0;
  private feedbackQueue: Promise<void> = Promise.resolve();
  private feedbackPressed = false;
  /** The close button, whose hover and keyboard focus the feedback reports. */
  closeButton: HTMLElement | null = null;
  private focusSerial = 0;
  private focusWanted = false;
  private readonly port: CommandPort;
  private readonly standard: boolean;
  private readonly loadEditorModule: () => Promise<EditorModule>;
  private readonly reducedMotion: () => MediaQueryList | null;

  constructor(options: IslandOptions = {}) {
    this.port = options.port ?? commandPort();
    this.noteLinks = new NoteLinkChannel(() => this.titleMap(), options.noteLinkPort);
    this.standard = options.standard ?? false;
    this.loadEditorModule = options.loadEditorModule ?? (() => import('../editor/Editor.svelte'));
    this.reducedMotion = options.reducedMotion ?? (() => (typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null));
  }

  // ---- derived values

  get expanded(): boolean {
    return this.layout?.geometry.expanded ?? false;
  }

  get writable(): boolean {
    return this.updatePreparing === null;
  }

  isQuiet(allowDuringCollect = false, allowDuringAgent = false): boolean {
    return (
      !this.exiting &&
      (allowDuringAgent || !this.agentBusy) &&
      !this.organizing &&
      (allowDuringCollect || !this.collecting) &&
      !this.storageFailed &&
      !this.composition.protects() &&
      (this.editor?.canSwitch() ?? true)
    );
  }

  canSwitch(allowDuringCollect = false, allowDuringAgent = false): boolean {
    return this.updatePreparing === null && this.isQuiet(allowDuringCollect, allowDuringAgent);
  }

  get currentPageId(): string {
    return this.directory?.items[this.currentIndex]?.pageId ?? '';
  }

  get currentTitle(): string {
    return this.titles[this.currentIndex] ?? '';
  }

  /** The title of every daily page, by page id: a snapshot, read again after each change. */
  titleMap(): ReadonlyMap<string, string> {
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a copy made for one reading
    return new Map((this.directory?.items ?? []).map((item, i) => [item.pageId, this.titles[i] ?? item.title]));
  }

  // ---- start-up and teardown

  async start(): Promise<void> {
    const fail = (error: unknown) => {
      if (!this.torn) this.errorText = errorText(error);
    };
    // Without the appearance the island still works in its default look.
    this.noteLinks.start();
    const appearance = await subscribeAppearance((record) => (this.appearance = record)).catch(() => null);
    if (appearance && !this.keep(appearance)) return;
    void this.followUpdates();
    try {
      for (const name of ISLAND_EVENTS) {
        const unlisten = await listen(name, (record: EventRecord) => this.dispatch(name, record.payload));
        if (!this.keep(unlisten)) return;
      }
    } catch (error) {
      fail(error);
      return;
    }
    await this.loadPageStorage().catch(() => {});
    if (this.torn) return;
    this.maintainTimer = setInterval(() => void trackedInvoke('organization_maintain').catch(() => {}), MAINTAIN_MS);
    await invoke<IslandLayout>('island_layout').then((layout) => this.applyLayout(layout), fail);
    const query = this.reducedMotion();
    if (query) {
      const send = () => {
        void this.sendMotion({ type: 'reducedMotion', enabled: query.matches });
        void this.sendCloseFeedback();
      };
      send();
      query.addEventListener('change', send);
      this.unlisteners.push(async () => query.removeEventListener('change', send));
    }
    await tick();
    await frame();
    if (this.torn) return;
    const ready = await this.sendMotion({ type: 'ready' });
    // Each of these is told even when an earlier one failed: the agent host waits for its own.
    await trackedInvoke('system_ready').catch(fail);
    for (const extension of this.extensions) await extension.afterSystemReady?.(this)?.catch(fail);
    await trackedInvoke('agent_ready', { closing: false }).catch(fail);
    await trackedInvoke<LinkPromptState>('link_status').then((state) => this.applyLinkPrompt(state), fail);
    if (ready && !this.torn) {
      await invoke<LifecycleStatus>('lifecycle_status').then((status) => this.applyLifecycle(status), fail);
    }
    // The editor is made ready behind the collapsed island, so that it takes the first key at
    // once and agent requests find it; failures of this early load are only shown.
    if (!this.torn && !this.storageFailed) void this.loadEditor().catch(() => {});
  }

  teardown(): void {
    this.torn = true;
    for (const unlisten of this.unlisteners.splice(0)) void unlisten().catch(() => {});
    this.directory?.persistence.dispose();
    this.noteLinks.close();
    this.operationEpoch += 1;
    clearTimeout(this.noticeTimer);
    clearInterval(this.maintainTimer);
  }

  // A listener whose registration completes after teardown is removed at once.
  private keep(unlisten: UnlistenFn): boolean {
    if (this.torn) {
      void unlisten().catch(() => {});
      return false;
    }
    this.unlisteners.push(unlisten);
    return true;
  }

  private async followUpdates(): Promise<void> {
    const apply = (state: { phase: string; version?: string | null }) => {
      if (state.phase === 'available' || state.phase === 'ready') this.updateVersion = state.version ?? null;
    };
    try {
      this.keep(await subscribeUpdateState(apply));
      apply(await readUpdateStatus());
    } catch {
      // The update state is only announced; a failed read leaves nothing to show.
    }
  }

  private dispatch(name: IslandEvent, payload: unknown): void {
    switch (name) {
      case 'shell-outside-click':
        if (typeof payload === 'number') this.handleOutsideClick(payload);
        return;
      case 'storage-exit-request':
        void this.exitPage().finally(() => this.reportIdle());
        return;
      case 'update-prepare':
        if (typeof payload === 'number') void this.prepareForUpdate(payload);
        return;
      case 'update-ended':
        if (typeof payload === 'number') this.endUpdatePreparation(payload);
        return;
      case 'lifecycle-state':
        this.applyLifecycle(payload as LifecycleStatus);
        return;
      case 'lifecycle-focus':
        this.requestFocus();
        return;
      case 'island-layout':
        this.applyLayout(payload as IslandLayout);
        return;
      case 'note-links-purged':
        this.linkEpoch += 1;
        this.noteLinks.refreshAll();
        return;
      case 'island-error':
        this.errorText = typeof payload === 'string' ? payload : String(payload);
        return;
      case 'shell-return-focus':
        this.returnFocus();
        return;
      case 'shell-capture-focus':
        this.captureFocus();
        return;
    }
    for (const extension of this.extensions) extension.events?.[name]?.(this, payload);
  }

  showNotice(text: string): void {
    this.notice = text;
    clearTimeout(this.noticeTimer);
    this.noticeTimer = setTimeout(() => (this.notice = ''), NOTICE_MS);
  }

  clearNotice(): void {
    this.notice = '';
    clearTimeout(this.noticeTimer);
  }

  /** Takes a link prompt state unless an older generation than the one shown. */
  applyLinkPrompt(state: LinkPromptState | null): void {
    if (!state || typeof state.generation !== 'number' || state.generation < this.linkPrompt.generation) return;
    this.linkPrompt = state;
  }

  async openSettings(section: string): Promise<void> {
    await trackedInvoke('settings_open', { section }).catch((error: unknown) => (this.errorText = errorText(error)));
  }

  closeWindow(): void {
    trackedInvoke('close_window').catch((error: unknown) => (this.errorText = errorText(error)));
  }

  reportIdle(): void {
    void trackedInvoke('lifecycle_idle').catch(() => {});
  }

  // ---- driving the native island

  async sendMotion(action: MotionAction): Promise<boolean> {
    this.operationEpoch += 1;
    if (!this.storageFailed) this.errorText = '';
    try {
      await trackedInvoke('motion_action', { action });
      return true;
    } catch (error) {
      this.errorText = errorText(error);
      return false;
    }
  }

  async expandIsland(): Promise<void> {
    await this.sendMotion({ type: 'target', expanded: true });
    this.requestFocus();
  }

  async collapseIsland(): Promise<void> {
    if (this.searchOpen) {
      await this.search.close(false, true);
      return;
    }
    await this.sendMotion({ type: 'target', expanded: false });
  }

  startGesture(event: PointerEvent, kind: GestureKind): void {
    if (event.button !== 0) return;
    event.preventDefault();
    void this.sendMotion({ type: 'gesture', kind });
  }

  get closeFeedbackEnabled(): boolean {
    return this.layout?.motion != null && this.expanded && !this.exiting && this.dropPhase === 'idle';
  }

  /**
   * Reports the close button's state for the native side to draw; sends are queued, and a call
   * overtaken by a newer one before its turn sends nothing.
   */
  sendCloseFeedback(pressed = this.feedbackPressed, enabled = this.closeFeedbackEnabled): Promise<void> {
    this.feedbackPressed = enabled && pressed;
    const button = this.closeButton;
    const matches = (selector: string) => {
      try {
        return button?.matches(selector) ?? false;
      } catch {
        return false;
      }
    };
    const focused = enabled && matches(':focus-visible');
    const action: MotionAction = { type: 'closeFeedback', hovered: enabled && (matches(':hover') || focused), pressed: this.feedbackPressed, focused };
    const serial = ++this.feedbackSerial;
    this.feedbackQueue = this.feedbackQueue.then(async () => {
      if (serial !== this.feedbackSerial || !this.layout?.motion) return;
      await trackedInvoke('motion_action', { action }).catch(() => {});
    });
    return this.feedbackQueue;
  }

  applyLayout(record: IslandLayout): void {
    if (!record?.geometry) return;
    if (this.layout && record.generation < this.layout.generation) return;
    const collapsing = !record.geometry.expanded && this.layout?.geometry.expanded === true;
    if (collapsing) {
      this.interruptDrop();
      this.operationEpoch += 1;
      this.directory?.persistence.flush().catch(() => {});
      this.cancelFocus();
    }
    if (collapsing || (!this.layout && !record.geometry.expanded)) {
      void this.search.close(true);
      this.editor?.clearSearchHighlight();
    }
    this.layout = record;
    const motion = record.motion;
    const store = this.directory?.persistence;
    if (store && motion && !motion.active && this.lifecycle.phase === 'normal') {
      store.preferences({ ...store.currentSettings(), window: motion.memory, material: motion.requestedMaterial });
    }
    if (record.geometry.expanded && !this.storageFailed) void this.loadEditor().catch(() => {});
    this.tryFocus();
  }

  applyLifecycle(status: LifecycleStatus): void {
    if (!status || typeof status.revision !== 'number' || status.revision <= this.lifecycle.revision) return;
    const hide = status.phase === 'hidden' && (this.lifecycle.phase !== 'hidden' || status.session !== this.lifecycle.session);
    // A hide keeps the page the drop session started from.
    const dropStart = hide ? (this.interruptDrop()?.pageId ?? null) : null;
    if (status.session !== this.lifecycle.session) {
      if (this.sessionPage !== null) this.returnPage = this.sessionPage;
      this.sessionPage = status.session === null ? null : (this.sessionPage ?? dropStart ?? this.currentPageId);
    }
    this.lifecycle = status;
    if (hide) {
      this.operationEpoch += 1;
      this.directory?.persistence.flush().catch(() => {});
      this.cancelFocus();
    }
    this.checkHideReceipt();
    this.returnToPage();
  }

  /** Goes back to the page a hide session began on, once nothing stands in the way. */
  returnToPage(): void {
    const pageId = this.returnPage;
    if (pageId === null || this.switching || !this.canSwitch()) return;
    this.returnPage = null;
    const position = this.directory?.indexOf(pageId) ?? -1;
    if (position >= 0 && pageId !== this.currentPageId) void this.switchToPage(position);
  }

  handleOutsideClick(transition: number): void {
    const motion = this.layout?.motion;
    if (
      !this.expanded ||
      !motion ||
      motion.floating ||
      motion.gesture ||
      motion.transitionId !== transition ||
      this.lifecycle.phase === 'hidden' ||
      !this.canSwitch() ||
      this.searchOpen ||
      this.dropPhase !== 'idle'
    ) {
      return;
    }
    this.directory?.persistence.flush().catch(() => {});
    void this.sendMotion({ type: 'outside', transition });
  }

  // ---- focus

  /** The window lost the focus: the element focused last is the one to give it back to. */
  captureFocus(): void {
    this.returnTarget = this.lastFocused;
  }

  returnFocus(): void {
    if (!this.expanded || this.lifecycle.phase === 'hidden') return;
    const target = this.returnTarget ?? this.lastFocused;
    if (target?.isConnected && !target.closest('[inert]')) target.focus({ preventScroll: true });
    else this.requestFocus();
  }

  requestFocus(): void {
    if (this.searchOpen) {
      if (!this.selectionHandled) void this.search.open();
      return;
    }
    this.focusSerial += 1;
    this.focusWanted = true;
    if (!this.storageFailed) void this.loadEditor().catch(() => {});
    this.tryFocus();
  }

  cancelFocus(): void {
    this.focusSerial += 1;
    this.focusWanted = false;
  }

  /** Gives the editor the focus once it is wanted and possible. */
  tryFocus(): void {
    const can = () => !this.organizing && this.editorReady && this.editor !== null && this.expanded && this.lifecycle.phase !== 'hidden';
    if (!this.focusWanted || !can()) return;
    this.focusWanted = false;
    const serial = this.focusSerial;
    void tick().then(() => {
      if (serial === this.focusSerial && can()) this.editor?.focus();
    });
  }

  /** A page in the form a save sends. */
  savedForm(page: Page): Promise<Page> {
    return this.port.savedForm?.(page) ?? Promise.resolve(structuredClone(page));
  }

  editorMounted(editor: NoteEditor): void {
    this.editor = editor;
    this.editorReady = true;
    if (this.updatePreparing !== null || this.exiting) editor.setReadOnly(true);
    this.tryFocus();
  }

  // ---- page directory and switching

  loadPageStorage(): Promise<PageDirectory> {
    this.storage ??= (async () => {
      try {
        const { directory, warning } = await openDirectory(this.port, (status) => this.storeChanged(status), { standard: this.standard });
        if (this.updatePreparing !== null) directory.persistence.pause();
        this.directory = directory;
        this.publish();
        if (warning) this.errorText = warning;
        return directory;
      } catch (error) {
        this.storageFailed = true;
        this.errorText = STORAGE_FAILED;
        throw error;
      }
    })();
    return this.storage;
  }

  private storeChanged(status: StoreStatus): void {
    this.storeStatus = status;
    this.checkHideReceipt();
  }

  /** Publishes the directory's items: titles from the store where it holds the page. */
  publish(): void {
    const directory = this.directory;
    if (!directory) return;
    this.titles = directory.items.map((item) => directory.persistence.page(item.pageId)?.title ?? item.title);
    this.currentIndex = Math.max(0, directory.indexOf(directory.current));
    this.noteLinks.announce();
  }

  setTitle(title: string): void {
    const pageId = this.currentPageId;
    if (!pageId || (!this.writable && !this.composition.composing)) return;
    this.titles[this.currentIndex] = title;
    this.directory?.persistence.edit(pageId, { title });
    this.noteLinks.announce();
  }

  async switchToPage(position: number, allowDuringAgent = false): Promise<boolean> {
    const directory = this.directory;
    const target = directory?.items[position];
    if (!directory || !target || !this.canSwitch(false, allowDuringAgent)) return false;
    this.editor?.clearSearchHighlight();
    this.operationEpoch += 1;
    const intent = ++this.switchIntent;
    const from = this.currentIndex;
    this.switching = true;
    this.pageMessage = '';
    directory.persistence.flush().catch(() => {});
    try {
      await directory.ensure(target.pageId);
      if (intent !== this.switchIntent || !this.canSwitch(false, allowDuringAgent)) return false;
      this.editor?.activatePage(target.pageId);
      const selected = await directory.select(target.pageId);
      if (!selected || intent !== this.switchIntent) return false;
      this.currentIndex = position;
      if (!this.editorModule) void this.loadEditor().catch(() => {});
      await tick();
      this.slide = { serial: this.slide.serial + 1, direction: position > from ? 1 : -1 };
      return true;
    } catch {
      if (intent === this.switchIntent) this.pageMessage = SWITCH_FAILED;
      return false;
    } finally {
      if (intent === this.switchIntent) this.switching = false;
      this.checkHideReceipt();
      this.returnToPage();
    }
  }

  /** Focuses the title field and lets a highlight fade out over it. */
  highlightTitle(): void {
    const field = this.titleField;
    if (!field) return;
    field.focus({ preventScroll: true });
    const mark = 'color-mix(in srgb, currentColor 16%, transparent)';
    const line = 'color-mix(in srgb, currentColor 30%, transparent)';
    field.getAnimations?.().forEach((animation) => animation.cancel());
    field.animate?.(
      [
        { backgroundColor: mark, outline: `1px solid ${line}` },
        { backgroundColor: mark, outline: `1px solid ${line}`, offset: 0.65 },
        { backgroundColor: 'transparent', outline: '1px solid transparent' },
      ],
      { duration: 1150, easing: 'ease-out' },
    );
  }

  stopPageSwitch(): void {
    this.switchIntent += 1;
    this.directory?.cancelSelection();
    this.switching = false;
  }

  async addPage(): Promise<void> {
    const directory = this.directory;
    if (!directory || !this.canSwitch() || !this.writable) return;
    this.operationEpoch += 1;
    this.switchIntent += 1;
    this.switching = false;
    directory.persistence.flush().catch(() => {});
    const pageId = directory.add();
    this.editor?.activatePage(pageId);
    this.publish();
    this.currentIndex = directory.items.length - 1;
    this.pageMessage = '';
    await this.loadEditor().catch(() => {});
    await tick();
    this.editor?.focus();
    this.slide = { serial: this.slide.serial + 1, direction: 1 };
  }

  loadEditor(): Promise<void> {
    this.editorLoad ??= (async () => {
      try {
        const directory = await this.loadPageStorage();
        await directory.ensure(directory.current);
        this.editorModule = await this.loadEditorModule();
        if (this.errorText.startsWith(EDITOR_LOAD_FAILED)) this.errorText = '';
      } catch (error) {
        this.editorLoad = null;
        if (!this.storageFailed) this.errorText = EDITOR_LOAD_FAILED + errorText(error);
        throw error;
      }
    })();
    return this.editorLoad;
  }

  async waitForEditor(): Promise<NoteEditor> {
    const began = Date.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error(EDITOR_TIMEOUT)), EDITOR_WAIT_MS)));
    try {
      await Promise.race([this.loadEditor(), timeout]);
    } finally {
      clearTimeout(timer);
    }
    await tick();
    for (;;) {
      if (this.editor && this.editorReady) return this.editor;
      if (Date.now() - began >= EDITOR_WAIT_MS) throw new Error(EDITOR_TIMEOUT);
      await pause(EDITOR_POLL_MS);
    }
  }

  // ---- saving before exit, update and suspension

  async exitPage(): Promise<void> {
    if (this.exiting || this.updatePreparing !== null) return;
    const importing = this.editor?.isImporting() ?? false;
    if (this.agentBusy) {
      this.errorText = EXIT_AGENT;
      return;
    }
    if (this.queuedCollects > 0) {
      this.showNotice(EXIT_COLLECTING);
      return;
    }
    if (this.composition.protects() || !(this.editor?.canSwitch() ?? true)) {
      this.errorText = EXIT_INPUT;
      return;
    }
    if (this.organizing) {
      this.errorText = EXIT_ORGANIZING;
      return;
    }
    if (this.dropPhase !== 'idle' || importing) {
      this.errorText = EXIT_DROP;
      return;
    }
    this.exiting = true;
    this.editor?.setReadOnly(true);
    try {
      await trackedInvoke('agent_ready', { closing: true });
      const directory = await this.loadPageStorage().catch(() => null);
      if (directory) await directory.persistence.flush();
      await trackedInvoke('storage_finish_exit');
    } catch {
      // The store's status already shows a failed save; the user can try again.
      this.exiting = false;
      void trackedInvoke('agent_ready', { closing: false }).catch(() => {});
      this.editor?.setReadOnly(false);
      await tick();
      if (this.expanded && this.lifecycle.phase !== 'hidden') this.editor?.focus();
      this.checkHideReceipt();
    }
  }

  private busyForUpdate(): boolean {
    return (
      this.composition.protects() ||
      !(this.editor?.canSwitch() ?? true) ||
      this.dropPhase !== 'idle' ||
      (this.editor?.isImporting() ?? false) ||
      this.queuedCollects > 0 ||
      this.organizing ||
      this.agentBusy ||
      this.switching
    );
  }

  async prepareForUpdate(id: number): Promise<void> {
    this.updatePreparing = id;
    beginFailureWatch();
    const directory = await this.loadPageStorage().catch(() => null);
    if (!directory || this.exiting) {
      if (this.updatePreparing === id) await sendSaveReceipt(id, false).catch(() => {});
      return;
    }
    directory.persistence.pause();
    while (this.busyForUpdate()) {
      await pause(PREPARE_STEP_MS);
      if (this.updatePreparing !== id) return;
    }
    if (this.updatePreparing !== id) return;
    try {
      this.editor?.setReadOnly(true);
      await directory.persistence.flush();
      await settlePendingCalls();
      if (this.updatePreparing !== id) return;
      await sendSaveReceipt(id, true);
    } catch {
      if (this.updatePreparing === id) await sendSaveReceipt(id, false).catch(() => {});
    }
  }

  endUpdatePreparation(id: number): void {
    if (id !== this.updatePreparing) return;
    this.updatePreparing = null;
    endFailureWatch();
    this.directory?.persistence.resume();
    this.editor?.setReadOnly(false);
  }

  /** Sends the save receipt of a hide once everything is saved and nothing is half done. */
  checkHideReceipt(): void {
    const { phase, retention, hideToken } = this.lifecycle;
    if (phase !== 'hidden' || retention !== 'waiting-save' || typeof hideToken !== 'number' || hideToken === this.acknowledgedHide) return;
    if (this.storageFailed || this.switching || this.collecting || this.organizing || this.agentBusy || this.exiting) return;
    if (this.queuedCollects > 0 || this.dropPhase !== 'idle' || !this.canSwitch() || (this.editor?.isImporting() ?? false)) return;
    const { dirty, saving, error } = this.storeStatus;
    if (dirty !== 0 || saving || error !== '') return;
    this.acknowledgedHide = hideToken;
    void trackedInvoke('lifecycle_saved', { token: hideToken }).catch(() => {});
  }
}
