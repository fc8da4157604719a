// The island's expand as the X server shows it, beside the motion model's timeline of the same
// run. Run by hand (never a test), on an X display of its own (Xvfb with openbox):
//
//   node bench/island_expand_x11.mjs [runs=7] [path/to/quillet] [path/to/x11_window_watch]
//   (defaults: build/ci/bin/quillet and build/ci/bench/x11_window_watch; QUILLET_TEST_DISPLAY
//   picks the display number)
//
// Each run collapses the island, lets it come to rest, then clicks the collapsed bar with
// xdotool. x11_window_watch reports every change the server makes to the island's window (its
// place and size, and its bounding shape, which the expand changes every frame) with the instant
// it was read; the main page records every "island-layout" frame the model announces. All
// instants are on the system's wall clock, from the instant just before the click:
//   screen    the server's last shape change of the expand (its last frame on the screen)
//   frames    shape changes the server made during the expand
//   gap p50/p95/max  the intervals between them (frame pacing on the screen; 16.7 ms at 60 Hz),
//             and the instant the longest one ended
//   model     the page's receipt of the model's last frame of the transition (motion at rest)
//   mframes   frames the model announced, and their gap p50/p95/max
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, waitForPage, invokeInPage } from '../web/e2e/program.mjs';
import { startDisplay, browserWindows, until } from '../web/e2e/x11-display.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const runs = Number(process.argv[2] || 7);
const binary = resolve(process.argv[3] || resolve(here, '../build/ci/bin/quillet'));
const watcher = resolve(process.argv[4] || resolve(here, '../build/ci/bench/x11_window_watch'));
for (const path of [binary, watcher]) {
  if (!existsSync(path)) {
    console.error(`island expand x11 bench: no ${path} (build it first)`);
    process.exit(1);
  }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (values, q) => {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);
const f = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');

const screen = await startDisplay();
const { x } = screen;
let program;
const rows = [];
try {
  program = await startProgram({ binary, env: { DISPLAY: screen.display } });
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main');
  await main.waitForLoadState('load');
  const layout = async () => (await invokeInPage(main, 'island_layout')).answer;
  await until('the start-up reveal at rest', async () => {
    const l = await layout();
    return l?.geometry?.expanded === true && l.motion?.active === false;
  });
  // The page's own event module records each frame the model announces.
  await main.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]');
    const fw = await import(link.href);
    window.__frames = [];
    await fw.listen('island-layout', (event) => {
      const p = event?.payload ?? event;
      window.__frames.push({ at: performance.timeOrigin + performance.now(), frame: p?.motion?.frame, active: p?.motion?.active, openness: p?.motion?.openness });
    });
  });
  for (let run = 0; run < runs; run++) {
    await main.click('[aria-label="收起便笺"]');
    const rest = await until('collapsed at rest', async () => {
      const l = await layout();
      return l && !l.geometry.expanded && l.motion.active === false ? l : null;
    });
    const island = browserWindows(x).find((w) => w.name === 'Quillet · POC-06');
    const watch = spawn(watcher, [island.id], { env: { ...process.env, DISPLAY: screen.display }, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    watch.stdout.setEncoding('utf8').on('data', (d) => (out += d));
    await until('the watcher', () => out.includes('ready\n'));
    await sleep(300);
    await main.evaluate(() => (window.__frames = []));
    const bar = { x: rest.x + Math.round((rest.geometry.body.x + rest.geometry.body.width / 2) * rest.scale), y: rest.y + Math.round((rest.geometry.body.y + rest.geometry.body.height / 2) * rest.scale) };
    x('xdotool', ['mousemove', String(bar.x), String(bar.y)]);
    await sleep(200);
    const clicked = performance.timeOrigin + performance.now();
    x('xdotool', ['click', '1']);
    await until('expanded at rest', async () => {
      const l = await layout();
      return l?.geometry?.expanded === true && l.motion.active === false;
    });
    await sleep(500);
    watch.stdin.end();
    await new Promise((done) => watch.once('exit', done));
    const shapes = out
      .split('\n')
      .map((line) => line.split(' '))
      .filter((p) => p[1] === 'shape' || p[1] === 'configure')
      .map((p) => ({ at: Number(p[0]) - clicked, kind: p[1] }))
      .filter((e) => e.at >= 0);
    const screenTimes = shapes.filter((e) => e.kind === 'shape').map((e) => e.at);
    const frames = (await main.evaluate(() => window.__frames)).map((e) => ({ ...e, at: e.at - clicked })).filter((e) => e.at >= 0);
    const modelTimes = frames.map((e) => e.at);
    const last = frames.findLast((e) => e.active === false) ?? frames.at(-1);
    const row = {
      screen: screenTimes.at(-1),
      frames: screenTimes.length,
      gaps: gaps(screenTimes),
      model: last?.at,
      mframes: modelTimes.length,
      mgaps: gaps(modelTimes),
      first: screenTimes[0],
      // Where the longest pause on the screen ends.
      pause: screenTimes[1 + gaps(screenTimes).indexOf(Math.max(...gaps(screenTimes)))],
      mfirst: modelTimes[0],
    };
    rows.push(row);
    console.log(
      `run ${run + 1}: screen first ${f(row.first)} last ${f(row.screen)} ms, ${row.frames} frames, gap p50 ${f(quantile(row.gaps, 0.5))} p95 ${f(quantile(row.gaps, 0.95))} max ${f(Math.max(...row.gaps))} ending at ${f(row.pause)} | model first ${f(row.mfirst)} last ${f(row.model)} ms, ${row.mframes} frames, gap p50 ${f(quantile(row.mgaps, 0.5))} p95 ${f(quantile(row.mgaps, 0.95))} max ${f(Math.max(...row.mgaps))}`,
    );
  }
  const med = (key) => quantile(rows.map((r) => r[key]), 0.5);
  const all = (key) => rows.flatMap((r) => r[key]);
  console.log(
    `median of ${rows.length}: click to the last frame on the screen ${f(med('screen'))} ms (first ${f(med('first'))}), ${med('frames')} frames, gap p50 ${f(quantile(all('gaps'), 0.5))} p95 ${f(quantile(all('gaps'), 0.95))} max ${f(Math.max(...all('gaps')))} ms; model's last frame ${f(med('model'))} ms (first ${f(med('mfirst'))}), ${med('mframes')} frames, gap p50 ${f(quantile(all('mgaps'), 0.5))} p95 ${f(quantile(all('mgaps'), 0.95))} ms; refresh ${execFileSync('sh', ['-c', `DISPLAY=${screen.display} xrandr | grep '\\*' | head -1`]).toString().trim()}`,
  );
} catch (error) {
  console.error(`island expand x11 bench: ${error.stack}`);
  if (program) console.error(program.output());
  process.exitCode = 1;
} finally {
  await program?.stop();
  screen.stop();
}
