// The arithmetic of the preview card: the desktop as `preview_prepare` describes it, the fit
// and zoom scales, the card's frame for a scale, the window rectangle in physical pixels, the
// pan limits, and the material answer's format.

/** [x, y, width, height]. */
export type Rect = [number, number, number, number];

export interface Display {
  bounds: Rect;
  work: Rect;
}

export interface Preparation {
  width: number;
  height: number;
  dpi: number;
  origin: [number, number];
  dragThreshold: [number, number];
  displays: Display[];
}

export const DEFAULT_PREPARATION: Preparation = {
  width: 1,
  height: 1,
  dpi: 1,
  origin: [0, 0],
  dragThreshold: [4, 4],
  displays: [{ bounds: [0, 0, 1, 1], work: [0, 0, 1, 1] }],
};

export const CAPTION = 24;
export const MARGIN = 12;
export const MIN_WIDTH = 160;
export const MIN_HEIGHT = 80;
export const MAX_SCALE = 8;

export interface Size {
  width: number;
  height: number;
}

/** The picture's box inside a card: the card less its borders and caption. */
export function viewport(frame: Rect): Size {
  return { width: frame[2] - 2, height: frame[3] - 25 };
}

export function grow(rect: Rect, by: number): Rect {
  return [rect[0] - by, rect[1] - by, rect[2] + 2 * by, rect[3] + 2 * by];
}

export function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a[0], b[0]);
  const y = Math.min(a[1], b[1]);
  return [x, y, Math.max(a[0] + a[2], b[0] + b[2]) - x, Math.max(a[1] + a[3], b[1] + b[3]) - y];
}

/** The scale an image opens at: at most 1, and within 80 % of the work area with the card's chrome. */
export function openingScale(image: Size, work: Rect): number {
  return Math.min(1, (work[2] * 0.8 - 2) / image.width, (work[3] * 0.8 - 25) / image.height);
}

/** The "0" key's scale: the image fits the viewport with 16 px around it, at most 1. */
export function fitScale(image: Size, frame: Rect): number {
  const box = viewport(frame);
  return Math.min(1, Math.max(1, box.width - 32) / image.width, Math.max(1, box.height - 32) / image.height);
}

export function minimumScale(image: Size): number {
  return Math.min(0.02, 16 / Math.max(image.width, image.height));
}

export function clampScale(scale: number, image: Size): number {
  return Math.min(MAX_SCALE, Math.max(minimumScale(image), scale));
}

/** The card's size for an image at a scale, within the work area. */
export function cardSize(image: Size, scale: number, work: Rect): Size {
  return {
    width: Math.min(work[2], Math.max(MIN_WIDTH, image.width * scale + 2)),
    height: Math.min(work[3], Math.max(MIN_HEIGHT, image.height * scale + 25)),
  };
}

export function centredIn(size: Size, work: Rect): Rect {
  return [work[0] + (work[2] - size.width) / 2, work[1] + (work[3] - size.height) / 2, size.width, size.height];
}

/** The display whose bounds lie nearest to the frame's centre. */
export function nearestDisplay(frame: Rect, displays: Display[]): Display {
  const cx = frame[0] + frame[2] / 2;
  const cy = frame[1] + frame[3] / 2;
  let best = displays[0] ?? DEFAULT_PREPARATION.displays[0]!;
  let bestDistance = Infinity;
  for (const display of displays) {
    const [x, y, w, h] = display.bounds;
    const dx = Math.max(x - cx, 0, cx - (x + w));
    const dy = Math.max(y - cy, 0, cy - (y + h));
    const distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = display;
    }
  }
  return best;
}

function keepInside(start: number, size: number, low: number, length: number): number {
  return Math.max(low, Math.min(start, low + length - size));
}

/** The frame for a new scale: the size change split by the anchor fractions, inside the nearest work area. */
export function frameForScale(frame: Rect, image: Size, scale: number, anchor: { x: number; y: number }, displays: Display[]): Rect {
  const work = nearestDisplay(frame, displays).work;
  const size = cardSize(image, scale, work);
  const x = frame[0] - (size.width - frame[2]) * anchor.x;
  const y = frame[1] - (size.height - frame[3]) * anchor.y;
  return [keepInside(x, size.width, work[0], work[2]), keepInside(y, size.height, work[1], work[3]), size.width, size.height];
}

