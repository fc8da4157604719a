// The open-source notices the program ships, gathered when the web interface is built: the npm
// packages bundled into the pages (from the lock file, with each package's own licence file) and
// the Debian packages the desktop program links (their copyright files). Pages import the list
// from "virtual:notices".
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

const VIRTUAL = 'virtual:notices';
const RESOLVED = '\0' + VIRTUAL;
const WEB = join(import.meta.dirname, '..');
// Some copyright files list every source file; the head holds the licences, the rest stays on disk.
const MAX_TEXT = 60_000;

export interface Notice {
  name: string;
  version: string;
  licence: string;
  source: 'npm' | 'debian';
  text: string;
}

interface LockPackage {
  version?: string;
  license?: string;
  dev?: boolean;
}

function clip(text: string, where: string): string {
  return text.length <= MAX_TEXT ? text : `${text.slice(0, MAX_TEXT)}\n…\n(${where})`;
}

function npmNotices(): Notice[] {
  const lock = JSON.parse(readFileSync(join(WEB, 'package-lock.json'), 'utf8')) as { packages: Record<string, LockPackage> };
  const notices: Notice[] = [];
  for (const [path, entry] of Object.entries(lock.packages)) {
    if (path === '' || entry.dev) continue;
    const folder = join(WEB, path);
    const name = path.replace(/^.*node_modules\//u, '');
    const file = existsSync(folder) ? readdirSync(folder).find((f) => /^licen[cs]e/iu.test(f)) : undefined;
    const text = file ? readFileSync(join(folder, file), 'utf8') : '';
    notices.push({ name, version: entry.version ?? '', licence: entry.license ?? '', source: 'npm', text: clip(text, join(path, file ?? '')) });
  }
  return notices;
}

/** The licence names of a Debian machine-readable copyright file, in first-seen order. */
export function debianLicences(text: string): string {
  const names: string[] = [];
  for (const match of text.matchAll(/^License:[ \t]*(\S[^\n]*)$/gmu)) {
    const name = (match[1] ?? '').trim();
    if (!names.includes(name)) names.push(name);
  }
  return names.join(', ');
}

function debianNotices(): Notice[] {
  const { debian } = JSON.parse(readFileSync(join(import.meta.dirname, 'packages.json'), 'utf8')) as { debian: string[] };
  const notices: Notice[] = [];
  for (const name of debian) {
    const file = `/usr/share/doc/${name}/copyright`;
    if (!existsSync(file)) continue;
    const text = readFileSync(file, 'utf8');
    let version = '';
    try {
      version = execFileSync('dpkg-query', ['-W', '-f', '${Version}', name], { encoding: 'utf8' }).trim();
    } catch {
      // not known to dpkg: the notice is kept without a version
    }
    notices.push({ name, version, licence: debianLicences(text), source: 'debian', text: clip(text, file) });
  }
  return notices;
}

export function notices(): Plugin {
  return {
    name: 'quillet-notices',
    resolveId: (id) => (id === VIRTUAL ? RESOLVED : undefined),
    load(id) {
      if (id !== RESOLVED) return undefined;
      this.addWatchFile(join(WEB, 'package-lock.json'));
      const all = [...npmNotices(), ...debianNotices()].sort((a, b) => a.source.localeCompare(b.source) || a.name.localeCompare(b.name));
      return `export default ${JSON.stringify(all)};`;
    },
  };
}
