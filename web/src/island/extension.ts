// What the island page and the flows plugged into it (agent, collect, organize, search) share:
// the events it listens to, the page as the flows reach it, the records it keeps for them, and
// what a flow plugs in. The flows build against this module, never against the page itself.
import type { NoteEditor } from '../editor/noteEditor';
import type { CompositionGuard } from '../shared/input';
import type { PageDirectory } from './directory';
import type { MotionAction } from './layout';
import type { NoteLinkChannel } from './linkChannel';

/** The events the page listens to, registered in this order at start-up. */
export const ISLAND_EVENTS = [
  'agent-request',
  'search-visibility',
  'search-return-focus',
  'search-request',
  'link-prompt',
  'note-links-purged',
  'organization-request',
  'shell-outside-click',
  'system-request',
  'system-collect-request',
  'shell-return-focus',
  'shell-capture-focus',
  'storage-exit-request',
  'update-prepare',
  'update-ended',
  'lifecycle-state',
  'lifecycle-focus',
  'island-layout',
  'island-error',
] as const;
export type IslandEvent = (typeof ISLAND_EVENTS)[number];

export type LinkPromptPhase = 'none' | 'topPrompt' | 'sideIcon' | 'sideCard';
export interface LinkPromptState {
  enabled: boolean;
  generation: number;
  phase: LinkPromptPhase;
  domain: string;
}
export const initialLinkPrompt = (): LinkPromptState => ({ enabled: true, generation: 0, phase: 'none', domain: '' });

export interface UndoOffer {
  label: string;
  token: string;
}

/** The island page as its flows reach it. */
export interface IslandHost {
  directory: PageDirectory | null;
  editor: NoteEditor | null;
  readonly noteLinks: NoteLinkChannel;
  readonly composition: CompositionGuard;
  readonly expanded: boolean;
  readonly writable: boolean;
  readonly currentPageId: string;
  titles: string[];
  currentIndex: number;
  errorText: string;
  pageMessage: string;
  dropPhase: 'idle' | 'dragging' | 'loading';
  interruptDrop: () => { pageId: string; expanded: boolean } | null;
  switching: boolean;
  collecting: boolean;
  organizing: boolean;
  agentBusy: boolean;
  readonly exiting: boolean;
  readonly storageFailed: boolean;
  searchOpen: boolean;
  selectionHandled: boolean;
  undoOffer: UndoOffer | null;
  queuedCollects: number;
  linkEpoch: number;
  operationEpoch: number;
  switchIntent: number;
  slide: { serial: number; direction: number };

  isQuiet(allowDuringCollect?: boolean, allowDuringAgent?: boolean): boolean;
  canSwitch(allowDuringCollect?: boolean, allowDuringAgent?: boolean): boolean;
  showNotice(text: string): void;
  clearNotice(): void;
  applyLinkPrompt(state: LinkPromptState | null): void;
  reportIdle(): void;
  sendMotion(action: MotionAction): Promise<boolean>;
  requestFocus(): void;
  cancelFocus(): void;
  loadPageStorage(): Promise<PageDirectory>;
  publish(): void;
  switchToPage(position: number, allowDuringAgent?: boolean): Promise<boolean>;
  highlightTitle(): void;
  stopPageSwitch(): void;
  loadEditor(): Promise<void>;
  waitForEditor(): Promise<NoteEditor>;
  checkHideReceipt(): void;
}

/**
 * What a flow plugs into the page: handlers of the events the page does not handle itself (the
 * listeners are still registered in their order), and steps that run at start-up right after
 * `system_ready`.
 */
export interface IslandExtension {
  events?: Partial<Record<IslandEvent, (page: IslandHost, payload: unknown) => void>>;
  afterSystemReady?: (page: IslandHost) => Promise<void>;
}
