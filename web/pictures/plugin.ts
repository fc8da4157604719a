// The program's own pictures: SVG sources in this folder, rendered to PNG when the web interface
// is built and emitted as hashed assets. Pages import their URLs from "virtual:pictures".
// Animated figures are rendered once per frame, each frame posed by its motion.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Resvg } from '@resvg/resvg-js';
import type { Plugin } from 'vite';

const FOLDER = import.meta.dirname;
const VIRTUAL = 'virtual:pictures';
const RESOLVED = '\0' + VIRTUAL;
const DEV_PREFIX = '/@pictures/';
const FRAME = 128;

/**
 * How a figure moves over one loop: hop height (in units, `hops` times a loop), lean (degrees,
 * once a loop) and squash (a fraction). Frames of a figure must all differ, so frame figures
 * both hop and lean.
 */
export interface Motion {
  hop?: number;
  hops?: number;
  lean?: number;
  squash?: number;
  /** Loop fractions at which the eyes are shut. */
  blink?: [number, number];
}

interface Still {
  name: string;
  width: number;
  height: number;
}

interface Figure {
  name: string;
  motion: Motion;
}

interface Manifest {
  stills: Still[];
  /** Eight separate frames each: "<name>_0" to "<name>_7". */
  frames: Figure[];
  /** One sheet of 48 frames side by side each. */
  sheets: Figure[];
}

export const FRAME_COUNT = 8;
export const SHEET_FRAMES = 48;

const manifest = JSON.parse(readFileSync(join(FOLDER, 'pictures.json'), 'utf8')) as Manifest;
const parts = readFileSync(join(FOLDER, 'parts.svg'), 'utf8').replace(/^[\s\S]*?<defs>|<\/defs>[\s\S]*$/g, '');

function source(name: string): string {
  return readFileSync(join(FOLDER, `${name}.svg`), 'utf8');
}

// The inner markup of a 128-unit source, with the shared parts put into its definitions.
function body(svg: string): string {
  const inner = svg.replace(/^[\s\S]*?<svg[^>]*>|<\/svg>\s*$/g, '');
  return `<defs>${parts}</defs>${inner}`;
}

/** The transform and eye state of a figure at loop fraction t (0 ≤ t < 1). */
export function pose(motion: Motion, t: number): { transform: string; shut: boolean } {
  const turn = 2 * Math.PI * t;
  const hops = motion.hops ?? 1;
  const lift = (motion.hop ?? 0) * (1 - Math.cos(turn * hops)) * 0.5;
  const lean = (motion.lean ?? 0) * Math.sin(turn);
  const stretch = 1 + (motion.squash ?? 0) * -Math.cos(turn * hops);
  const [from, to] = motion.blink ?? [2, 2];
  const r = (n: number) => Number(n.toFixed(3));
  return {
    transform: `translate(64 ${r(122 - lift)}) rotate(${r(lean)}) scale(${r(1 / stretch)} ${r(stretch)}) translate(-64 -122)`,
    shut: t >= from && t < to,
  };
}

// Style sheets apply to the whole picture, so each frame names its eyes apart.
const shutEyes = (x: number) => `<style>.eyes-${x}{opacity:0}.shut-${x}{opacity:1}</style>`;

