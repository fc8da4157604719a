// Writes the release's NOTICES.txt: the licence of every npm package bundled into the pages (from
// the lock file, with the package's own licence file) and the copyright file of every library the
// Windows programs link, as web/notices/packages.json lists them.
//   node notices.mjs <web folder> <version> <output>
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const web = resolve(process.argv[2]);
const [version, output] = process.argv.slice(3);
const RULE = '='.repeat(78);
const sections = [];

function add(title, text) {
  sections.push(`${RULE}\n${title}\n${RULE}\n${text.trimEnd()}\n`);
}

const lock = JSON.parse(readFileSync(join(web, 'package-lock.json'), 'utf8'));
for (const [path, entry] of Object.entries(lock.packages)) {
  if (path === '' || entry.dev) continue;
  const folder = join(web, path);
  const name = path.replace(/^.*node_modules\//u, '');
  const file = existsSync(folder) ? readdirSync(folder).find((f) => /^licen[cs]e/iu.test(f)) : undefined;
  const text = file ? readFileSync(join(folder, file), 'utf8') : `Licence: ${entry.license ?? 'not stated'}`;
  add(`${name} ${entry.version ?? ''} (npm, in the pages)`, text);
}

const { windows } = JSON.parse(readFileSync(join(web, 'notices', 'packages.json'), 'utf8'));
for (const name of windows) {
  const file = `/usr/share/doc/${name}/copyright`;
  if (!existsSync(file)) throw new Error(`${file} is missing: its package is not installed`);
  let packageVersion = '';
  try {
    packageVersion = execFileSync('dpkg-query', ['-W', '-f', '${Version}', name], { encoding: 'utf8' }).trim();
  } catch {
    // not known to dpkg: the notice is kept without a version
  }
  add(`${name} ${packageVersion} (Debian, linked into the programs)`, readFileSync(file, 'utf8'));
}

const head = `Quillet ${version}\r\nNotices of the software it carries, each with its licence.\r\n\r\n`;
// Notepad and the like read CRLF line ends.
writeFileSync(output, head + sections.join('\n').replace(/\r?\n/gu, '\r\n'));
