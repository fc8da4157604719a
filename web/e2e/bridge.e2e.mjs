// End-to-end check of the pages' bridge against a running program: attaches over the
// DevTools protocol, finds the page of one window, calls a command through that page's own
// `invoke` and receives an event through its own `listen`. Exits 0 when all holds, else 1.
//
// QUILLET_DEVTOOLS_PORT  loopback debugging port of the program's browser (required)
// QUILLET_E2E_WINDOW     window label whose page is used (default "main")
// QUILLET_E2E_EVENT      event listened to (default "e2e-ping")
// QUILLET_E2E_PAYLOAD    JSON payload the event must carry (default: a fresh nonce object)
// QUILLET_E2E_COMMAND    command called (default "plugin:event|emit", which emits the event)
// QUILLET_E2E_ARGS       JSON arguments of the command (default {"event":EVENT,"payload":PAYLOAD})
// QUILLET_E2E_RESULT     JSON result the command must answer (default null for the default command)
// QUILLET_E2E_TIMEOUT_MS how long to wait for the page and for the event (default 20000)
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';

function fail(message) {
  console.error(`bridge e2e: FAIL: ${message}`);
  process.exit(1);
}

function jsonSetting(name, fallback) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch {
    fail(`${name} is not JSON: ${text}`);
  }
}

const port = process.env.QUILLET_DEVTOOLS_PORT;
if (!port || !/^\d+$/.test(port)) fail('QUILLET_DEVTOOLS_PORT must name the debugging port');
const label = process.env.QUILLET_E2E_WINDOW || 'main';
const event = process.env.QUILLET_E2E_EVENT || 'e2e-ping';
const payload = jsonSetting('QUILLET_E2E_PAYLOAD', { nonce: `${process.pid}-${Date.now()}`, text: '便笺 ✓' });
const command = process.env.QUILLET_E2E_COMMAND || 'plugin:event|emit';
const args = jsonSetting('QUILLET_E2E_ARGS', { event, payload });
const expectResult = process.env.QUILLET_E2E_RESULT !== undefined || !process.env.QUILLET_E2E_COMMAND;
const result = jsonSetting('QUILLET_E2E_RESULT', null);
const timeout = Number(process.env.QUILLET_E2E_TIMEOUT_MS || 20000);

// The page of a window is the application page whose `window` parameter names it ("main" when absent).
function isPageOf(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:' || !/^\/(index\.html)?$/.test(parsed.pathname)) return false;
  return (parsed.searchParams.get('window') ?? 'main') === label;
}

async function findPage(browser) {
  const deadline = Date.now() + timeout;
  for (;;) {
    for (const context of browser.contexts()) {
      const page = context.pages().find((p) => isPageOf(p.url()));
      if (page) return page;
    }
    if (Date.now() > deadline) fail(`no page of window "${label}" within ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Runs in the page: the page's own command and event module, as the page's views use it.
async function exercise({ event, command, args, timeout }) {
  const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
  if (!link) return { error: 'the page does not preload the command-call module' };
  const fw = await import(link.href);
  let deliver;
  const delivered = new Promise((resolve) => (deliver = resolve));
  const records = [];
  const unlisten = await fw.listen(event, (record) => {
    records.push(record);
    deliver();
  });
  let answer;
  try {
    answer = await fw.invoke(command, args);
  } catch (error) {
    await unlisten();
    return { error: `command ${command} failed: ${fw.errorText(error)}` };
  }
  const arrived = await Promise.race([
    delivered.then(() => true),
    new Promise((resolve) => setTimeout(() => resolve(false), timeout)),
  ]);
  await unlisten();
  // A refused command must reject with an Error carrying its text.
  let refusal;
  try {
    await fw.invoke('e2e_no_such_command', {});
  } catch (error) {
    refusal = error instanceof Error ? error.message : { notAnError: String(error) };
  }
  return { answer: answer === undefined ? null : answer, arrived, records, refusal };
}

const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout }).catch((error) =>
  fail(`cannot attach to the browser on port ${port}: ${error.message}`),
);
try {
  const page = await findPage(browser);
  await page
    .waitForFunction(() => document.readyState === 'complete' && !!document.querySelector('#app'), null, { timeout })
    .catch(() => fail(`the page of window "${label}" did not load: ${page.url().split('#')[0]}`));
  const outcome = await page.evaluate(exercise, { event, command, args, timeout });
  if (outcome.error) fail(outcome.error);
  if (expectResult && !isDeepStrictEqual(outcome.answer, result)) {
    fail(`command ${command} answered ${JSON.stringify(outcome.answer)}, expected ${JSON.stringify(result)}`);
  }
  if (!outcome.arrived) fail(`event "${event}" did not arrive within ${timeout} ms`);
  const [record] = outcome.records;
  if (record.event !== event || typeof record.id !== 'number') fail(`malformed event record ${JSON.stringify(record)}`);
  if (!isDeepStrictEqual(record.payload, payload)) {
    fail(`event payload ${JSON.stringify(record.payload)}, expected ${JSON.stringify(payload)}`);
  }
  if (typeof outcome.refusal !== 'string' || outcome.refusal === '') {
    fail(`an unknown command did not reject with a text: ${JSON.stringify(outcome.refusal)}`);
  }
  console.log(`bridge e2e: ok: window "${label}", ${command} -> ${JSON.stringify(outcome.answer)}, "${event}" delivered`);
  console.log(`bridge e2e: unknown command refused with "${outcome.refusal}"`);
} finally {
  // Attached, not launched: this only detaches.
  await browser.close().catch(() => {});
}
process.exit(0);