function posed(svg: string, motion: Motion, t: number, x = 0): string {
  const { transform, shut } = pose(motion, t);
  // Each frame gets its own ids, so that a sheet's frames never share a mask.
  const unique = body(svg)
    .replace(/\bid="([\w-]+)"/g, `id="$1-${x}"`)
    .replace(/url\(#([\w-]+)\)/g, `url(#$1-${x})`)
    .replace(/href="#([\w-]+)"/g, `href="#$1-${x}"`)
    .replace(/class="(eyes|shut)"/g, `class="$1-${x}"`);
  return `<g transform="translate(${x * FRAME} 0)"><svg width="${FRAME}" height="${FRAME}" viewBox="0 0 128 128" overflow="hidden">${
    shut ? shutEyes(x) : ''
  }<g transform="${transform}">${unique}</g></svg></g>`;
}

function render(svg: string, width: number): Buffer {
  return new Resvg(svg, { fitTo: { mode: 'width', value: width }, font: { loadSystemFonts: false } }).render().asPng();
}

const wrap = (width: number, height: number, inner: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">${inner}</svg>`;

/** Every picture by its stem, rendered. */
export function renderPictures(): Map<string, Buffer> {
  const out = new Map<string, Buffer>();
  for (const still of manifest.stills) {
    const svg = source(still.name).replace(/<svg([^>]*)>/, '<svg$1><defs>' + parts + '</defs>');
    out.set(still.name, render(svg, still.width));
  }
  for (const figure of manifest.frames) {
    const svg = source(figure.name);
    const seen = new Set<string>();
    for (let i = 0; i < FRAME_COUNT; i++) {
      const png = render(wrap(FRAME, FRAME, posed(svg, figure.motion, i / FRAME_COUNT)), FRAME);
      // Equal files would be stored once, and the figure would lose a frame name.
      const key = png.toString('base64');
      if (seen.has(key)) throw new Error(`${figure.name}: frame ${i} repeats an earlier frame; its motion needs both hop and lean`);
      seen.add(key);
      out.set(`${figure.name}_${i}`, png);
    }
  }
  for (const figure of manifest.sheets) {
    const svg = source(figure.name);
    let frames = '';
    for (let i = 0; i < SHEET_FRAMES; i++) frames += posed(svg, figure.motion, i / SHEET_FRAMES, i);
    out.set(figure.name, render(wrap(FRAME * SHEET_FRAMES, FRAME, frames), FRAME * SHEET_FRAMES));
  }
  return out;
}

/** The stems of every picture, without rendering them. */
export function pictureNames(): string[] {
  return [
    ...manifest.stills.map((still) => still.name),
    ...manifest.frames.flatMap((figure) => Array.from({ length: FRAME_COUNT }, (_, i) => `${figure.name}_${i}`)),
    ...manifest.sheets.map((figure) => figure.name),
  ];
}

const MARK = 'quillet-mark';

export function pictures(): Plugin {
  let building = false;
  let rendered: Map<string, Buffer> | undefined;
  const references = new Map<string, string>();

  return {
    name: 'quillet-pictures',
    configResolved(config) {
      building = config.command === 'build';
    },
    // Every picture goes into the build, whether a page module names it yet or not.
    buildStart() {
      if (!building) return;
      rendered ??= renderPictures();
      references.clear();
      for (const [name, png] of rendered) {
        references.set(name, this.emitFile({ type: 'asset', name: `${name}.png`, source: png }));
      }
    },
    resolveId(id) {
      return id === VIRTUAL ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      const urls: Record<string, string> = {};
      if (building) {
        for (const [name, reference] of references) urls[name] = `__QUILLET_PICTURE_${reference}__`;
      } else {
        for (const name of pictureNames()) urls[name] = `${DEV_PREFIX}${name}.png`;
      }
      return `export default ${JSON.stringify(urls)};`;
    },
    renderChunk(code) {
      if (!code.includes('__QUILLET_PICTURE_')) return null;
      return code.replace(/__QUILLET_PICTURE_([\w$-]+?)__/g, (_, reference: string) => `/${this.getFileName(reference)}`);
    },
    transformIndexHtml: {
      order: 'post',
      handler(_, context) {
        let href = `${DEV_PREFIX}${MARK}.png`;
        if (building) {
          const mark = Object.values(context.bundle ?? {}).find(
            (output) => output.type === 'asset' && output.names.includes(`${MARK}.png`),
          );
          if (!mark) throw new Error(`the build holds no ${MARK} picture for the page icon`);
          href = `/${mark.fileName}`;
        }
        return [{ tag: 'link', attrs: { rel: 'icon', type: 'image/png', href }, injectTo: 'head' }];
      },
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const name = request.url?.startsWith(DEV_PREFIX) ? request.url.slice(DEV_PREFIX.length).replace(/\.png$/, '') : '';
        if (!name) return next();
        rendered ??= renderPictures();
        const png = rendered.get(name);
        if (!png) return next();
        response.setHeader('Content-Type', 'image/png');
        response.end(png);
      });
    },
  };
}
