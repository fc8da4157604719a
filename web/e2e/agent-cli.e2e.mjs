// End-to-end run of quillet-cli against the real desktop program: starts `quillet` with its own
// data root and a loopback debugging port, attaches to its browser, installs in the main page a
// small live handler written with the page's own `invoke`/`listen` (ready, then each
// "agent-request" answered as the page would: reads through agent_document/agent_query, changes
// through agent_validate, agent_progress and storage_save, every answer through agent_resolve),
// then runs the real `quillet-cli` and checks its printed line and exit status. Exits 0 when all
// holds, 1 on a failure, 77 when node's playwright-core or Chromium is missing.
//
//   node agent-cli.e2e.mjs [QUILLET [QUILLET_CLI]]   (default: build/release/bin/)
// QUILLET_BROWSER  the browser program (default /usr/bin/chromium)
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

const here = fileURLToPath(new URL('.', import.meta.url));
const binDir = resolve(here, '..', '..', 'build', 'release', 'bin');
const quilletPath = resolve(process.argv[2] ?? join(binDir, 'quillet'));
const cliPath = resolve(process.argv[3] ?? join(binDir, 'quillet-cli'));
const browserPath = process.env.QUILLET_BROWSER || '/usr/bin/chromium';
// Below ctest's limit, so that the clean-up always runs.
const WATCHDOG_MS = 100_000;

function skip(why) {
  console.log(`agent cli e2e: skipped: ${why}`);
  process.exit(77);
}

if (!existsSync(browserPath)) skip(`no browser at ${browserPath}`);
let startProgram;
let waitForPage;
try {
  // The launcher loads playwright-core.
  ({ startProgram, waitForPage } = await import('./program.mjs'));
} catch {
  skip('playwright-core is not installed (npm ci in web/)');
}
for (const path of [quilletPath, cliPath]) if (!existsSync(path)) skip(`${path} is not built`);

class Failure extends Error {}
const check = (ok, message) => {
  if (!ok) throw new Failure(message);
};
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// ---- the console client ----

function runCli(env, args, ms = 40_000) {
  return new Promise((done) => {
    const child = spawn(cliPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.setEncoding('utf8').on('data', (text) => (err += text));
    const timer = setTimeout(() => child.kill('SIGKILL'), ms);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      done({ args, code: code ?? `signal ${signal}`, out: Buffer.concat(out).toString('utf8'), err });
    });
  });
}

const MEMBERS = ['protocol', 'requestId', 'instanceId', 'expiresAt', 'state', 'data', 'error'];

// One compact JSON line of the seven members in their order, with the expected exit status.
function jsonLine(run, status) {
  const shown = `quillet-cli ${run.args.join(' ')}: exit ${run.code}, stdout ${JSON.stringify(run.out)}, stderr ${JSON.stringify(run.err)}`;
  check(run.code === status, `${shown}; expected exit ${status}`);
  check(run.err === '', `${shown}; expected nothing on standard error`);
  check(run.out.endsWith('\n') && run.out.indexOf('\n') === run.out.length - 1, `${shown}; expected one line`);
  const text = run.out.slice(0, -1);
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new Failure(`${shown}; not JSON`);
  }
  check(isDeepStrictEqual(Object.keys(answer), MEMBERS), `${shown}; members ${Object.keys(answer)}`);
  check(JSON.stringify(answer) === text, `${shown}; not compact JSON`);
  check(answer.protocol === 1, `${shown}; protocol`);
  return answer;
}

// ---- the fake live handler, run inside the main page ----

