// The handle of the page's own window (its operations and window events) and drag regions:
// elements whose press moves the window.
import { listen, type EventHandler, type UnlistenFn } from './event';
import { invoke } from './invoke';

/** Events the native side emits to a window about itself. */
export const WINDOW_EVENTS = {
  blur: 'window://blur',
  moved: 'window://moved',
  resized: 'window://resized',
} as const;

/** Physical pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** Physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

let label: string | undefined;

/** The label of the page's window: the page URL's `window` parameter, or "main"; read once. */
export function currentLabel(): string {
  label ??= new URLSearchParams(location.search).get('window') ?? 'main';
  return label;
}

export class WindowHandle {
  constructor(readonly label: string) {}

  /** Listens to an event emitted to this window. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    return listen(event, handler, { target: { kind: 'Window', label: this.label } });
  }

  /** The window lost the focus. */
  onBlur(handler: EventHandler<null>): Promise<UnlistenFn> {
    return this.listen(WINDOW_EVENTS.blur, handler);
  }

  /** The window moved; the payload is its new outer position. */
  onMoved(handler: EventHandler<PhysicalPosition>): Promise<UnlistenFn> {
    return this.listen(WINDOW_EVENTS.moved, handler);
  }

  /** The window was resized; the payload is its new inner size. */
  onResized(handler: EventHandler<PhysicalSize>): Promise<UnlistenFn> {
    return this.listen(WINDOW_EVENTS.resized, handler);
  }

  outerPosition(): Promise<PhysicalPosition> {
    return invoke<PhysicalPosition>('plugin:window|outer_position');
  }

  isMinimized(): Promise<boolean> {
    return invoke<boolean>('plugin:window|is_minimized');
  }

  isMaximized(): Promise<boolean> {
    return invoke<boolean>('plugin:window|is_maximized');
  }

  async minimize(): Promise<void> {
    await invoke('plugin:window|minimize');
  }

  async toggleMaximize(): Promise<void> {
    await invoke('plugin:window|toggle_maximize');
  }

  async startDragging(): Promise<void> {
    await invoke('plugin:window|start_dragging');
  }
}

let current: WindowHandle | undefined;

/** The handle of the page's own window. */
export function getCurrent(): WindowHandle {
  current ??= new WindowHandle(currentLabel());
  return current;
}

/** The attribute that makes an element a drag region of its window (any value but "false"). */
export const DRAG_REGION_ATTRIBUTE = 'data-quillet-drag-region';

const installed = new WeakSet<Document>();

// Only the element that carries the attribute is the region, not its children: buttons inside
// a title bar must stay buttons.
function onPress(event: MouseEvent): void {
  if (event.button !== 0) return;
  const element = event.target;
  if (!(element instanceof Element)) return;
  const value = element.getAttribute(DRAG_REGION_ATTRIBUTE);
  if (value === null || value === 'false') return;
  // A double press toggles maximize, as a title bar does; windows not allowed to get a refusal.
  const command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
  invoke(command).catch(() => {});
}

/** Makes drag regions work in the document; calling it again does nothing. */
export function installDragRegions(doc: Document = document): void {
  if (installed.has(doc)) return;
  installed.add(doc);
  doc.addEventListener('mousedown', onPress);
}
