// Starts the real desktop program for end-to-end tests and benchmarks: a fresh temporary
// home and local application data folder, headless Chromium with a loopback debugging port,
// Playwright attached over the DevTools protocol. `stop()` always ends the program, every
// browser process it started and the temporary folder, whatever state the run is in.
//
// `env` adds variables (QUILLET_TEST_RUN_ID runs the automation profile in a build that allows
// it); `automation: true`
// runs the automation profile under a test-run id of its own with its control socket as
// `program.control`.
//
// QUILLET_BINARY   the program (default: build/release/bin/quillet of this tree)
// QUILLET_BROWSER  the browser the program starts (default: /usr/bin/chromium)
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { constants, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));

export const defaultBinary = () => process.env.QUILLET_BINARY || resolve(here, '../../build/release/bin/quillet');
export const defaultBrowser = () => process.env.QUILLET_BROWSER || '/usr/bin/chromium';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function freePort() {
  return new Promise((done, failed) => {
    const server = createServer();
    server.on('error', failed);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Fields of /proc/<pid>/stat after the command name: [state, ppid, pgrp, ..., starttime at 19].
function statOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

function livingProcesses() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = statOf(name);
    // A zombie has ended; only its parent's wait is missing.
    if (stat && stat[0] !== 'Z') out.push({ pid: Number(name), ppid: Number(stat[1]), pgrp: Number(stat[2]), start: stat[19] });
  }
  return out;
}

function cmdlineOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  } catch {
    return [];
  }
}

// Every living process below `root` (not `root` itself).
function descendantsOf(root, all = livingProcesses()) {
  const found = [];
  const parents = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) {
      if (parents.has(p.ppid) && !parents.has(p.pid)) {
        parents.add(p.pid);
        found.push(p);
        grew = true;
      }
    }
  }
  return found;
}

/**
 * Starts the program; resolves once its browser's debugging endpoint answers (or rejects with
 * the program's output when it does not). `attach()` connects Playwright.
 */
export async function startProgram({
  binary = defaultBinary(),
  browser = defaultBrowser(),
  args = [],
  timeout = 20000,
  folder: reused,
  env: extra = {},
  automation = false,
} = {}) {
  // A run may start on the folder of an earlier run (stopped with `keepFolder`) to see its data.
  const folder = reused ?? mkdtempSync(join(tmpdir(), 'quillet-e2e-'));
  const local = join(folder, 'local');
  const port = await freePort();
  const env = {
    PATH: process.env.PATH || '/usr/bin:/bin',
    HOME: folder,
    LOCALAPPDATA: local,
    XDG_CONFIG_HOME: join(folder, 'config'),
    XDG_DATA_HOME: join(folder, 'data'),
    XDG_CACHE_HOME: join(folder, 'cache'),
    QUILLET_BROWSER: browser,
    QUILLET_DEVTOOLS_PORT: String(port),
  };
  if (process.env.XDG_RUNTIME_DIR) env.XDG_RUNTIME_DIR = process.env.XDG_RUNTIME_DIR;
  if (process.env.LANG) env.LANG = process.env.LANG;
  if (automation) {
    env.QUILLET_TEST_RUN_ID = `e2e-${process.pid}-${port}`;
    env.QUILLET_AUTOMATION_CONTROL = '3';
  }
  Object.assign(env, extra);
  const runId = env.QUILLET_TEST_RUN_ID;

  const spawnedAt = performance.timeOrigin + performance.now();
  const stdio = ['ignore', 'pipe', 'pipe'];
  if (automation) stdio.push('pipe');
  const child = spawn(resolve(binary), args, { env, cwd: folder, stdio });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  let status = null;
  const exited = new Promise((done) => {
    child.on('exit', (code, signal) => {
      status = code ?? 128 + (constants.signals[signal] ?? 0);
      done(status);
    });
    child.on('error', (error) => {
      stderr += String(error);
      status = -1;
      done(status);
    });
  });
  // Browser processes seen below the program, so that their end can be checked after it is gone.
  const seen = new Map();
  const remember = () => {
    if (status !== null || !child.pid) return;
    for (const p of descendantsOf(child.pid)) seen.set(p.pid, p);
  };

  const program = {
    folder,
    local,
    dataRoot: runId ? join(local, 'Quillet', 'automation', runId) : join(local, 'Quillet', 'production'),
    control: automation ? controlChannel(child.stdio[3]) : null,
    env,
    port,
    spawnedAt,
    pid: child.pid,
    browser: null,
    get status() {
      return status;
    },
    output: () => `--- stdout\n${stdout}--- stderr\n${stderr}`,

    /** The program's exit status, or null when it is still running after `ms`. */
    async wait(ms) {
      if (status !== null) return status;
      return Promise.race([exited, sleep(ms).then(() => null)]);
    },

    /** Snapshot of the program's descendants (the browser and its helpers). */
    remember,

    /** Browser processes of this run still alive: seen below the program, or in its profile. */
    leftovers() {
      remember();
      const all = livingProcesses();
      const byPid = new Map(all.map((p) => [p.pid, p]));
      const left = [];
      for (const p of seen.values()) {
        const now = byPid.get(p.pid);
        if (now && now.start === p.start && !(status === null && p.pid === child.pid)) left.push(now);
      }
      for (const p of all) {
        if (left.some((l) => l.pid === p.pid) || p.pid === process.pid) continue;
        if (cmdlineOf(p.pid).some((a) => a.includes(folder))) left.push(p);
      }
      return left.map((p) => ({ pid: p.pid, cmd: cmdlineOf(p.pid).slice(0, 2).join(' ') }));
    },

    async attach() {
      program.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout });
      return program.browser;
    },

    /** Ends everything this run started; safe to call more than once. */
    async stop({ keepFolder = false } = {}) {
      remember();
      program.control?.close();
      if (program.browser) {
        // Attached, not launched: this only detaches.
        await program.browser.close().catch(() => {});
        program.browser = null;
      }
      if (status === null) {
        child.kill('SIGTERM');
        if ((await program.wait(10000)) === null) {
          child.kill('SIGKILL');
          await program.wait(5000);
        }
      }
      for (const p of program.leftovers()) {
        try {
          process.kill(p.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      if (!keepFolder) rmSync(folder, { recursive: true, force: true });
    },
  };

  // The debugging endpoint answers once the browser is up.
  const deadline = Date.now() + timeout;
  for (;;) {
    if (status !== null) {
      const text = program.output();
      await program.stop();
      throw new Error(`the program ended with status ${status} before its browser answered\n${text}`);
    }
    const up = await fetch(`http://127.0.0.1:${port}/json/version`)
      .then((r) => r.ok)
      .catch(() => false);
    if (up) break;
    if (Date.now() > deadline) {
      const text = program.output();
      await program.stop();
      throw new Error(`no debugging endpoint on port ${port} within ${timeout} ms\n${text}`);
    }
    await sleep(25);
  }
  remember();
  return program;
}

/**
 * The automation control socket: `request(op, fields)` resolves with the answer's result or
 * rejects with its error (copy, target, press and state; see automation/control.hpp).
 */
function controlChannel(socket) {
  let next = 1;
  let buffered = '';
  const waiting = new Map();
  socket.setEncoding('utf8');
  socket.on('data', (chunk) => {
    buffered += chunk;
    for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
      const answer = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      const pending = waiting.get(answer.id);
      waiting.delete(answer.id);
      if (answer.error !== undefined) pending?.failed(new Error(`control ${pending.op}: ${answer.error}`));
      else pending?.done(answer.result);
    }
  });
  const gone = () => {
    for (const pending of waiting.values()) pending.failed(new Error(`control ${pending.op}: the program closed its control socket`));
    waiting.clear();
  };
  socket.on('close', gone);
  socket.on('error', gone);
  return {
    request(op, fields = {}) {
      const id = next++;
      return new Promise((done, failed) => {
        waiting.set(id, { op, done, failed });
        socket.write(JSON.stringify({ id, op, ...fields }) + '\n');
      });
    },
    close: () => socket.destroy(),
  };
}

