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
      const run = builtins[name] ?? commands[name];
      try {
        if (!run) throw `Command ${name} not allowed by ACL`;
        const binary = (request.headers['content-type'] ?? '').startsWith('application/octet-stream');
        const value = await run(binary ? body : JSON.parse(body.toString('utf8') || '{}'), bridge);
        if (value instanceof Uint8Array) {
          response.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(value);
        } else {
          response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value ?? null));
        }
      } catch (error) {
        response.writeHead(400, { 'Content-Type': 'text/plain; charset=utf-8' }).end(String(error));
      }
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
      ws.on('message', (data) => {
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
