// End-to-end run of quillet-cli against the real desktop program and its real main page: from a
// fresh data root with no program running, `quillet-cli status` launches `quillet` (its sibling)
// and answers once the page handles requests; then the real client's printed lines and exit
// statuses are checked for create, list, read, search, append, a stale replace and a missing
// page, archive with append refused, unarchive, restore and reorder, and after a restart a
// receipt query of the old instance; at the end every file and folder the run made is private
// to the user. Exits 0 when all holds, 1 on a
// failure, 77 when Chromium or a program is missing.
//
//   node agent-cli.e2e.mjs [QUILLET [QUILLET_CLI]]   (default: build/release/bin/)
// QUILLET_BROWSER  the browser program (default /usr/bin/chromium)
import { spawn } from 'node:child_process';
import { existsSync, lstatSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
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

// ---- the run ----

// The client's status until the page's handler is declared (the page starts after the program).
async function readyStatus(env) {
  for (const deadline = Date.now() + 40_000; ; await sleep(200)) {
    const run = await runCli(env, ['status'], 20_000);
    if (run.code === 0) {
      const status = jsonLine(run, 0);
      if (status.data?.handlerReady === true) return status;
    }
    check(Date.now() < deadline, `the page never declared its handler: ${JSON.stringify(run)}`);
  }
}

async function scenario(env, launched, log) {
  // No program runs yet: the client launches it and answers once the page handles requests.
  const status = jsonLine(await runCli(env, ['status'], 60_000), 0);
  launched(status.data?.processId);
  const instance = status.instanceId;
  check(status.state === 'read' && status.error === null, `status answered ${JSON.stringify(status)}`);
  check(
    status.data.storageReady === true && status.data.writable === true && status.data.handlerReady === true &&
      typeof status.data.editorReady === 'boolean' &&
      typeof status.data.currentPage === 'string',
    `status data ${JSON.stringify(status.data)}`,
  );
  log(`status: ${JSON.stringify(status.data)}`);

  const created = jsonLine(await runCli(env, ['create', '--title', 'T', '--text', 'hello']), 0);
  const pageId = created.data?.pageId;
  check(
    created.state === 'saved' && created.error === null && typeof pageId === 'string' &&
      isDeepStrictEqual(created.data, { pageId, revision: 2, state: 'daily', title: 'T' }),
    `create answered ${JSON.stringify(created)}`,
  );
  log(`create: ${JSON.stringify(created.data)}`);
  const receiptArgs = ['--request-id', created.requestId, '--instance', instance, '--expires-at', String(created.expiresAt)];
  const receipt = jsonLine(await runCli(env, ['result', ...receiptArgs]), 0);
  check(receipt.state === 'saved' && isDeepStrictEqual(receipt.data, created.data), `result answered ${JSON.stringify(receipt)}`);

  const list = jsonLine(await runCli(env, ['list', '--limit', '1']), 0);
  check(list.state === 'read' && list.data?.items?.some((item) => item.pageId === pageId), `list --limit 1 answered ${JSON.stringify(list)}`);
  log(`list --limit 1: ${JSON.stringify(list.data.items)}`);

  const text = await runCli(env, ['read', pageId, '--format', 'text']);
  check(text.code === 0 && text.out === 'hello\n' && text.err === '', `read --format text: exit ${text.code}, ${JSON.stringify(text)}`);
  const read = jsonLine(await runCli(env, ['read', pageId]), 0);
  check(read.data?.state === 'daily' && read.data.from === null && read.data.revision === 2, `read answered ${JSON.stringify(read)}`);
  log('read: the live page and its text');

  const search = jsonLine(await runCli(env, ['search', 'hello']), 0);
  check(search.state === 'read' && JSON.stringify(search.data).includes(pageId), `search answered ${JSON.stringify(search)}`);
  log('search hello: finds the page');

  const appended = jsonLine(await runCli(env, ['append', pageId, '--text', 'more']), 0);
  check(isDeepStrictEqual(appended.data, { pageId, revision: 3, state: 'daily', title: 'T' }), `append answered ${JSON.stringify(appended)}`);
  const again = await runCli(env, ['read', pageId, '--format', 'text']);
  check(again.out === 'hello\nmore\n', `read after append: ${JSON.stringify(again)}`);

  const stale = jsonLine(await runCli(env, ['replace', pageId, '--revision', '2', '--text', 'gone']), 2);
  check(
    stale.state === 'notApplied' &&
      isDeepStrictEqual(stale.error, { category: 'conflict', message: 'Error: Page changed; read its current revision before editing' }),
    `stale replace answered ${JSON.stringify(stale)}`,
  );
  log('replace with a stale revision: conflict, exit 2');

  const missing = jsonLine(await runCli(env, ['read', 'no-such-page']), 2);
  check(isDeepStrictEqual(missing.error, { category: 'notFound', message: 'Error: Page not found' }), `missing read answered ${JSON.stringify(missing)}`);

  await attachments(env, log);
  await organization(env, pageId, log);
  return receiptArgs;
}

// A 2 × 2 PNG.
const PICTURE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGM4oaEBRAwQCgAhLgRhHuBtwgAAAABJRU5ErkJggg==',
  'base64',
);