/** Why the end-to-end run cannot happen here, or null when it can. */
export function missingPrerequisite(binary = defaultBinary(), browser = defaultBrowser()) {
  if (!existsSync(binary)) return `no program at ${binary}`;
  if (!existsSync(browser)) return `no browser at ${browser}`;
  return null;
}

/** The application page of a window (the `window` parameter of its URL), or null. */
export function pageOf(browser, label) {
  for (const context of browser.contexts()) {
    for (const page of context.pages()) {
      let url;
      try {
        url = new URL(page.url());
      } catch {
        continue;
      }
      if (url.protocol === 'http:' && url.hostname === '127.0.0.1' && url.searchParams.get('window') === label) return page;
    }
  }
  return null;
}

export async function waitForPage(browser, label, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const page = pageOf(browser, label);
    if (page) return page;
    if (Date.now() > deadline) return null;
    await sleep(25);
  }
}

/** Waits until no page of the window is left. */
export async function waitForNoPage(browser, label, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (pageOf(browser, label)) {
    if (Date.now() > deadline) return false;
    await sleep(25);
  }
  return true;
}

/**
 * One command call through a page's own command module (the one it preloads): resolves with
 * {answer} or, when the call is refused, {error: its text}.
 */
export function invokeInPage(page, command, args = {}) {
  return page.evaluate(
    async ({ command, args }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
      if (!link) return { error: 'the page does not preload the command-call module' };
      const fw = await import(link.href);
      try {
        return { answer: (await fw.invoke(command, args)) ?? null };
      } catch (error) {
        return { error: fw.errorText(error) };
      }
    },
    { command, args },
  );
}

/**
 * The main window of a started program, 720 × 860, with the island expanded the way a person
 * does it (a click on the collapsed island) and its editor shown; null when there is no main page.
 * A fresh data root reveals the island by itself soon after start, so the click may find the
 * island already opening.
 */
export async function openEditor(program, timeout = 20000) {
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', timeout);
  if (!main) return null;
  await main.setViewportSize({ width: 720, height: 860 });
  const deadline = Date.now() + timeout;
  while (!(await main.$('main.island[data-expanded="true"] .note-editor'))) {
    if (Date.now() > deadline) throw new Error('the island did not open its editor');
    const expand = await main.$('main.island[data-expanded="false"] [aria-label="展开便笺"]');
    if (expand) await expand.click({ timeout: 2000 }).catch(() => {});
    await sleep(100);
  }
  return main;
}
