// Test stand-in for the native bridge: a fetch that answers /ipc/<command> posts from a table,
// and a WebSocket whose side of the wire the test drives.
import { vi } from 'vitest';

export const TOKEN = '0123456789abcdef'.repeat(4);

export interface Call {
  command: string;
  /** How the call travelled: posted, or over the window's event socket. */
  via: 'post' | 'socket';
  headers: Headers;
  contentType: string;
  /** Parsed JSON argument object, or the bytes of a binary body. */
  body: unknown;
}

export type Answer = (call: Call) => Response | Promise<Response>;

export const json = (value: unknown): Response =>
  new Response(JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json' } });

export const bytes = (data: Uint8Array<ArrayBuffer>): Response =>
  new Response(data, { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });

export const rejection = (text: string): Response =>
  new Response(text, { status: 400, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });

export class FakeSocket {
  static instances: FakeSocket[] = [];
  /** Sockets open by themselves, for tests that are not about the socket. */
  static autoAccept = false;
  readonly sent: unknown[] = [];
  readyState = 0;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.instances.push(this);
    if (FakeSocket.autoAccept) queueMicrotask(() => this.accept());
  }

  static last(): FakeSocket {
    const socket = FakeSocket.instances.at(-1);
    if (!socket) throw new Error('no socket was opened');
    return socket;
  }

  send(data: string | Uint8Array): void {
    if (this.readyState !== 1) throw new Error('send on a socket that is not open');
    if (typeof data === 'string' && !data.startsWith('{"call":')) {
      this.sent.push(JSON.parse(data));
      return;
    }
    void this.answerCall(data);
  }

  // A call as the bridge reads it, answered from the table installFakeBridge was given.
  private async answerCall(data: string | Uint8Array): Promise<void> {
    let header: { call: number; command: string; headers: Record<string, string> };
    let body: unknown;
    if (typeof data === 'string') {
      const split = data.indexOf('\n');
      header = JSON.parse(data.slice(0, split)) as typeof header;
      const text = data.slice(split + 1);
      body = text === '' ? {} : (JSON.parse(text) as unknown);
    } else {
      const length = new DataView(data.buffer, data.byteOffset).getUint32(0);
      header = JSON.parse(new TextDecoder().decode(data.subarray(4, 4 + length))) as typeof header;
      body = data.slice(4 + length);
    }
    const token = (this.sent[0] as { token?: string } | undefined)?.token ?? '';
    const headers = new Headers(header.headers);
    headers.set('X-Quillet-Window-Token', token);
    const call: Call = { command: header.command, via: 'socket', headers, contentType: headers.get('Content-Type') ?? '', body };
    FakeSocket.calls.push(call);
    const answer = FakeSocket.answers[call.command];
    const response =
      token !== TOKEN ? new Response(null, { status: 403 }) : answer ? await answer(call) : rejection(`unknown command ${call.command}`);
    const payload = new Uint8Array(await response.arrayBuffer());
    const type = response.headers.get('Content-Type') ?? '';
    const kind =
      response.status === 400 ? 'error' : response.status !== 200 ? 'refused' : type.startsWith('application/octet-stream') ? 'bytes' : 'json';
    const framed = new TextEncoder().encode(JSON.stringify({ answer: header.call, kind }));
    const message = new Uint8Array(4 + framed.length + payload.length);
    new DataView(message.buffer).setUint32(0, framed.length);
    message.set(framed, 4);
    message.set(payload, 4 + framed.length);
    if (this.readyState === 1) this.onmessage?.(new MessageEvent('message', { data: message.buffer }));
  }

  /** The answers and the record of installFakeBridge, which the socket's calls share. */
  static answers: Record<string, Answer> = {};
  static calls: Call[] = [];

  close(): void {
    this.readyState = 3;
  }

  // The bridge's side.
  accept(): void {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }

  push(message: unknown): void {
    this.onmessage?.(new MessageEvent('message', { data: JSON.stringify(message) }));
  }

  /** The ids of the page's listeners of `event` that are registered now. */
  listenerIds(event: string): number[] {
    const ids = new Set<number>();
    for (const message of this.sent as Array<Record<string, { event: string; id: number }>>) {
      if (message.listen?.event === event) ids.add(message.listen.id);
      if (message.unlisten?.event === event) ids.delete(message.unlisten.id);
    }
    return [...ids];
  }

  /** Delivers `event` to each of the page's listeners of it, as the native side does. */
  emit(event: string, payload: unknown): void {
    for (const id of this.listenerIds(event)) this.push({ event, id, payload });
  }

  drop(): void {
    this.readyState = 3;
    this.onclose?.(new CloseEvent('close'));
  }
}

/** Puts the page at `path` of the bridge's origin with the window token and fakes the wire. */
export function installFakeBridge(answers: Record<string, Answer>, path = '/index.html?window=main'): Call[] {
  history.replaceState(null, '', `${path}#token=${TOKEN}`);
  FakeSocket.instances = [];
  FakeSocket.autoAccept = false;
  vi.stubGlobal('WebSocket', FakeSocket);
  const calls: Call[] = [];
  FakeSocket.answers = answers;
  FakeSocket.calls = calls;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string, init: RequestInit) => {
      const url = new URL(input, location.href);
      const headers = new Headers(init.headers);
      const contentType = headers.get('Content-Type') ?? '';
      const raw = init.body as Uint8Array | string;
      const body = typeof raw === 'string' ? (JSON.parse(raw) as unknown) : raw;
      if (init.method !== 'POST' || !url.pathname.startsWith('/ipc/')) return new Response(null, { status: 403 });
      const call: Call = { command: decodeURIComponent(url.pathname.slice(5)), via: 'post', headers, contentType, body };
      calls.push(call);
      if (headers.get('X-Quillet-Window-Token') !== TOKEN) return new Response(null, { status: 403 });
      const answer = answers[call.command];
      return answer ? answer(call) : rejection(`unknown command ${call.command}`);
    }),
  );
  return calls;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}