/** A moved or resized card stays reachable: across the nearest work area, its caption on screen. */
export function keepReachable(frame: Rect, displays: Display[]): Rect {
  const work = nearestDisplay(frame, displays).work;
  const x = frame[2] >= work[2] ? work[0] : keepInside(frame[0], frame[2], work[0], work[2]);
  const y = Math.max(work[1], Math.min(frame[1], work[1] + work[3] - CAPTION));
  return [x, y, frame[2], frame[3]];
}

/** Half the scaled image's overflow over the viewport, per axis. */
export function clampPan(pan: { x: number; y: number }, image: Size, scale: number, frame: Rect): { x: number; y: number } {
  const box = viewport(frame);
  const limitX = Math.max(0, (image.width * scale - box.width) / 2);
  const limitY = Math.max(0, (image.height * scale - box.height) / 2);
  return { x: Math.max(-limitX, Math.min(limitX, pan.x)), y: Math.max(-limitY, Math.min(limitY, pan.y)) };
}

/** One animation step towards the target, in log space. */
export function stepScale(current: number, target: number, stepMs: number, instant: boolean): number {
  const distance = Math.log(target / current);
  if (instant || Math.abs(distance) < 0.001) return target;
  return current * Math.exp(distance * (1 - Math.exp(-Math.min(32, stepMs) / 40)));
}

/** The window rectangle in physical pixels for a rectangle of the desktop's logical units. */
export function physicalBounds(rect: Rect, prep: Preparation): Rect {
  const { dpi } = prep;
  const x0 = Math.max(0, Math.floor(rect[0] * dpi));
  const y0 = Math.max(0, Math.floor(rect[1] * dpi));
  const x1 = Math.min(Math.round(prep.width * dpi), Math.ceil((rect[0] + rect[2]) * dpi));
  const y1 = Math.min(Math.round(prep.height * dpi), Math.ceil((rect[1] + rect[3]) * dpi));
  return [prep.origin[0] + x0, prep.origin[1] + y0, x1 - x0, y1 - y0];
}

/** The wheel's step in pixels: lines count 16, pages the viewport height, at most 240 either way. */
export function wheelStep(deltaY: number, mode: number, viewportHeight: number): number {
  const unit = mode === 1 ? 16 : mode === 2 ? viewportHeight : 1;
  return Math.max(-240, Math.min(240, deltaY * unit));
}

export const MATERIAL_UNAVAILABLE = '预览材质暂不可用，已使用纯色背景';
export const MATERIAL_INCOMPLETE = '材质像素数据不完整';
export const MATERIAL_CANVAS = '材质画布不可用';

export type MaterialAnswer =
  | { kind: 'none' }
  | { kind: 'unchanged' }
  | { kind: 'unavailable' }
  | { kind: 'frame'; look: 'glass' | 'liquid'; width: number; height: number; pixels: Uint8ClampedArray };

/** The body of `preview_material`. */
export function decodeMaterial(bytes: ArrayBuffer): MaterialAnswer {
  const view = new DataView(bytes);
  if (bytes.byteLength === 0) return { kind: 'none' };
  if (bytes.byteLength === 1) {
    const code = view.getUint8(0);
    if (code === 0) return { kind: 'unchanged' };
    if (code === 1) return { kind: 'unavailable' };
    throw new Error(MATERIAL_INCOMPLETE);
  }
  if (bytes.byteLength < 12) throw new Error(MATERIAL_INCOMPLETE);
  const kind = view.getUint32(0, true);
  const width = view.getUint32(4, true);
  const height = view.getUint32(8, true);
  if ((kind !== 1 && kind !== 2) || bytes.byteLength !== 12 + width * height * 4) throw new Error(MATERIAL_INCOMPLETE);
  return { kind: 'frame', look: kind === 1 ? 'glass' : 'liquid', width, height, pixels: new Uint8ClampedArray(bytes, 12) };
}
