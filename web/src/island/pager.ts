// The pager's rules: the archive tray, drag card and panel rectangles, the drag threshold and
// hit test, the working order a drag makes, moving a page by one place, and the labels.
import type { Rect } from './layout';

/** A pointer has to travel this far before a press becomes a drag. */
export const DRAG_THRESHOLD = 5;
const VALID_MARGIN = 10;
const LIST_TOP = 32;
const TRAY_RADIUS = 12;

export interface Point {
  x: number;
  y: number;
}

export const dotLabel = (index: number, count: number) => `第 ${index + 1} 页，共 ${count} 页`;

export function trayRect(body: Rect): Rect {
  const width = Math.min(120, body.width - 48);
  return { x: body.x + (body.width - width) / 2, y: body.y + body.height - 24 - 44, width, height: 44 };
}

export function cardPosition(body: Rect, pointer: Point): Point {
  const tray = trayRect(body);
  return {
    x: Math.max(body.x + 20, Math.min(pointer.x - 64, body.x + body.width - 128 - 20)),
    y: Math.max(body.y + 24, Math.min(pointer.y - 44 - 28, tray.y - 44 - 12)),
  };
}

export function panelRect(body: Rect, mode: 'menu' | 'list'): Rect & { maxHeight: number } {
  const width = mode === 'list' ? Math.max(240, body.width - 60) : Math.min(240, body.width - 60);
  const tray = trayRect(body);
  return {
    x: body.x + (body.width - width) / 2,
    y: mode === 'list' ? body.y + 38 : body.y + Math.max(30, body.height - 326),
    width,
    height: 0,
    maxHeight: mode === 'list' ? tray.y - body.y - 58 : Math.min(296, body.height - 60),
  };
}

/** Whether the point lies inside the tray's rounded rectangle. */
export function overTray(tray: Rect, point: Point): boolean {
  const { x, y, width, height } = tray;
  if (point.x < x || point.x > x + width || point.y < y || point.y > y + height) return false;
  const r = Math.min(TRAY_RADIUS, width / 2, height / 2);
  const cx = Math.max(x + r, Math.min(point.x, x + width - r));
  const cy = Math.max(y + r, Math.min(point.y, y + height - r));
  return (point.x - cx) ** 2 + (point.y - cy) ** 2 <= r * r;
}

export const hasMoved = (start: Point, current: Point) => Math.hypot(current.x - start.x, current.y - start.y) >= DRAG_THRESHOLD;

/** Whether the pointer is inside the container widened by a margin (the list starts lower). */
export function insideArea(container: Rect, point: Point, list: boolean): boolean {
  const top = list ? container.y + LIST_TOP : container.y - VALID_MARGIN;
  return (
    point.x >= container.x - VALID_MARGIN &&
    point.x <= container.x + container.width + VALID_MARGIN &&
    point.y >= top &&
    point.y <= container.y + container.height + VALID_MARGIN
  );
}

/** The working order after the dragged page is put at the target's former position. */
export function placeAt(order: readonly string[], dragged: string, target: string): string[] {
  const to = order.indexOf(target);
  if (dragged === target || to < 0 || !order.includes(dragged)) return [...order];
  const rest = order.filter((id) => id !== dragged);
  rest.splice(to, 0, dragged);
  return rest;
}

/** The order with the page moved one place earlier or later; null when it would leave the list. */
export function moveByOne(order: readonly string[], pageId: string, delta: -1 | 1): string[] | null {
  const from = order.indexOf(pageId);
  const to = from + delta;
  if (from < 0 || to < 0 || to >= order.length) return null;
  const next = [...order];
  [next[from], next[to]] = [next[to]!, next[from]!];
  return next;
}

export const sameOrder = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

/** The focus target of a navigation key among `count` buttons, wrapping around; null for other keys. */
export function panelFocusStep(key: string, shift: boolean, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return (at + 1) % count;
    case 'ArrowUp':
      return (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'Tab':
      return shift ? (at - 1 + count) % count : (at + 1) % count;
    default:
      return null;
  }
}

/** The focus target of a navigation key on the dots strip (no wrapping); null for other keys. */
export function dotFocusStep(key: string, at: number, count: number): number | null {
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'ArrowLeft':
      return Math.max(0, at - 1);
    case 'ArrowRight':
      return Math.min(count - 1, at + 1);
    default:
      return null;
  }
}

/**
 * One drag of a dot or a list row: pressed, then moved once past the threshold; the working
 * order follows the page under the pointer.
 */
export class PagerDrag {
  moved = false;
  overTray = false;
  valid = true;
  order: string[];

  constructor(
    readonly pageId: string,
    readonly pointerId: number,
    readonly start: Point,
    order: readonly string[],
    readonly fromList: boolean,
  ) {
    this.order = [...order];
  }

  /** Follows the pointer; true once the drag has moved (the caller then runs the hit test). */
  move(point: Point): boolean {
    if (!this.moved && !hasMoved(this.start, point)) return false;
    this.moved = true;
    return true;
  }

  /** Takes the hit test's result: the page id under the pointer, if any. */
  hit(tray: Rect, container: Rect, point: Point, under: string | null): void {
    this.overTray = overTray(tray, point);
    this.valid = insideArea(container, point, this.fromList);
    if (this.valid && !this.overTray && under && under !== this.pageId) this.order = placeAt(this.order, this.pageId, under);
  }

  /** What a release does: archive, reorder to the working order, or nothing. */
  outcome(items: readonly string[], dropped: boolean): { kind: 'archive' } | { kind: 'reorder'; ids: string[] } | null {
    if (!dropped || !this.moved) return null;
    if (this.overTray) return { kind: 'archive' };
    if (this.valid && !sameOrder(this.order, items)) return { kind: 'reorder', ids: [...this.order] };
    return null;
  }
}
