// Cold start of the desktop program with headless Chromium, until its main page has called its
// first command and until the island's editor accepts input. Run by hand (never a test); the program is not instrumented:
//
//   node bench/startup_chromium.mjs [runs=9] [path/to/quillet]
//   (QUILLET_BINARY and QUILLET_BROWSER are read too; default build/release/bin/quillet and
//   /usr/bin/chromium)
//
// Each run starts the real program twice with a loopback debugging port, attaches Playwright,
// and reads the main page's own timing entries:
//   first     on a new, empty data root (fresh home and local application data folder); a first
//             start reveals the island by itself, so nothing is clicked
//   again     on a new data root holding only the notes database of the first start (no browser
//             profile): the island stays collapsed and is clicked as soon as it is shown at rest
// The start instant is taken in this process just before the spawn; the page's instants are
// performance.timeOrigin + the entry's startTime, both on the system's wall clock. Printed per
// run and as medians:
//   page      the main page's navigation began (the window's web view exists)
//   loaded    its load event ended
//   view      its view module arrived (the page mounts its view right after)
//   command   its first command was sent, over the event socket or as a post (the page's own
//             "quillet-first-call" mark; the figure the goal is about: under 1.5 s)
//   editor    the island is expanded and a key typed then lands in its editor (goal under 1 s)
// A page that calls no command while it starts gets "-" for command; the bench then reports
// "view" as the earliest instant at which the page could have called one, and says so.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg, tmpdir } from 'node:os';
import { startProgram, waitForPage, missingPrerequisite } from '../web/e2e/program.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const runs = Number(process.argv[2] || 9);
const binary = process.argv[3] || process.env.QUILLET_BINARY || resolve(here, '../build/release/bin/quillet');
// How long a loaded page is given to call its first command.
const COMMAND_WAIT_MS = 3000;
const TIMEOUT_MS = 20000;
const NOTES_DATABASE = 'quillet.db';
const EXPAND = '[aria-label="展开便笺"]';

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

// In the page: arms `window.quilletTyped`, which resolves with the instant the editor holds one
// more `key` than now (a later start shows the text an earlier one typed).
function armTyped({ key, timeout }) {
  const editor = document.querySelector('.note-editor');
  const count = () => editor.textContent.split(key).length;
  const before = count();
  window.quilletTyped = new Promise((done, failed) => {
    setTimeout(() => failed(new Error(`no typed ${key} in the editor within ${timeout} ms`)), timeout);
    const watcher = new MutationObserver(() => {
      if (count() <= before) return;
      watcher.disconnect();
      done(performance.timeOrigin + performance.now());
    });
    watcher.observe(editor, { subtree: true, childList: true, characterData: true });
  });
}

// The island expanded with an editor that can be typed into.
const OPEN_EDITOR = 'main.island[data-expanded="true"] .note-editor[contenteditable="true"]';
const RESTING_COLLAPSED = `main.island[data-expanded="false"][data-active="false"] ${EXPAND}`;

// Until a key typed into the open editor shows up in it: the page-side instant.
async function typedInstant(main) {
  await main.waitForSelector(OPEN_EDITOR, { timeout: TIMEOUT_MS });
  const focused = await main.evaluate(() => !!document.activeElement?.closest('.note-editor'));
  if (!focused) await main.focus('.note-editor');
  await main.evaluate(armTyped, { key: 'q', timeout: TIMEOUT_MS });
  await main.keyboard.type('q');
  return main.evaluate(() => window.quilletTyped);
}

// The main page of a started program, and the instants it recorded itself.
async function pageFigures(program, main) {
  await main.waitForFunction(() => document.readyState === 'complete', null, { timeout: TIMEOUT_MS });
  let instants = await main.evaluate(pageInstants);
  for (let waited = 0; instants.command === null && waited < COMMAND_WAIT_MS; waited += 50) {
    await sleep(50);
    instants = await main.evaluate(pageInstants);
  }
  const since = (t) => (t === null ? null : t - program.spawnedAt);
  return {
    page: since(instants.page),
    loaded: since(instants.loaded),
    view: since(instants.view),
    command: since(instants.command),
    commandName: instants.commandName,
  };
}

