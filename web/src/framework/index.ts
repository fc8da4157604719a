// The page side of the desktop framework: command calls, events and the window handle.
export {
  invoke,
  trackedInvoke,
  beginFailureWatch,
  endFailureWatch,
  settlePendingCalls,
  errorText,
  UNFINISHED_WORK,
  type Bytes,
  type InvokeOptions,
} from './invoke';
// The post road alone, as tools and the bridge benchmark compare it with the socket's.
export { postCommand } from './transport';
export {
  listen,
  once,
  emit,
  emitTo,
  type EventTarget,
  type EventRecord,
  type EventHandler,
  type ListenOptions,
  type UnlistenFn,
} from './event';
export {
  getCurrent,
  currentLabel,
  installDragRegions,
  WindowHandle,
  WINDOW_EVENTS,
  DRAG_REGION_ATTRIBUTE,
  type PhysicalPosition,
  type PhysicalSize,
} from './window';
