// The page's wire to the native bridge of its window: the window token, command posts and the
// event socket. No other page code knows how commands and events travel.

/** Header that binds a command post to the calling window. */
export const TOKEN_HEADER = 'X-Quillet-Window-Token';

/** Raw bytes accepted as a binary request body. */
export type Bytes = ArrayBuffer | ArrayBufferView;

/** Request headers handed to the native side with a command. */
export interface InvokeOptions {
  headers?: HeadersInit;
}

let token: string | undefined;

/** The window's token from the page URL's fragment ("#token=<64 hex>"), or "" without one. */
export function windowToken(): string {
  if (token === undefined) {
    const value = new URLSearchParams(location.hash.replace(/^#/, '')).get('token') ?? '';
    token = /^[0-9a-f]{64}$/i.test(value) ? value : '';
  }
  return token;
}

export function isBytes(value: unknown): value is Bytes {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

// Command names travel percent-encoded in the path ("plugin:event|emit" has ':' and '|').
function commandUrl(command: string): string {
  return '/ipc/' + encodeURIComponent(command);
}

// Error texts travel unchanged, a leading byte-order mark included.
const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });

function bodyOf(args: unknown): { body: BodyInit; type: string } {
  if (isBytes(args)) {
    const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    // A copy, so that a caller reusing its buffer cannot change the request in flight.
    return { body: view.slice(), type: 'application/octet-stream' };
  }
  return { body: JSON.stringify(args ?? {}), type: 'application/json' };
}

/**
 * Posts one command. Resolves with the parsed JSON answer or the raw bytes of a binary answer;
 * rejects with an Error whose message is the rejection text of the native side, unchanged, or
 * a text saying why the bridge gave no answer.
 */
export async function postCommand(command: string, args: unknown, options?: InvokeOptions): Promise<unknown> {
  const { body, type } = bodyOf(args);
  const headers = new Headers(options?.headers);
  headers.set('Content-Type', type);
  headers.set(TOKEN_HEADER, windowToken());
  let response: Response;
  let bytes: ArrayBuffer;
  try {
    // Same origin only, so a call can never become a CORS request with a preflight; no
    // cookies, since the token alone names the window and a cookie lookup costs every call.
    response = await fetch(commandUrl(command), {
      method: 'POST',
      headers,
      body,
      mode: 'same-origin',
      cache: 'no-store',
      credentials: 'omit',
      redirect: 'error',
    });
    bytes = await response.arrayBuffer();
  } catch (error) {
    throw new Error(`Command ${command} did not reach the application: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (response.status === 400) throw new Error(utf8.decode(bytes));
  if (response.status !== 200) throw new Error(`Command ${command} was refused by the application (HTTP ${response.status})`);
  const contentType = (response.headers.get('Content-Type') ?? '').toLowerCase();
  if (contentType.startsWith('application/octet-stream')) return bytes;
  const text = utf8.decode(bytes);
  if (text.trim() === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(`Command ${command} answered with invalid JSON`);
  }
}

/** A message pushed to one listener of the page. */
export interface EventMessage {
  event: string;
  id: number;
  payload: unknown;
}

/** Where a listener wants its events from, as the native side reads it. */
export type WireTarget = { kind: 'Any' } | { kind: 'AnyLabel'; label: string } | { kind: 'Window'; label: string };

interface Registration {
  event: string;
  target: WireTarget;
  deliver: (message: EventMessage) => void;
}

const FIRST_RETRY_MS = 100;
const LAST_RETRY_MS = 5000;

/**
 * The window's event socket. Listeners are registered under page-chosen ids; the socket is
 * opened on the first registration, and when it drops it is opened again and every listener
 * still wanted is registered anew (the native side forgets a page's listeners with its socket).
 */
export class EventChannel {
  private readonly registrations = new Map<number, Registration>();
  private nextId = 1;
  private socket: WebSocket | null = null;
  private ready = false;
  private waiters: Array<() => void> = [];
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryDelay = FIRST_RETRY_MS;

  /** Registers a listener; resolves with its id once the registration is on its way to the native side. */
  async register(event: string, target: WireTarget, deliver: (message: EventMessage) => void): Promise<number> {
    const id = this.nextId++;
    this.registrations.set(id, { event, target, deliver });
    if (this.ready) {
      this.send({ listen: { event, id, target } });
      return id;
    }
    const connected = new Promise<void>((resolve) => this.waiters.push(resolve));
    this.connect();
    await connected;
    return id;
  }

  /** Removes a listener here at once and on the native side; false when it was not registered. */
  unregister(id: number): boolean {
    const registration = this.registrations.get(id);
    if (!registration) return false;
    this.registrations.delete(id);
    if (this.ready) this.send({ unlisten: { event: registration.event, id } });
    return true;
  }

  private connect(): void {
    if (this.socket || this.retryTimer) return;
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${location.host}/events`);
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      socket.send(JSON.stringify({ token: windowToken() }));
      this.ready = true;
      this.retryDelay = FIRST_RETRY_MS;
      for (const [id, r] of this.registrations) this.send({ listen: { event: r.event, id, target: r.target } });
      const waiters = this.waiters;
      this.waiters = [];
      for (const resolve of waiters) resolve();
    };
    socket.onmessage = (message: MessageEvent) => {
      if (this.socket === socket) this.receive(message.data);
    };
    socket.onclose = () => this.dropped(socket);
    socket.onerror = () => this.dropped(socket);
  }

  private dropped(socket: WebSocket): void {
    if (this.socket !== socket) return;
    this.socket = null;
    this.ready = false;
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    try {
      socket.close();
    } catch {
      // already closed
    }
    if (this.registrations.size === 0 && this.waiters.length === 0) return;
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, LAST_RETRY_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, delay);
  }

  private receive(data: unknown): void {
    if (typeof data !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    const { event, id, payload } = message as Record<string, unknown>;
    if (typeof event !== 'string' || typeof id !== 'number') return;
    const registration = this.registrations.get(id);
    // A listener removed here may still get messages the native side sent before it heard of it.
    if (!registration || registration.event !== event) return;
    registration.deliver({ event, id, payload: payload ?? null });
  }

  private send(message: unknown): void {
    this.socket?.send(JSON.stringify(message));
  }
}

let channel: EventChannel | undefined;

/** The page's one event channel. */
export function eventChannel(): EventChannel {
  channel ??= new EventChannel();
  return channel;
}
