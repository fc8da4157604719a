// A stand-in for the main page of a program run with QUILLET_WEBVIEW=none: it attaches through
// the bridge as that page would (the events socket with its token, "agent-request" listened to,
// then agent_ready) and answers the agent's status and list requests, list from the program's
// own store (agent_query). Every other request is refused as unavailable.
//   node fake_page.mjs <page address, as the program prints it>
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';

const address = new URL(process.argv[2]);
const token = new URLSearchParams(address.hash.slice(1)).get('token');
const host = address.host;

async function call(command, args) {
  const response = await fetch(`http://${host}/ipc/${command}`, {
    method: 'POST',
    headers: { Origin: `http://${host}`, 'X-Quillet-Window-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.status !== 200) throw new Error(`${command}: ${response.status} ${text}`);
  return JSON.parse(text);
}

// A WebSocket client of its own, since the bridge checks the Origin a browser sends.
function socket(onMessage) {
  return new Promise((resolve, reject) => {
    const s = connect(Number(address.port), address.hostname);
    let buffer = Buffer.alloc(0);
    let open = false;
    const send = (text) => {
      const payload = Buffer.from(text);
      const mask = randomBytes(4);
      const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
        : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
      const body = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
      s.write(Buffer.concat([head, mask, body]));
    };
    s.on('error', reject);
    s.on('connect', () => {
      s.write(`GET /events HTTP/1.1\r\nHost: ${host}\r\nOrigin: http://${host}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n\r\n`);
    });
    s.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!buffer.subarray(0, end).toString().startsWith('HTTP/1.1 101')) return reject(new Error('no upgrade'));
        buffer = buffer.subarray(end + 4);
        open = true;
        resolve(send);
      }
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); at = 4; }
        else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + length) return;
        const opcode = buffer[0] & 0x0f;
        const payload = buffer.subarray(at, at + length).toString();
        buffer = buffer.subarray(at + length);
        if (opcode === 1) onMessage(JSON.parse(payload));
        if (opcode === 8) process.exit(0);
      }
    });
  });
}

async function answer(request) {
  const op = request.operation ?? {};
  let outcome;
  try {
    if (op.type === 'status') {
      outcome = { state: 'read', data: { currentPage: null, writable: true, editorReady: false, storageReady: true } };
    } else if (op.type === 'list') {
      const data = await call('agent_query', { query: '', scope: op.scope ?? '', offset: op.offset ?? 0, limit: op.limit ?? 0, live: [] });
      outcome = { state: 'read', data };
    } else {
      outcome = { state: 'notApplied', data: null, error: { category: 'notAvailable', message: 'Not available in the test page' } };
    }
  } catch (error) {
    outcome = { state: 'notApplied', data: null, error: { category: 'internal', message: String(error.message) } };
  }
  await call('agent_resolve', { requestId: request.requestId, outcome });
}

const send = await socket((message) => {
  if (message.event === 'agent-request') void answer(message.payload);
});
send(JSON.stringify({ token }));
send(JSON.stringify({ listen: { event: 'agent-request', id: 1, target: { kind: 'Any' } } }));
await call('agent_ready', { closing: false });
console.log('fake page: ready');
