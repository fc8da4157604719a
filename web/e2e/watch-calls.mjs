// Watches a page's calls of one command on both roads the page takes: posts, and its window's
// event socket (frames read through the DevTools protocol). Each answered call is handed to
// `record` as {sent, status, answer}, the status being what a post of it would have answered.
const STATUS = { json: 200, bytes: 200, error: 400 };

export async function watchCalls(page, command, record) {
  page.on('response', async (response) => {
    const request = response.request();
    if (new URL(request.url()).pathname !== '/ipc/' + encodeURIComponent(command)) return;
    const sent = JSON.parse(request.postData() ?? 'null');
    const answer = await response.text().catch(() => '');
    record({ sent, status: response.status(), answer });
  });
  const session = await page.context().newCDPSession(page);
  const waiting = new Map(); // call id -> the argument object
  session.on('Network.webSocketFrameSent', ({ response }) => {
    const text = response.payloadData;
    if (response.opcode !== 1 || !text.startsWith('{"call":')) return;
    const split = text.indexOf('\n');
    const header = JSON.parse(text.slice(0, split));
    if (header.command !== command) return;
    const body = text.slice(split + 1);
    waiting.set(header.call, body === '' ? {} : JSON.parse(body));
  });
  session.on('Network.webSocketFrameReceived', ({ response }) => {
    if (response.opcode !== 2) return;
    const bytes = Buffer.from(response.payloadData, 'base64');
    const length = bytes.readUInt32BE(0);
    const header = JSON.parse(bytes.subarray(4, 4 + length).toString('utf8'));
    if (!waiting.has(header.answer)) return;
    const sent = waiting.get(header.answer);
    waiting.delete(header.answer);
    record({ sent, status: STATUS[header.kind] ?? 403, answer: bytes.subarray(4 + length).toString('utf8') });
  });
  await session.send('Network.enable');
}
