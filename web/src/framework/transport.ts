// The page's wire to the native bridge of its window: the window token, command calls (over the
// window's event socket once it is open, else posted) and events. No other page code knows how
// commands and events travel; docs/bridge-wire.md describes the wire.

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

/** Why the bridge gave no answer to a call, as both transports say it. */
function unreachable(command: string, why: string): Error {
  return new Error(`Command ${command} did not reach the application: ${why}`);
}

function refused(command: string, status: number): Error {
  return new Error(`Command ${command} was refused by the application (HTTP ${status})`);
}

function jsonAnswer(command: string, bytes: ArrayBuffer | Uint8Array): unknown {
  const text = utf8.decode(bytes);
  if (text.trim() === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(`Command ${command} answered with invalid JSON`);
  }
}

/**
 * Calls one command: over the window's event socket when it is open (opening it otherwise, for
 * the calls after this one), else as a post. Both answer alike.
 */
export function callCommand(command: string, args: unknown, options?: InvokeOptions): Promise<unknown> {
  markFirstCall(command);
  return eventChannel().call(command, args, options) ?? postCommand(command, args, options);
}

/** The user-timing mark of the page's first command, whichever way it travels. */
export const FIRST_CALL_MARK = 'quillet-first-call';
let firstCallMarked = false;
function markFirstCall(command: string): void {
  if (firstCallMarked) return;
  firstCallMarked = true;
  performance.mark(FIRST_CALL_MARK, { detail: command });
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
    throw unreachable(command, error instanceof Error ? error.message : String(error));
  }
  if (response.status === 400) throw new Error(utf8.decode(bytes));
  if (response.status !== 200) throw refused(command, response.status);
  const contentType = (response.headers.get('Content-Type') ?? '').toLowerCase();
  if (contentType.startsWith('application/octet-stream')) return bytes;
  return jsonAnswer(command, bytes);
}

// Larger bodies are posted, so that they never hold up the events and calls behind them.
const SOCKET_BODY_LIMIT = 1024 * 1024;

const encoder = new TextEncoder();

// The socket's call header: {"call":N,"command":C,"headers":{...}} (no token: the socket has one).
function callHeader(id: number, command: string, type: string, options?: InvokeOptions): string {
  const headers: Record<string, string> = {};
  new Headers(options?.headers).forEach((value, name) => {
    if (name !== TOKEN_HEADER.toLowerCase()) headers[name] = value;
  });
  headers['content-type'] = type;
  return JSON.stringify({ call: id, command, headers });
}

// A binary message: the header's length (4 bytes, big-endian), the header, the body.
function framed(header: string, body: Uint8Array): Uint8Array<ArrayBuffer> {
  const head = encoder.encode(header);
  const out = new Uint8Array(4 + head.length + body.length);
  new DataView(out.buffer).setUint32(0, head.length);
  out.set(head, 4);
  out.set(body, 4 + head.length);
  return out;
}

interface PendingCall {
  command: string;
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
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
  private readonly calls = new Map<number, PendingCall>();
  private nextCall = 1;

  /**
   * Sends a call over the socket and answers it as a post would; null when the socket is not
   * ready (it is opened then, for the calls to come) or the body is better posted.
   */
  call(command: string, args: unknown, options?: InvokeOptions): Promise<unknown> | null {
    if (!this.ready || !this.socket) {
      this.connect();
      return null;
    }
    const id = this.nextCall++;
    let message: string | Uint8Array<ArrayBuffer>;
    if (isBytes(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      if (view.byteLength > SOCKET_BODY_LIMIT) return null;
      message = framed(callHeader(id, command, 'application/octet-stream', options), view);
    } else {
      const body = JSON.stringify(args ?? {}) as string | undefined;
      if (body === undefined || body.length > SOCKET_BODY_LIMIT) return null;
      message = callHeader(id, command, 'application/json', options) + '\n' + body;
    }
    const socket = this.socket;
    return new Promise<unknown>((resolve, reject) => {
      this.calls.set(id, { command, resolve, reject });
      socket.send(message);
    });
  }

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
    socket.binaryType = 'arraybuffer';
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
    const calls = [...this.calls.values()];
    this.calls.clear();
    for (const call of calls) call.reject(unreachable(call.command, 'the event socket closed'));
    // Without listeners it is opened again by the next call, but not before the pause either,
    // so that a socket the bridge keeps refusing is not tried on every call.
    const wanted = this.registrations.size > 0 || this.waiters.length > 0;
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, LAST_RETRY_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      if (wanted) this.connect();
    }, delay);
  }

  private receive(data: unknown): void {
    if (data instanceof ArrayBuffer) {
      this.answer(data);
      return;
    }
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

  // A call's answer: the header's length (4 bytes, big-endian), {"answer":N,"kind":K}, payload.
  private answer(data: ArrayBuffer): void {
    if (data.byteLength < 4) return;
    const length = new DataView(data).getUint32(0);
    if (length > data.byteLength - 4) return;
    let header: { answer?: unknown; kind?: unknown };
    try {
      header = JSON.parse(utf8.decode(new Uint8Array(data, 4, length))) as typeof header;
    } catch {
      return;
    }
    const call = typeof header.answer === 'number' ? this.calls.get(header.answer) : undefined;
    if (!call || typeof header.answer !== 'number') return;
    this.calls.delete(header.answer);
    const payload = data.slice(4 + length);
    try {
      if (header.kind === 'bytes') call.resolve(payload);
      else if (header.kind === 'json') call.resolve(jsonAnswer(call.command, payload));
      else if (header.kind === 'error') call.reject(new Error(utf8.decode(payload)));
      else call.reject(refused(call.command, 403));
    } catch (error) {
      call.reject(error as Error);
    }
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