// attach takes a picture into a page through the host's intake and the page's own append; read
// then shows it, and a replace that would drop it changes nothing.
async function attachments(env, log) {
  const created = jsonLine(await runCli(env, ['create', '--title', 'Pictures', '--text', 'caption']), 0);
  const id = created.data?.pageId;
  check(typeof id === 'string', `create answered ${JSON.stringify(created)}`);
  const picture = join(folder, 'picture.png');
  writeFileSync(picture, PICTURE, { mode: 0o600 });
  const attached = jsonLine(await runCli(env, ['attach', id, picture]), 0);
  const added = attached.data?.attachments?.added ?? [];
  check(
    attached.state === 'saved' && attached.data.revision === created.data.revision + 1 && added.length === 1 &&
      added[0].type === 'image' && /^[0-9a-f]{64}$/.test(added[0].assetId ?? '') &&
      isDeepStrictEqual(attached.data.attachments.duplicateRefIds, []),
    `attach answered ${JSON.stringify(attached)}`,
  );
  const text = await runCli(env, ['read', id, '--format', 'text']);
  // The editor keeps an empty line after a picture at the end, as after a drop.
  check(text.code === 0 && text.out === `caption\n[image ${added[0].assetId}]\n\n`, `read after attach: ${JSON.stringify(text)}`);
  const listed = jsonLine(await runCli(env, ['attachments', id]), 0);
  check(listed.data?.items?.length === 1 && listed.data.items[0].assetId === added[0].assetId, `attachments answered ${JSON.stringify(listed)}`);
  log('attach: the picture is in the page, its text and its attachments');

  const dropped = jsonLine(await runCli(env, ['replace', id, '--revision', String(attached.data.revision), '--text', 'gone']), 2);
  check(dropped.state === 'notApplied' && dropped.error?.category === 'attachmentProtected', `replace without the picture answered ${JSON.stringify(dropped)}`);
  const kept = await runCli(env, ['read', id, '--format', 'text']);
  check(kept.out === text.out, `read after the refused replace: ${JSON.stringify(kept)}`);
  log('replace that drops the attached picture: attachmentProtected, nothing changed');
}

// Archive, unarchive and restore go through the page's organization change and the native
// storage: an archived page refuses appends, and comes back to the end of the daily list.
async function organization(env, pageId, log) {
  const stale = jsonLine(await runCli(env, ['archive', pageId, '--revision', '2']), 2);
  check(stale.error?.category === 'conflict', `stale archive answered ${JSON.stringify(stale)}`);
  const archived = jsonLine(await runCli(env, ['archive', pageId, '--revision', '3']), 0);
  check(
    archived.state === 'saved' && archived.data?.pageId === pageId && archived.data.state === 'archived' &&
      archived.data.revision === 4 && archived.data.title === 'T' && typeof archived.data.currentPage === 'string',
    `archive answered ${JSON.stringify(archived)}`,
  );
  const refused = jsonLine(await runCli(env, ['append', pageId, '--text', 'late']), 2);
  check(
    isDeepStrictEqual(refused.error, { category: 'archived', message: 'Error: Archived pages are read-only' }),
    `append to an archived page answered ${JSON.stringify(refused)}`,
  );
  const listed = jsonLine(await runCli(env, ['list', '--scope', 'archived']), 0);
  check(JSON.stringify(listed.data).includes(pageId), `archived list answered ${JSON.stringify(listed)}`);
  log('archive: the page is archived and refuses appends with category "archived"');

  const notDeleted = jsonLine(await runCli(env, ['restore', pageId, '--revision', '4']), 2);
  check(
    isDeepStrictEqual(notDeleted.error, { category: 'notFound', message: 'Error: Page is not in the expected collection' }),
    `restore of an archived page answered ${JSON.stringify(notDeleted)}`,
  );
  const back = jsonLine(await runCli(env, ['unarchive', pageId, '--revision', '4']), 0);
  check(
    back.state === 'saved' && back.data?.pageId === pageId && back.data.state === 'daily' && back.data.revision === 5 &&
      typeof back.data.currentPage === 'string',
    `unarchive answered ${JSON.stringify(back)}`,
  );
  const appended = jsonLine(await runCli(env, ['append', pageId, '--text', 'back']), 0);
  check(appended.data?.revision === 6, `append after unarchive answered ${JSON.stringify(appended)}`);
  const daily = jsonLine(await runCli(env, ['list', '--scope', 'daily']), 0);
  const ids = (daily.data?.items ?? []).map((item) => item.pageId);
  check(ids.at(-1) === pageId, `daily list after unarchive: ${JSON.stringify(ids)}`);
  const reordered = jsonLine(await runCli(env, ['reorder', ...[...ids].reverse()]), 0);
  check(
    reordered.state === 'saved' && reordered.data?.reordered === true && reordered.data.count === ids.length,
    `reorder answered ${JSON.stringify(reordered)}`,
  );
  const staleOrder = jsonLine(await runCli(env, ['reorder', pageId]), ids.length > 1 ? 2 : 0);
  if (ids.length > 1) check(staleOrder.error?.category === 'conflict', `reorder of a part answered ${JSON.stringify(staleOrder)}`);
  log('restore of a page not deleted: notFound; unarchive: daily again at the end; reorder');
}