async function attachMain(program) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT_MS);
  if (!main) throw new Error('no main page');
  return main;
}

// A first start: the island reveals itself, and the person types into it. The notes database
// it leaves is copied to `notes` for a later start.
async function firstStart(notes) {
  const program = await startProgram({ binary });
  try {
    const main = await attachMain(program);
    const typed = await typedInstant(main);
    const figures = await pageFigures(program, main);
    await program.stop({ keepFolder: true });
    // Only the notes: the later start has no browser profile or caches of this one.
    mkdirSync(notes, { recursive: true });
    for (const suffix of ['', '-wal', '-shm']) {
      const file = join(program.dataRoot, NOTES_DATABASE + suffix);
      if (existsSync(file)) copyFileSync(file, join(notes, NOTES_DATABASE + suffix));
    }
    if (!existsSync(join(notes, NOTES_DATABASE))) throw new Error(`the first start left no ${NOTES_DATABASE}`);
    return { ...figures, editor: typed - program.spawnedAt };
  } finally {
    await program.stop();
  }
}

// A later start: the island stays collapsed; it is clicked as soon as it is shown at rest.
async function laterStart(folder) {
  const program = await startProgram({ binary, folder });
  try {
    const main = await attachMain(program);
    const handle = await main.waitForSelector(RESTING_COLLAPSED, { timeout: TIMEOUT_MS });
    // A real pointer click at the button; Playwright's own click would first wait for two
    // animation frames with the same box.
    await handle.scrollIntoViewIfNeeded();
    const box = await handle.boundingBox();
    await main.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const typed = await typedInstant(main);
    return { ...(await pageFigures(program, main)), editor: typed - program.spawnedAt };
  } finally {
    await program.stop();
  }
}

async function oneRun() {
  const folder = mkdtempSync(join(tmpdir(), 'quillet-e2e-'));
  try {
    const first = await firstStart(join(folder, 'local', 'Quillet', 'production'));
    return { first, again: await laterStart(folder) };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const median = (values) => {
  const v = values.filter((x) => x !== null).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const ms = (x) => (x === null ? '-' : `${x.toFixed(0)} ms`);

const KINDS = { first: 'first start (revealed)', again: 'later start (clicked)' };
const line = (r) =>
  `page ${ms(r.page)}, loaded ${ms(r.loaded)}, view ${ms(r.view)}, command ${ms(r.command)}, editor ${ms(r.editor)}` +
  (r.commandName ? ` (${r.commandName})` : '');

console.log(`startup_chromium: ${runs} × 2 cold starts of ${binary}, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const results = [];
for (let i = 0; i < runs; i++) {
  const r = await oneRun();
  results.push(r);
  for (const kind of Object.keys(KINDS)) console.log(`run ${i + 1} ${kind}: ${line(r[kind])}`);
}
for (const [kind, name] of Object.entries(KINDS)) {
  const pick = (key) => median(results.map((r) => r[kind][key]));
  const summary = { page: pick('page'), loaded: pick('loaded'), view: pick('view'), command: pick('command'), editor: pick('editor') };
  console.log(`median, ${name}: ${line(summary)}`);
  console.log(`  the editor accepted input after a median of ${ms(summary.editor)} (goal < 1000 ms)`);
  if (summary.command !== null) {
    console.log(`  first command after a median of ${ms(summary.command)} (goal < 1500 ms)`);
  } else {
    console.log(
      `  the main page called no command within ${COMMAND_WAIT_MS} ms of loading; ready to call one (view) after a median of ${ms(summary.view)} (goal < 1500 ms)`,
    );
  }
}
