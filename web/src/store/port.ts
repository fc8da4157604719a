// The page store's way to the native storage: saving a page in the stored form that storage
// accepts (colours as hexadecimal, images by asset id only, pictures of this origin imported
// first), saving the preferences, and reading the page index and single pages.
import { trackedInvoke } from '../framework';
import type { JsonNode } from '../editor/identity';
import type { Page, SaveReceipt, Settings, StorePort } from './pages';

export const ONLY_LOCAL_IMAGES = 'Only local images may be saved';
export const IMAGE_UNAVAILABLE = 'Image unavailable';

export interface PageSummary {
  pageId: string;
  title: string;
  summary: string;
}

export interface StorageIndex {
  pages: PageSummary[];
  settings: Settings;
  warning: string | null;
}

type Call = <T>(command: string, args?: Record<string, unknown> | ArrayBuffer) => Promise<T>;

/** Paints one pixel with a CSS colour: its [r, g, b, a], or null when the colour is refused. */
export type Painter = (colour: string) => [number, number, number, number] | null;

let canvasContext: CanvasRenderingContext2D | null | undefined;

export const canvasPainter: Painter = (colour) => {
  if (canvasContext === undefined) {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    canvasContext = canvas.getContext('2d', { willReadFrequently: true });
  }
  const context = canvasContext;
  if (!context) return null;
  // fillStyle keeps its old value for a text that is no colour: try two sentinels.
  context.fillStyle = '#000000';
  context.fillStyle = colour;
  const first = context.fillStyle;
  context.fillStyle = '#ffffff';
  context.fillStyle = colour;
  if (context.fillStyle !== first) return null;
  context.clearRect(0, 0, 1, 1);
  context.fillRect(0, 0, 1, 1);
  const [r = 0, g = 0, b = 0, a = 0] = context.getImageData(0, 0, 1, 1).data;
  return [r, g, b, a];
};

const HEX_COLOUR = /^#(?:[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** A text colour in the stored form "#rrggbb" or "#rrggbbaa", or null when it is to go. */
export function normaliseColour(colour: unknown, paint: Painter = canvasPainter): string | null {
  if (typeof colour !== 'string' || colour === '') return null;
  if (HEX_COLOUR.test(colour)) return colour;
  const lower = colour.toLowerCase();
  if (lower.includes('var(') || lower.includes('currentcolor')) return null;
  const pixel = paint(colour);
  if (!pixel) return null;
  const [r, g, b, a] = pixel;
  const hex = (n: number) => n.toString(16).padStart(2, '0');
  return `#${hex(r)}${hex(g)}${hex(b)}${a === 255 ? '' : hex(a)}`;
}

// Colours of one node's marks to the stored form; marks whose colour goes are removed.
function normaliseMarks(node: JsonNode, paint: Painter): void {
  if (!node.marks) return;
  node.marks = node.marks.filter((mark) => {
    if (mark.type !== 'textStyle') return true;
    const colour = normaliseColour(mark.attrs?.color, paint);
    if (colour === null) return false;
    mark.attrs = { ...mark.attrs, color: colour };
    return true;
  });
  if (node.marks.length === 0) delete node.marks;
}

function walk(node: JsonNode, visit: (node: JsonNode) => void): void {
  visit(node);
  node.content?.forEach((child) => walk(child, visit));
}

/**
 * The document as the store takes it: the editor gives every image a `src` attribute, null for a
 * stored picture; the store knows images by asset id only, so a null source is left out. A source
 * that is set stays, for the store to refuse or the save to import.
 */
export function storedDocument(document: JsonNode): JsonNode {
  const copy = structuredClone(document);
  walk(copy, (node) => {
    if (node.type === 'image' && node.attrs && 'src' in node.attrs && node.attrs.src === null) {
      const { src: _source, ...attrs } = node.attrs;
      node.attrs = attrs;
    }
  });
  return copy;
}

/** A page's document as read from storage: colours normalised, images without a source. */
export function readForm(page: Page, paint: Painter = canvasPainter): Page {
  const copy = structuredClone(page);
  walk(copy.document, (node) => {
    normaliseMarks(node, paint);
    if (node.type === 'image') node.attrs = { ...node.attrs, src: null };
  });
  return copy;
}

export interface SaveFormOptions {
  importPicture: (src: string) => Promise<string>;
  paint?: Painter;
}

/** The page in the form storage validates: hexadecimal colours, images by asset id, no src. */
export async function savedForm(page: Page, { importPicture, paint = canvasPainter }: SaveFormOptions): Promise<Page> {
  const copy = structuredClone(page);
  const images: JsonNode[] = [];
  walk(copy.document, (node) => {
    normaliseMarks(node, paint);
    if (node.type === 'image') images.push(node);
  });
  for (const image of images) {
    const attrs = { ...image.attrs };
    if (typeof attrs.assetId !== 'string' || attrs.assetId === '') attrs.assetId = await importPicture(typeof attrs.src === 'string' ? attrs.src : '');
    delete attrs.src;
    image.attrs = attrs;
  }
  return copy;
}

/**
 * Imports the picture behind an image source of this page's origin, once per source text for
 * the page's life; a failed import is forgotten so that the next save tries again.
 */
export function pictureImporter(call: Call, base: () => string = () => location.href) {
  const imports = new Map<string, Promise<string>>();
  return (src: string): Promise<string> => {
    let pending = imports.get(src);
    if (!pending) {
      pending = importOnce(call, src, base());
      imports.set(src, pending);
      pending.catch(() => imports.delete(src));
    }
    return pending;
  };
}

async function importOnce(call: Call, src: string, base: string): Promise<string> {
  let url: URL;
  try {
    url = new URL(src, base);
  } catch {
    throw new Error(ONLY_LOCAL_IMAGES);
  }
  // A blob address of this page reports the page's origin.
  if (src === '' || url.origin !== new URL(base).origin) throw new Error(ONLY_LOCAL_IMAGES);
  let bytes: ArrayBuffer;
  try {
    const response = await fetch(url, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(response.statusText);
    bytes = await response.arrayBuffer();
  } catch {
    throw new Error(IMAGE_UNAVAILABLE);
  }
  return call<string>('storage_import', bytes);
}

export interface CommandPort extends StorePort {
  readPageIndex(): Promise<StorageIndex>;
  readPage(pageId: string): Promise<Page>;
  /** The page in the form a save sends (for commands that store a page themselves). */
  savedForm?(page: Page): Promise<Page>;
}

/** The store's commands over the page's tracked calls. */
export function commandPort(call: Call = trackedInvoke, paint: Painter = canvasPainter): CommandPort {
  const importPicture = pictureImporter(call);
  return {
    async save(requestId: string, page: Page): Promise<SaveReceipt> {
      const stored = await savedForm(page, { importPicture, paint });
      return call<SaveReceipt>('storage_save', { requestId, page: stored });
    },
    settings: (settings: Settings) => call('storage_settings', { settings }),
    readPageIndex: () => call<StorageIndex>('storage_index'),
    readPage: async (pageId: string) => readForm(await call<Page>('storage_page', { id: pageId }), paint),
    savedForm: (page: Page) => savedForm(page, { importPicture, paint }),
  };
}