// After a restart the old instance's receipts are gone: asked for, they answer requestExpired.
async function afterRestart(env, receiptArgs, launched, log) {
  launched((await readyStatus(env)).data.processId);
  const old = jsonLine(await runCli(env, ['result', ...receiptArgs]), 4);
  check(old.state === 'unknown' && old.error?.category === 'requestExpired', `old instance answered ${JSON.stringify(old)}`);
  log('result of the old instance after a restart: requestExpired, exit 4');
  const text = await runCli(env, ['list']);
  check(text.code === 0 && text.out.includes('"T"'), `list after restart: ${JSON.stringify(text)}`);
}

// Files and folders under `root` that anyone but their owner may read (links are not followed).
function widerThanPrivate(root) {
  const wide = [];
  const walk = (path) => {
    let status;
    try {
      status = lstatSync(path);
    } catch {
      return; // gone meanwhile
    }
    if (status.isSymbolicLink()) return;
    if ((status.isFile() || status.isDirectory()) && (status.mode & 0o077) !== 0) {
      wide.push(`${path} ${(status.mode & 0o777).toString(8)}`);
    }
    if (status.isDirectory()) {
      let names = [];
      try {
        names = readdirSync(path);
      } catch {
        // gone or unreadable: nothing below it to check
      }
      for (const name of names) walk(join(path, name));
    }
  };
  walk(root);
  return wide;
}

const log = (line) => console.log(`agent cli e2e: ${line}`);

// A fresh data root and the environment both the client and the program it launches run in
// (no display: the browser runs headless).
const folder = mkdtempSync(join(tmpdir(), 'quillet-e2e-'));
const env = {
  PATH: process.env.PATH ?? '/usr/bin:/bin',
  HOME: folder,
  LOCALAPPDATA: join(folder, 'local'),
  XDG_CONFIG_HOME: join(folder, 'config'),
  XDG_DATA_HOME: join(folder, 'data'),
  XDG_CACHE_HOME: join(folder, 'cache'),
  QUILLET_BROWSER: browserPath,
};
for (const name of ['XDG_RUNTIME_DIR', 'LANG', 'TMPDIR']) if (process.env[name]) env[name] = process.env[name];

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
// Processes of this run: their command line names the run's folder.
function leftovers() {
  const left = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    let args = [];
    try {
      args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args.some((arg) => arg.includes(folder))) left.push({ pid: Number(name), cmd: args.slice(0, 2).join(' ') });
  }
  return left;
}

// Ends the program the client launched; a failure text when it or its browser outlives it.
async function stop(pid) {
  if (!pid || !alive(pid)) return '';
  // One SIGTERM only: a second one would cut the program's own shutdown short.
  process.kill(pid, 'SIGTERM');
  for (const deadline = Date.now() + 15_000; alive(pid) && Date.now() < deadline; ) await sleep(50);
  await sleep(200);
  const left = leftovers().filter((p) => alive(p.pid));
  for (const p of left) process.kill(p.pid, 'SIGKILL');
  if (alive(pid)) {
    process.kill(pid, 'SIGKILL');
    return 'quillet did not end after SIGTERM';
  }
  return left.length > 0 ? `processes left after the run: ${JSON.stringify(left)}` : '';
}

let code = 0;
let pid = 0;
const watchdog = new Promise((_, fail) => setTimeout(() => fail(new Failure(`not done within ${WATCHDOG_MS} ms`)), WATCHDOG_MS).unref());
const cleanUp = async () => {
  const stopped = await stop(pid);
  pid = 0;
  rmSync(folder, { recursive: true, force: true });
  return stopped;
};
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, async () => {
    await cleanUp();
    process.exit(1);
  });
}
const run = async () => {
  const receiptArgs = await scenario(env, (launched) => (pid = launched), log);
  const stopped = await stop(pid);
  check(stopped === '', stopped);
  await afterRestart(env, receiptArgs, (launched) => (pid = launched), log);
  // Everything the programs and their browser made (the notes database and its log files,
  // logs, lock files, assets, the browser's profile) is the user's alone.
  const wide = widerThanPrivate(folder);
  check(wide.length === 0, `files others may read: ${wide.join(', ')}`);
  log('every file made is private to the user');
};
try {
  await Promise.race([run(), watchdog]);
  log('ok');
} catch (error) {
  code = 1;
  console.error(`agent cli e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
} finally {
  const stopped = await cleanUp();
  if (stopped !== '') {
    code = 1;
    console.error(`agent cli e2e: FAIL: ${stopped}`);
  }
}
process.exit(code);
