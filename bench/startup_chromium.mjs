// Cold start of the desktop program with headless Chromium, until its main page has called its
// first command and until the island's editor accepts input. Run by hand (never a test); the program is not instrumented:
//
//   node bench/startup_chromium.mjs [runs=9] [path/to/quillet]
//   (QUILLET_BINARY and QUILLET_BROWSER are read too; default build/release/bin/quillet and
//   /usr/bin/chromium)
//
// Each run starts the real program on a new, empty data root (fresh home and local application
// data folder) with a loopback debugging port, attaches Playwright, and reads the main page's
// own timing entries. The start instant is taken in this process just before the spawn; the
// page's instants are performance.timeOrigin + the entry's startTime, both on the system's
// wall clock. Printed per run and as medians:
//   page      the main page's navigation began (the window's web view exists)
//   loaded    its load event ended
//   view      its view module arrived (the page mounts its view right after)
//   command   its first command was sent, over the event socket or as a post (the page's own
//             "quillet-first-call" mark; the figure the goal is about: under 1.5 s)
//   editor    the collapsed island, clicked as soon as it is shown, has expanded and its
//             editor accepts input (goal under 1 s)
// A page that calls no command while it starts gets "-" for command; the bench then reports
// "view" as the earliest instant at which the page could have called one, and says so.
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { startProgram, waitForPage, missingPrerequisite } from '../web/e2e/program.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const runs = Number(process.argv[2] || 9);
const binary = process.argv[3] || process.env.QUILLET_BINARY || resolve(here, '../build/release/bin/quillet');
// How long a loaded page is given to call its first command.
const COMMAND_WAIT_MS = 3000;

const missing = missingPrerequisite(binary);
if (missing) {
  console.error(`startup_chromium: ${missing}`);
  process.exit(1);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Runs in the page: its own timing entries as wall-clock instants.
function pageInstants() {
  const origin = performance.timeOrigin;
  const [navigation] = performance.getEntriesByType('navigation');
  const resources = performance.getEntriesByType('resource');
  const path = (e) => new URL(e.name).pathname;
  const [firstCommand] = performance.getEntriesByName('quillet-first-call', 'mark');
  const view = resources.find((e) => /^\/assets\/(Main|Island)-[^/]*\.js$/.test(path(e)));
  return {
    page: origin,
    loaded: navigation && navigation.loadEventEnd > 0 ? origin + navigation.loadEventEnd : null,
    view: view ? origin + view.responseEnd : null,
    command: firstCommand ? origin + firstCommand.startTime : null,
    commandName: firstCommand ? String(firstCommand.detail) : null,
  };
}

async function oneRun() {
  const program = await startProgram({ binary });
  try {
    const browser = await program.attach();
    const main = await waitForPage(browser, 'main');
    if (!main) throw new Error('no main page');
    // As a person would: click the collapsed island once it is there, type once the editor takes it.
    await main.click('[aria-label="展开便笺"]', { timeout: 20000 });
    await main.waitForSelector('.note-editor[contenteditable="true"]', { timeout: 20000 });
    const editor = performance.timeOrigin + performance.now() - program.spawnedAt;
    await main.waitForFunction(() => document.readyState === 'complete', null, { timeout: 20000 });
    let instants = await main.evaluate(pageInstants);
    for (let waited = 0; instants.command === null && waited < COMMAND_WAIT_MS; waited += 50) {
      await sleep(50);
      instants = await main.evaluate(pageInstants);
    }
    const since = (t) => (t === null ? null : t - program.spawnedAt);
    return {
      editor,
      page: since(instants.page),
      loaded: since(instants.loaded),
      view: since(instants.view),
      command: since(instants.command),
      commandName: instants.commandName,
    };
  } finally {
    await program.stop();
  }
}

const median = (values) => {
  const v = values.filter((x) => x !== null).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const ms = (x) => (x === null ? '-' : `${x.toFixed(0)} ms`);

console.log(`startup_chromium: ${runs} cold starts of ${binary}, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const results = [];
for (let i = 0; i < runs; i++) {
  const r = await oneRun();
  results.push(r);
  console.log(
    `run ${i + 1}: page ${ms(r.page)}, loaded ${ms(r.loaded)}, view ${ms(r.view)}, command ${ms(r.command)}, editor ${ms(r.editor)}` +
      (r.commandName ? ` (${r.commandName})` : ''),
  );
}
const pick = (key) => median(results.map((r) => r[key]));
const summary = { page: pick('page'), loaded: pick('loaded'), view: pick('view'), command: pick('command'), editor: pick('editor') };
console.log(
  `median: page ${ms(summary.page)}, loaded ${ms(summary.loaded)}, view ${ms(summary.view)}, command ${ms(summary.command)}, editor ${ms(summary.editor)}`,
);
console.log(`the editor accepted input after a median of ${ms(summary.editor)} (goal < 1000 ms)`);
if (summary.command !== null) {
  console.log(`first command after a median of ${ms(summary.command)} (goal < 1500 ms)`);
} else {
  console.log(
    `the main page called no command within ${COMMAND_WAIT_MS} ms of loading; ready to call one (view) after a median of ${ms(summary.view)} (goal < 1500 ms)`,
  );
}
