// A stand-in of the native bridge in Node, speaking the same wire: serves dist/, answers
// POST /ipc/<command> for one window token, and carries listen/unlisten and events on the
// /events socket. Lets the pages and bridge.e2e.mjs run in a real browser without the program.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

/**
 * Starts the bridge for one window. `commands` maps a command name to (args, bridge) => result
 * (a thrown string is the rejection text). `deliverEvents: false` drops every emit.
 */
export async function startFakeBridge({ root, label = 'main', commands = {}, deliverEvents = true }) {
  const token = randomBytes(32).toString('hex');
  const listeners = new Map(); // id -> { event, target, socket }
  let origin = '';

  const bridge = {
    token,
    label,
    emit(event, payload, to) {
      if (!deliverEvents) return;
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        if (to && (to !== label || (l.target.kind !== 'Any' && l.target.label !== to))) continue;
        l.socket.send(JSON.stringify({ event, id, payload }));
      }
    },
  };
  const builtins = {
    'plugin:event|emit': (args) => bridge.emit(args.event, args.payload ?? null),
    'plugin:event|emit_to': (args) => bridge.emit(args.event, args.payload ?? null, args.target?.label ?? args.target),
  };

  // One call, posted or over the socket: its answer's kind ("json", "bytes" or "error") and bytes.
  async function runCommand(name, body, binary) {
    const run = builtins[name] ?? commands[name];
    try {
      if (!run) throw `Command ${name} not allowed by ACL`;
      const value = await run(binary ? body : JSON.parse(body || '{}'), bridge);
      if (value instanceof Uint8Array) return { kind: 'bytes', payload: Buffer.from(value) };
      return { kind: 'json', payload: Buffer.from(JSON.stringify(value ?? null)) };
    } catch (error) {
      return { kind: 'error', payload: Buffer.from(String(error)) };
    }
  }

  // A call over the socket: a text message (header line, JSON body) or a binary frame (header
  // length, header, bytes); answered as a binary frame {"answer":N,"kind":K} with the payload.
  async function answerSocketCall(ws, data, isBinary) {
    let header;
    let body;
    if (isBinary) {
      const length = data.readUInt32BE(0);
      header = JSON.parse(data.subarray(4, 4 + length).toString('utf8'));
      body = data.subarray(4 + length);
    } else {
      const text = data.toString('utf8');
      const split = text.indexOf('\n');
      header = JSON.parse(text.slice(0, split));
      body = text.slice(split + 1);
    }
    const { kind, payload } = await runCommand(header.command, body, isBinary);
    const head = Buffer.from(JSON.stringify({ answer: header.call, kind }));
    const size = Buffer.alloc(4);
    size.writeUInt32BE(head.length);
    ws.send(Buffer.concat([size, head, payload]));
  }

  // The program's page policy, with the bridge's origins for connections.
  const policy = () =>
    [
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      `connect-src 'self' blob: ${origin} ${origin.replace('http:', 'ws:')}`,
      "object-src 'none'",
      "base-uri 'none'",
      "frame-src 'none'",
      "form-action 'none'",
    ].join('; ');

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, origin);
    const refuse = () => response.writeHead(403).end();
    if (request.headers.host !== new URL(origin).host) return refuse();
    if (url.pathname.startsWith('/ipc/')) {
      if (request.method !== 'POST' || request.headers['x-quillet-window-token'] !== token) return refuse();
      if (request.headers.origin !== undefined && request.headers.origin !== origin) return refuse();
      const chunks = [];
      for await (const chunk of request) chunks.push(chunk);
      const body = Buffer.concat(chunks);
      const name = decodeURIComponent(url.pathname.slice(5));
      const binary = (request.headers['content-type'] ?? '').startsWith('application/octet-stream');
      const { kind, payload } = await runCommand(name, binary ? body : body.toString('utf8'), binary);
      const type = kind === 'bytes' ? 'application/octet-stream' : kind === 'json' ? 'application/json' : 'text/plain; charset=utf-8';
      response.writeHead(kind === 'error' ? 400 : 200, { 'Content-Type': type }).end(payload);
      return;
    }
    if (request.method !== 'GET') return refuse();
    const path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(root, path === '/' ? 'index.html' : path);
    let data = await readFile(file).catch(() => null);
    if (!data) {
      file = join(root, 'index.html');
      data = await readFile(file);
    }
    const headers = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' };
    if (extname(file) === '.html') headers['Content-Security-Policy'] = policy();
    response.writeHead(200, headers).end(data);
  });

  const sockets = new WebSocketServer({ noServer: true });
  server.on('upgrade', (request, socket, head) => {
    const url = new URL(request.url, origin);
    if (url.pathname !== '/events' || request.headers.origin !== origin) return socket.destroy();
    sockets.handleUpgrade(request, socket, head, (ws) => {
      let attached = false;
      ws.on('message', (data, isBinary) => {
        if (attached && (isBinary || data.toString('utf8', 0, 8) === '{"call":')) {
          void answerSocketCall(ws, data, isBinary);
          return;
        }
        let message;
        try {
          message = JSON.parse(data.toString('utf8'));
        } catch {
          return ws.close();
        }
        if (!attached) {
          if (message.token !== token) return ws.close();
          attached = true;
          for (const [id, l] of listeners) if (l.socket !== ws) listeners.delete(id);
          return;
        }
        if (message.listen) listeners.set(message.listen.id, { ...message.listen, target: message.listen.target ?? { kind: 'Any' }, socket: ws });
        if (message.unlisten) listeners.delete(message.unlisten.id);
      });
      ws.on('close', () => {
        for (const [id, l] of listeners) if (l.socket === ws) listeners.delete(id);
      });
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  bridge.origin = origin;
  bridge.url = (query) => `${origin}/index.html?${query}#token=${token}`;
  bridge.close = () =>
    new Promise((resolve) => {
      for (const ws of sockets.clients) ws.terminate();
      server.closeAllConnections();
      server.close(resolve);
    });
  return bridge;
}