// Installs the handler and declares it ready. Everything it sees and sends is kept in
// `window.__agentE2E` for the test to inspect; `hold` keeps the next create between its
// progress report and its save until the test releases it.
async function installHandler() {
  const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
  if (!link) return { error: 'the page does not preload the command-call module' };
  const fw = await import(link.href);
  const state = { seen: [], answers: [], progress: [], failures: [], hold: false, held: null, release: null };
  window.__agentE2E = state;

  class AgentFailure extends Error {
    constructor(category, message) {
      super(message);
      this.category = category;
    }
  }
  const fail = (category, message) => {
    throw new AgentFailure(category, message);
  };
  const failureOutcome = (error) =>
    error instanceof AgentFailure
      ? { state: 'notApplied', data: null, error: { category: error.category, message: `Error: ${error.message}` } }
      : { state: 'notApplied', data: null, error: { category: 'storageUnavailable', message: fw.errorText(error) } };

  const paragraphs = (text) =>
    text
      .split(/\r\n|\r|\n/)
      .map((line) => (line === '' ? { type: 'paragraph' } : { type: 'paragraph', content: [{ type: 'text', text: line }] }));
  const markedText = (node) => {
    if (!node || typeof node !== 'object') return '';
    if (node.type === 'text') return node.text ?? '';
    if (node.type === 'hardBreak') return '\n';
    const inner = (node.content ?? []).map(markedText).join('');
    return ['paragraph', 'heading', 'horizontalRule'].includes(node.type) ? `${inner}\n` : inner;
  };
  const summary = (page) => ({ pageId: page.pageId, revision: page.revision, state: 'daily', title: page.title });
  const pageResult = (found) => ({ ...found.page, state: found.state, text: markedText(found.page.document), from: found.from });

  // A change: checked, reported as applied, saved, then answered as saved.
  async function change(request, page) {
    await fw.invoke('agent_validate', { page }).catch((error) => fail('invalidInput', fw.errorText(error)));
    const progress = {
      state: 'appliedPendingSave',
      data: summary(page),
      error: { category: 'pendingSave', message: 'Applied; waiting for save. Do not submit a new append.' },
    };
    await fw.invoke('agent_progress', { requestId: request.requestId, outcome: progress }).catch(() => {});
    state.progress.push({ requestId: request.requestId, outcome: progress });
    if (state.hold && request.operation.type === 'create') {
      state.hold = false;
      await new Promise((release) => {
        state.release = release;
        state.held = request.requestId;
      });
    }
    await fw.invoke('storage_save', { requestId: crypto.randomUUID(), page });
    return { state: 'saved', data: summary(page), error: null };
  }

  async function stored(id) {
    const found = await fw.invoke('agent_document', { id });
    if (found === null) fail('notFound', 'Page not found');
    return found;
  }

  async function handle(request) {
    const op = request.operation;
    switch (op.type) {
      case 'status':
        return { state: 'read', data: { currentPage: null, editorReady: true, storageReady: true, writable: true }, error: null };
      case 'list':
      case 'search': {
        const data = await fw.invoke('agent_query', { query: op.query ?? '', scope: op.scope, offset: op.offset, limit: op.limit, live: [] });
        return { state: 'read', data, error: null };
      }
      case 'read': {
        if (op.scope !== 'all' && op.scope !== 'deleted') fail('invalidInput', 'Invalid read scope');
        const found = await fw.invoke('agent_document', { id: op.id, deleted: op.scope === 'deleted' });
        if (found === null) fail('notFound', 'Page not found');
        return { state: 'read', data: pageResult(found), error: null };
      }
      case 'create': {
        const page = {
          pageId: crypto.randomUUID(),
          schemaVersion: 1,
          revision: 2,
          title: op.title,
          document: { type: 'doc', content: paragraphs(op.text) },
        };
        return change(request, page);
      }
      case 'append': {
        if (op.text === '') fail('invalidInput', 'Append text must not be empty');
        const found = await stored(op.id);
        if (found.state === 'archived') fail('archived', 'Archived pages are read-only');
        const old = found.page;
        const document = { ...old.document, content: [...(old.document.content ?? []), ...paragraphs(op.text)] };
        return change(request, { ...old, revision: old.revision + 1, document });
      }
      default:
        fail('invalidInput', `not handled here: ${op.type}`);
    }
  }

  // One request at a time, in arrival order; a failed one does not stop the queue.
  let queue = Promise.resolve();
  await fw.listen('agent-request', (record) => {
    const request = record.payload;
    state.seen.push(request);
    queue = queue.then(async () => {
      let outcome;
      try {
        outcome = await handle(request);
      } catch (error) {
        outcome = failureOutcome(error);
      }
      try {
        await fw.invoke('agent_resolve', { requestId: request.requestId, outcome });
        state.answers.push({ requestId: request.requestId, outcome });
      } catch (error) {
        state.failures.push(`agent_resolve: ${fw.errorText(error)}`);
      }
    });
    window.__agentE2EQueue = queue;
  });
  try {
    const ready = await fw.invoke('agent_ready', { closing: false });
    if (ready !== null) return { error: `agent_ready answered ${JSON.stringify(ready)}` };
  } catch (error) {
    return { error: `agent_ready failed: ${fw.errorText(error)}` };
  }
  return { ok: true };
}

