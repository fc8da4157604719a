// Typing into the search window of the real program in headless Chromium, over 10,000 corpus
// pages. Run by hand (never a test):
//
//   node bench/search_chromium.mjs [queries=60] [path/to/quillet]
//   (QUILLET_BINARY, QUILLET_BROWSER and QUILLET_BENCH_CORPUS — a folder of notes made by
//   make_corpus.py — are read too; needs python3 otherwise)
//
// The program starts on a new data root; the notes of ../shared/bench/make_corpus.py are saved
// through the main page's own `storage_save` (first line the title, each paragraph a paragraph
// node). The island is expanded and its search button opens the search window, so that the
// island's own hand-off answers the search window's requests (its "prepare" saves the open
// page). Each query is typed as one input event into the query field. Printed:
//   query → shown   from the input event to the end of the first animation frame after the
//                   first page of results for that query is in the list, as the page measures
//                   it; p50, p95 and max (goal: p95 under 50 ms), for single words, planted
//                   words, two words and Chinese words
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, waitForPage, missingPrerequisite, openEditor } from '../web/e2e/program.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const queries = Number(process.argv[2] || 60);
const binary = process.argv[3] || process.env.QUILLET_BINARY || resolve(here, '../build/release/bin/quillet');
const missing = missingPrerequisite(binary);
if (missing) {
  console.error(`search_chromium: ${missing}`);
  process.exit(1);
}

function corpusFolder() {
  const named = process.env.QUILLET_BENCH_CORPUS;
  if (named && existsSync(named)) return named;
  const folder = mkdtempSync(join(tmpdir(), 'quillet-search-corpus-'));
  const made = spawnSync('python3', [resolve(here, '../../shared/bench/make_corpus.py'), folder, '10000'], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`make_corpus.py failed: ${made.stderr}`);
  return folder;
}

function pageOf(file, index) {
  const lines = readFileSync(file, 'utf8').split('\n');
  const title = (lines.shift() ?? '').replace(/^# /, '');
  const paragraphs = [];
  let current = '';
  for (const raw of lines) {
    if (raw === '') {
      if (current) paragraphs.push(current);
      current = '';
      continue;
    }
    if (raw.startsWith('```')) continue;
    const line = raw.replace(/^## /, '').replace(/^- /, '');
    current += (current ? ' ' : '') + line;
  }
  if (current) paragraphs.push(current);
  return {
    pageId: `corpus-${index}`,
    schemaVersion: 1,
    revision: 1,
    title,
    document: { type: 'doc', content: paragraphs.map((text, i) => ({ type: 'paragraph', attrs: { blockId: `b${i}` }, content: [{ type: 'text', text }] })) },
  };
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const line = (name, values) =>
  console.log(`${name.padEnd(14)} n=${values.length} p50=${percentile(values, 50).toFixed(1)} ms p95=${percentile(values, 95).toFixed(1)} ms max=${Math.max(...values).toFixed(1)} ms`);

const folder = corpusFolder();
const files = readdirSync(folder).filter((name) => name.endsWith('.md')).sort();
const program = await startProgram({ binary, timeout: 30000 });
try {
  const main = await openEditor(program, 30000);
  if (!main) throw new Error('no main page');
  const browser = program.browser;
  const started = Date.now();
  for (let at = 0; at < files.length; at += 500) {
    const batch = files.slice(at, at + 500).map((name, i) => pageOf(join(folder, name), at + i));
    const failed = await main.evaluate(async (pages) => {
      const fw = await import(document.querySelector('link[rel="modulepreload"][href*="/assets/invoke-"]').href);
      for (const page of pages) {
        try {
          await fw.invoke('storage_save', { requestId: page.pageId, page });
        } catch (error) {
          return `${page.pageId}: ${fw.errorText(error)}`;
        }
      }
      return null;
    }, batch);
    if (failed) throw new Error(`storage_save ${failed}`);
  }
  console.log(`stored ${files.length} pages in ${((Date.now() - started) / 1000).toFixed(1)} s`);

  await main.click('[aria-label="搜索便笺"]');
  console.log('the search window is open');
  const search = await waitForPage(browser, 'search', 30000);
  await search.waitForSelector('input[aria-label="搜索标题、正文或文件名"]', { timeout: 30000 });
  // A minimized window draws one frame a second: the search window is kept shown at its size.
  const cdp = await search.context().newCDPSession(search);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } });
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { width: 536, height: 416 } });
  await search.bringToFront();

  // One query: the input event, then the first frame after its results are listed.
  const time = (query) =>
    search.evaluate(
      (query) =>
        new Promise((done) => {
          const input = document.querySelector('input[aria-label="搜索标题、正文或文件名"]');
          const list = document.querySelector('.list');
          const start = performance.now();
          // The search starts busy and ends idle; the first frame after that shows the answer.
          let busy = false;
          const check = () => {
            if (list.getAttribute('aria-busy') === 'true') busy = true;
            else if (busy) {
              observer.disconnect();
              requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
            }
          };
          setTimeout(() => done(NaN), 15000);
          const observer = new MutationObserver(check);
          observer.observe(list, { attributes: true, attributeFilter: ['aria-busy'] });
          input.value = query;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }),
      query,
    );
  const groups = {
    'one word': ['summer', 'amber', 'kernel', 'forest', 'memory', 'valley', 'thunder', 'castle', 'garden', 'pattern'],
    planted: ['harbor', 'zq00042', 'zq07777', 'lattice', 'quantum'],
    'two words': ['amber forest', 'summer kernel', 'quantum lattice', 'crimson valley', 'marble cipher'],
    chinese: ['量子计算', '图书馆', '河流', '桥梁', '上海'],
  };
  for (const [name, words] of Object.entries(groups)) {
    const figures = [];
    for (let i = 0; i < queries; i += 1) {
      await time('');
      const took = await time(words[i % words.length]);
      if (Number.isNaN(took)) throw new Error(`no answer to "${words[i % words.length]}" within 15 s`);
      figures.push(took);
    }
    line(name, figures);
  }
} finally {
  await program.stop();
}
