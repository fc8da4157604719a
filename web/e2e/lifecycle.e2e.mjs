// End-to-end check of the island's lifecycle on the real program in the automation profile: a
// full-screen window of another program (put on the desktop model through the automation
// control channel) hides the island; the main page saves, is frozen, and its timers stop; a
// `quillet-cli` request wakes it before the request reaches it, and the page answers; when the
// window goes away the island comes back. Timers are measured in the page: a 25 ms interval records when it ran.
//   node e2e/lifecycle.e2e.mjs [path/to/quillet [path/to/quillet-cli]]
// Exits 0 when all holds, 1 on a failure, 77 when the browser, playwright-core or the automation
// profile is missing.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { dirname, join, resolve } from 'node:path';

import { checks, Failure } from './checks.mjs';
import { prepareProgram, SKIP } from './start.mjs';

const NAME = 'lifecycle e2e';
const cliBeside = (program) => resolve(process.argv[3] || join(dirname(program), 'quillet-cli'));
const { driver, binary } = await prepareProgram(NAME, { others: (program) => [['program', cliBeside(program)]] });
const { startProgram, openEditor, invokeInPage } = driver;
const cli = cliBeside(binary);

const TIMEOUT = 30000;
// How long the page stays frozen before the request; its timers must not run meanwhile.
const FROZEN_MS = 2000;
const { expect, ok, until } = checks(NAME, TIMEOUT);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function runCli(env, args) {
  return new Promise((done) => {
    const child = spawn(cli, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), TIMEOUT);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      done({ code: code ?? `signal ${signal}`, out, err });
    });
  });
}

// `lifecycle_status` posted with the main window's token, straight to the bridge: it answers
// while the page itself is frozen.
function lifecycleStatus(main) {
  const url = new URL(main.url());
  const token = new URLSearchParams(url.hash.slice(1)).get('token');
  return new Promise((done, failed) => {
    const call = request(
      {
        host: '127.0.0.1',
        port: url.port,
        path: '/ipc/lifecycle_status',
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quillet-Window-Token': token, Origin: url.origin },
      },
      (answer) => {
        let body = '';
        answer.setEncoding('utf8').on('data', (d) => (body += d));
        answer.on('end', () =>
          answer.statusCode === 200 ? done(JSON.parse(body)) : failed(new Failure(`lifecycle_status: ${answer.statusCode} ${body}`)),
        );
      },
    );
    call.on('error', failed);
    call.end('{}');
  });
}

// Polls the status until `holds` accepts it; a time-out names the last status seen.
async function statusUntil(main, what, holds) {
  let last;
  try {
    return await until(what, async () => {
      last = await lifecycleStatus(main);
      return holds(last) && last;
    });
  } catch (error) {
    throw new Failure(`${error.message}; last status ${JSON.stringify(last)}`);
  }
}

// The longest pause between two runs of the page's interval that began between `from` and `to`.
async function longestPause(main, from, to) {
  const ticks = await main.evaluate(() => window.lifecycleTicks.slice());
  let longest = { ms: 0, from: 0, to: 0 };
  for (let i = 1; i < ticks.length; i++) {
    if (ticks[i - 1] < from || ticks[i - 1] > to) continue;
    const ms = ticks[i] - ticks[i - 1];
    if (ms > longest.ms) longest = { ms, from: ticks[i - 1], to: ticks[i] };
  }
  return longest;
}

const program = await startProgram({ binary, automation: true });
let failed = false;
// Below ctest's limit, so that the program is always stopped.
const watchdog = setTimeout(async () => {
  console.error(`${NAME}: FAIL: no end within 100 s\n${program.output()}`);
  await program.stop();
  process.exit(1);
}, 100_000);
try {
  const main = await openEditor(program, TIMEOUT);
  expect(main, 'no main page');
  const info = await invokeInPage(main, 'session_info');
  if (info.answer?.profile !== 'automation') {
    console.log(`${NAME}: skipped: the program was built without the automation profile (${JSON.stringify(info)})`);
    process.exitCode = SKIP;
  } else {
    const first = await lifecycleStatus(main);
    expect(first.phase === 'normal' && first.session === null, `the first status: ${JSON.stringify(first)}`);
    await main.evaluate(() => {
      window.lifecycleTicks = [];
      setInterval(() => window.lifecycleTicks.push(Date.now()), 25);
    });
    await sleep(300);
    ok(`the island shows (${JSON.stringify(first)}) and the page's timer runs`);

    // Another program goes full screen: the island hides, the page saves and is frozen.
    await program.control.request('fullscreen', { shown: true });
    const hidden = await statusUntil(main, 'the hidden page to be suspended', (s) => s.phase === 'hidden' && s.retention === 'suspended');
    expect(hidden.session === 1, `the hidden status: ${JSON.stringify(hidden)}`);
    const frozenSeen = Date.now();
    ok(`another program's full screen hides the island and suspends the page: ${JSON.stringify(hidden)}`);
    await sleep(FROZEN_MS);

    // The request wakes the page before it is delivered; the page answers it.
    const asked = Date.now();
    const listed = await runCli(program.env, ['list', '--limit', '1']);
    const answered = Date.now();
    expect(listed.code === 0, `quillet-cli list: exit ${listed.code}, ${listed.out}${listed.err}`);
    const answer = JSON.parse(listed.out);
    expect(answer.state === 'read' && Array.isArray(answer.data?.items), `quillet-cli list answered ${listed.out}`);
    ok(`quillet-cli list is answered by the woken page in ${answered - asked} ms`);

    // The handled request sends the page back to sleep; the full screen's end brings the island
    // back. The page's record is read only then: a frozen page answers no evaluation.
    const again = await statusUntil(main, 'the page to be suspended again after the request', (s) => s.retention === 'suspended');
    const againSeen = Date.now();
    ok(`the handled request lets the page sleep again: ${JSON.stringify(again)}`);
    await program.control.request('fullscreen', { shown: false });
    const shown = await statusUntil(main, 'the island to come back', (s) => s.phase === 'normal');
    expect(shown.session === null && shown.retention === 'active', `the status after the full screen: ${JSON.stringify(shown)}`);
    ok(`the island comes back when the other program's window goes: ${JSON.stringify(shown)}`);

    const pause = await longestPause(main, frozenSeen - 1000, asked);
    expect(
      // The woken page answers first and runs its timer next, so the first tick may follow the
      // answer; it must come before the page is seen asleep again.
      pause.ms >= FROZEN_MS && pause.from <= frozenSeen && pause.to >= asked && pause.to <= againSeen,
      `the page's timer did not stop while suspended until the request woke it: longest pause ${pause.ms} ms ` +
        `(${pause.from - frozenSeen} to ${pause.to - frozenSeen} ms from the suspension seen; request at ` +
        `${asked - frozenSeen}, answered at ${answered - frozenSeen}, asleep again at ${againSeen - frozenSeen})`,
    );
    const before = await main.evaluate(() => window.lifecycleTicks.length);
    await sleep(300);
    const later = await main.evaluate(() => window.lifecycleTicks.length);
    expect(later > before, 'the page`s timer does not run once the island is back');
    ok(`the page's timer stopped for ${pause.ms} ms while suspended, the request woke it, and it runs once the island is back`);
  }
} catch (error) {
  failed = true;
  console.error(`${NAME}: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  console.error(program.output());
} finally {
  clearTimeout(watchdog);
  await program.stop();
}
if (failed) process.exit(1);