// ---- the run ----

async function scenario(env, program, log) {
  // The pipe answers `result` with no page: a request of no instance is refused as expired.
  const probe = jsonLine(await runCli(env, ['result', '--request-id', 'e2e-probe', '--instance', 'e2e-other', '--expires-at', '1']), 4);
  check(probe.state === 'unknown' && probe.error?.category === 'requestExpired', `result probe answered ${JSON.stringify(probe)}`);
  check(probe.requestId === 'e2e-probe' && probe.instanceId !== '', `result probe envelope ${JSON.stringify(probe)}`);
  log('result without a page: requestExpired, exit 4');

  const browser = await program.attach();
  const page = await waitForPage(browser, 'main', 30_000);
  check(page !== null, "no main page in the program's browser");
  try {
    await page.waitForFunction(() => document.readyState === 'complete' && !!document.querySelector('#app'), null, { timeout: 20_000 });
    const installed = await page.evaluate(installHandler);
    check(!installed.error, `installing the handler: ${installed.error}`);
    // A plain copy: the release function stays in the page.
    const pageState = () => page.evaluate(() => JSON.parse(JSON.stringify({ ...window.__agentE2E, release: null })));

    const status = jsonLine(await runCli(env, ['status']), 0);
    const instance = status.instanceId;
    check(status.state === 'read' && status.error === null, `status answered ${JSON.stringify(status)}`);
    check(status.requestId.startsWith(`${instance}:`) && instance === probe.instanceId, `status identity ${JSON.stringify(status)}`);
    check(
      isDeepStrictEqual(status.data, {
        appVersion: status.data.appVersion,
        connectionReady: true,
        currentPage: null,
        editorReady: true,
        handlerReady: true,
        processId: program.pid,
        profile: 'production',
        storageReady: true,
        writable: true,
      }) && /^\d+\.\d+\.\d+$/.test(status.data.appVersion),
      `status data ${JSON.stringify(status.data)}`,
    );
    log(`status: ${JSON.stringify(status.data)}`);

    // A create held between its progress report and its save: `result` shows the progress.
    await page.evaluate(() => (window.__agentE2E.hold = true));
    const startedAt = Date.now();
    const creating = runCli(env, ['create', '--title', 'E2E 便笺 "one"', '--text', 'first line\nsecond']);
    let held = null;
    for (const deadline = Date.now() + 20_000; !held; await sleep(50)) {
      held = (await pageState()).held;
      check(held || Date.now() < deadline, 'the create never reached the page');
    }
    const seenCreate = (await pageState()).seen.find((r) => r.requestId === held);
    check(
      isDeepStrictEqual(seenCreate.operation, { type: 'create', title: 'E2E 便笺 "one"', text: 'first line\nsecond' }) &&
        seenCreate.attachments === null,
      `the page received ${JSON.stringify(seenCreate)}`,
    );
    const receiptArgs = ['--request-id', held, '--instance', instance, '--expires-at', String(seenCreate.expiresAt)];
    const pending = jsonLine(await runCli(env, ['result', ...receiptArgs]), 3);
    check(
      pending.state === 'appliedPendingSave' && pending.error?.category === 'pendingSave' && pending.requestId === held,
      `result during the save answered ${JSON.stringify(pending)}`,
    );
    log('result between progress and save: appliedPendingSave, exit 3');
    await page.evaluate(() => window.__agentE2E.release());
    const created = jsonLine(await creating, 0);
    check(
      created.requestId === held && created.instanceId === instance && created.expiresAt === seenCreate.expiresAt,
      `create envelope ${JSON.stringify(created)}`,
    );
    const pageId = created.data?.pageId;
    check(
      created.state === 'saved' && created.error === null && typeof pageId === 'string' &&
        isDeepStrictEqual(created.data, { pageId, revision: 2, state: 'daily', title: 'E2E 便笺 "one"' }),
      `create answered ${JSON.stringify(created)}`,
    );
    const [, uuid] = created.requestId.split(/:(?=[^:]*$)/);
    check(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid ?? ''), `create request id ${created.requestId}`);
    // Ten minutes from the client's clock.
    check(created.expiresAt >= startedAt + 600_000 && created.expiresAt <= Date.now() + 600_000, `create expiresAt ${created.expiresAt}`);
    log(`create: ${JSON.stringify(created.data)}`);

    const result = jsonLine(await runCli(env, ['result', ...receiptArgs]), 0);
    check(
      result.state === 'saved' && result.error === null && isDeepStrictEqual(result.data, created.data),
      `result answered ${JSON.stringify(result)}`,
    );
    log('result after the save: saved, exit 0');

    // The same create retried under its identity is answered from its receipt, not run again.
    const retried = jsonLine(await runCli(env, ['create', '--title', 'E2E 便笺 "one"', '--text', 'first line\nsecond', ...receiptArgs]), 0);
    check(
      retried.state === 'saved' && isDeepStrictEqual(retried.data, created.data) && retried.requestId === held,
      `retried create answered ${JSON.stringify(retried)}`,
    );
    check((await pageState()).seen.length === 2, 'the retried create reached the page');
    log('create retried with --request-id: the saved receipt, exit 0');

    const read = jsonLine(await runCli(env, ['read', pageId]), 0);
    check(
      read.state === 'read' && read.error === null &&
        isDeepStrictEqual(read.data, {
          document: {
            content: [
              { content: [{ text: 'first line', type: 'text' }], type: 'paragraph' },
              { content: [{ text: 'second', type: 'text' }], type: 'paragraph' },
            ],
            type: 'doc',
          },
          from: null,
          pageId,
          revision: 2,
          schemaVersion: 1,
          state: 'daily',
          text: 'first line\nsecond\n',
          title: 'E2E 便笺 "one"',
        }),
      `read answered ${JSON.stringify(read)}`,
    );
    // Reads keep no receipt.
    const noReceipt = jsonLine(
      await runCli(env, ['result', '--request-id', read.requestId, '--instance', instance, '--expires-at', String(read.expiresAt)]),
      4,
    );
    check(noReceipt.state === 'unknown' && noReceipt.error?.category === 'unknownRequest', `result of a read answered ${JSON.stringify(noReceipt)}`);
    log('read: the stored page, exit 0; no receipt kept for it');

    const appended = jsonLine(await runCli(env, ['append', pageId, '--text', 'third\tline']), 0);
    check(
      appended.state === 'saved' &&
        appended.error === null &&
        isDeepStrictEqual(appended.data, { pageId, revision: 3, state: 'daily', title: 'E2E 便笺 "one"' }),
      `append answered ${JSON.stringify(appended)}`,
    );
    check(appended.requestId !== created.requestId && appended.requestId.startsWith(`${instance}:`), `append identity ${JSON.stringify(appended)}`);
    log(`append: ${JSON.stringify(appended.data)}`);

    const text = await runCli(env, ['read', pageId, '--format', 'text']);
    check(
      text.code === 0 && text.out === 'first line\nsecond\nthird\tline\n' && text.err === '',
      `read --format text: exit ${text.code}, ${JSON.stringify(text.out)}`,
    );
    log('read --format text: only the text, exit 0');

    const asJson = jsonLine(await runCli(env, ['read', pageId, '--format', 'text', '--json']), 0);
    check(asJson.data?.text === 'first line\nsecond\nthird\tline\n', `read --format text --json answered ${JSON.stringify(asJson)}`);

    const list = jsonLine(await runCli(env, ['list']), 0);
    check(list.state === 'read' && list.error === null, `list answered ${JSON.stringify(list)}`);
    const listed = list.data?.items?.find((item) => item.pageId === pageId);
    check(
      isDeepStrictEqual(listed && { ...listed, summary: String(listed.summary).includes('third') }, {
        pageId,
        revision: 3,
        state: 'daily',
        summary: true,
        title: 'E2E 便笺 "one"',
      }) &&
        list.data.more === false &&
        list.data.nextOffset === null,
      `list data ${JSON.stringify(list.data)}`,
    );
    log(`list: ${list.data.items.length} item(s), more false`);

    // A page's refusal is printed as the line with exit 2, also for --format text.
    const missing = jsonLine(await runCli(env, ['read', 'no-such-page', '--format', 'text']), 2);
    check(
      missing.state === 'notApplied' &&
        missing.data === null &&
        isDeepStrictEqual(missing.error, { category: 'notFound', message: 'Error: Page not found' }),
      `read of a missing page answered ${JSON.stringify(missing)}`,
    );
    const missingAppend = jsonLine(await runCli(env, ['append', 'no-such-page', '--text', 'x']), 2);
    check(
      missingAppend.state === 'notApplied' && missingAppend.error?.category === 'notFound',
      `append to a missing page answered ${JSON.stringify(missingAppend)}`,
    );
    log('read/append of a missing page: notFound, exit 2');

    // What the page was sent, and that every answer reached the host (the last agent_resolve
    // may still be returning to the page when its client has printed).
    await page.evaluate(() => window.__agentE2EQueue);
    const final = await pageState();
    check(final.failures.length === 0, `page failures: ${final.failures.join('; ')}`);
    const kinds = final.seen.map((r) => r.operation.type);
    check(
      isDeepStrictEqual(kinds, ['status', 'create', 'read', 'append', 'read', 'read', 'list', 'read', 'append']),
      `the page received ${JSON.stringify(kinds)}`,
    );
    const seenList = final.seen[6].operation;
    check(isDeepStrictEqual(seenList, { type: 'list', scope: 'all', offset: 0, limit: 50 }), `list operation ${JSON.stringify(seenList)}`);
    check(
      final.answers.length === final.seen.length && final.progress.length === 2,
      `answers ${final.answers.length}, progress ${final.progress.length}`,
    );
  } finally {
    // Attached, not launched: this only detaches.
    await browser.close().catch(() => {});
  }
}

