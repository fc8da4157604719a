// Events of the pages: listeners of named events pushed from the native side, and emits.
import { invoke } from './invoke';
import { eventChannel, type WireTarget } from './transport';

/** Which emits a listener receives, or where an emit goes. */
export type EventTarget = WireTarget;

/** What a listener is handed. */
export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (record: EventRecord<T>) => void;

/** Removes the listener here and on the native side. */
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  /** A label string means {kind: "AnyLabel", label}; absent means {kind: "Any"}. */
  target?: string | EventTarget;
}

function targetOf(target: string | EventTarget | undefined): EventTarget {
  if (target === undefined) return { kind: 'Any' };
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  return target;
}

// The names the native side accepts; anything else would never be delivered.
function checkEventName(event: string): void {
  if (!/^[A-Za-z0-9\-/:_]+$/.test(event)) throw new Error(`invalid event name: ${event}`);
}

/** Listens to `event`; resolves with the unlisten function once the listener is registered. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn> {
  checkEventName(event);
  const channel = eventChannel();
  const id = await channel.register(event, targetOf(options?.target), (message) => handler(message as EventRecord<T>));
  return async () => {
    channel.unregister(id);
  };
}

/** Like `listen`, but only the first event is delivered; the listener is removed before the handler runs. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>, options?: ListenOptions): Promise<UnlistenFn> {
  checkEventName(event);
  const channel = eventChannel();
  const id = await channel.register(event, targetOf(options?.target), (message) => {
    if (!channel.unregister(message.id)) return;
    handler(message as EventRecord<T>);
  });
  return async () => {
    channel.unregister(id);
  };
}

/** Emits `event` to every listener of every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Emits `event` to the windows with that label (or to the given target). */
export async function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  await invoke('plugin:event|emit_to', { target: targetOf(target), event, payload: payload ?? null });
}