const log = (line) => console.log(`agent cli e2e: ${line}`);
let program;
try {
  program = await startProgram({ binary: quilletPath, browser: browserPath, timeout: 30_000 });
} catch (error) {
  console.error(`agent cli e2e: FAIL: ${error.message}`);
  process.exit(1);
}
// The client finds the program's pipe from the same user folders; nothing of the caller's
// session reaches either (no display: the browser runs headless).
const env = { PATH: process.env.PATH ?? '/usr/bin:/bin', LOCALAPPDATA: program.local, HOME: program.folder };
if (process.env.TMPDIR) env.TMPDIR = process.env.TMPDIR;

let code = 0;
const watchdog = new Promise((_, fail) => setTimeout(() => fail(new Failure(`not done within ${WATCHDOG_MS} ms`)), WATCHDOG_MS).unref());
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, async () => {
    await program.stop();
    process.exit(1);
  });
}
try {
  await Promise.race([scenario(env, program, log), watchdog]);
  log('ok');
} catch (error) {
  code = 1;
  console.error(`agent cli e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  console.error(`quillet output:\n${program.output()}`);
} finally {
  // One SIGTERM only: a second one would cut the program's own shutdown short.
  await program.stop();
  const left = program.leftovers();
  if (left.length > 0) {
    code = 1;
    console.error(`agent cli e2e: FAIL: processes left after the run: ${JSON.stringify(left)}`);
  } else if (program.status !== 0) {
    code = 1;
    console.error(`agent cli e2e: FAIL: quillet ended with ${program.status} after SIGTERM:\n${program.output()}`);
  }
}
process.exit(code);
