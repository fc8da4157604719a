// The pager's movements: where the drag card flies at the end of a drag and how, the fade of the
// archive tray after it, the reorder movement of dots and rows, and the edge scrolling of a
// drag. Under reduced motion only opacities change, and faster.
import type { Rect } from './layout';
import type { Point } from './pager';

export const REORDER_MS = 170;
const FLY_MS = 210;
const FLY_BACK_MS = 180;
const TRAY_FADE_MS = 100;
const REDUCED_MS = 60;
const FLY_EASING = 'cubic-bezier(.22,1,.36,1)';
/** The drag card's size. */
const CARD = { width: 128, height: 44 };
/** How far inside its container a dot's or row's centre is kept as the card's target. */
const TARGET_INSET = 12;
/** Edge scrolling of a drag: the zone at each end, and the speed. */
export const DRAG_SCROLL_ZONE = 24;
export const DRAG_SCROLL_PX_PER_MS = 0.3;
/** The list scrolls up only from this far below its top (the heading sits above it). */
export const LIST_SCROLL_TOP = 32;

export const rectCentre = (rect: Rect): Point => ({ x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 });

/** A point kept `TARGET_INSET` px inside the container. */
export function keptInside(point: Point, container: Rect): Point {
  const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));
  return {
    x: clamp(point.x, container.x + TARGET_INSET, container.x + container.width - TARGET_INSET),
    y: clamp(point.y, container.y + TARGET_INSET, container.y + container.height - TARGET_INSET),
  };
}

/** Where the card is drawn: moved by (x, y) from its place, scaled about its centre. */
interface CardPose {
  x: number;
  y: number;
  scale: number;
  opacity: number;
}
const AT_REST: CardPose = { x: 0, y: 0, scale: 1, opacity: 1 };

const frame = (pose: CardPose, reduced: boolean): Keyframe =>
  reduced ? { opacity: pose.opacity } : { transform: `translate(${pose.x}px, ${pose.y}px) scale(${pose.scale})`, opacity: pose.opacity };

/** The pose that puts the centre of the card at its top-left `card` onto `target`. */
export function poseAt(card: Point, target: Point, scale: number, opacity: number): CardPose {
  return { x: target.x - (card.x + CARD.width / 2), y: target.y - (card.y + CARD.height / 2), scale, opacity };
}

export interface EndingParts {
  card: HTMLElement;
  tray: HTMLElement;
  /** The card's top-left where the drag left it. */
  cardAt: Point;
  trayCentre: Point;
  /** The centre of the dragged dot or row, read when the card flies back to it. */
  home: () => Point;
  /** The archive's outcome when the card was dropped on the tray. */
  archive: Promise<boolean> | null;
}

/**
 * The end of a drag: the card flies to the tray (archiving) or home, flies home too when the
 * archive failed, then the tray fades out. `interrupt` stops it where it is (a new drag),
 * `complete` finishes the running animation at once (reduced motion was switched on).
 */
export class DragEnding {
  private readonly running = new Set<Animation>();
  private stopped = false;

  constructor(private readonly reduced: () => boolean) {}

  /** Answers false when interrupted. */
  async run(parts: EndingParts): Promise<boolean> {
    const { card, tray, cardAt } = parts;
    let pose = AT_REST;
    const fly = async (to: CardPose, ms: number) => {
      const from = pose;
      pose = to;
      return this.play(card, [frame(from, this.reduced()), frame(to, this.reduced())], this.reduced() ? REDUCED_MS : ms);
    };
    const home = () => poseAt(cardAt, parts.home(), 0.08, 0);
    if (parts.archive) {
      const [, archived] = await Promise.all([fly(poseAt(cardAt, parts.trayCentre, 0.24, 0.6), FLY_MS), parts.archive.catch(() => false)]);
      if (this.stopped) return false;
      if (!archived) await fly(home(), FLY_BACK_MS);
    } else {
      await fly(home(), FLY_MS);
    }
    if (this.stopped) return false;
    await this.play(tray, [{ opacity: 1 }, { opacity: 0 }], this.reduced() ? REDUCED_MS : TRAY_FADE_MS);
    return !this.stopped;
  }

  interrupt(): void {
    this.stopped = true;
    for (const animation of this.running) animation.cancel();
    this.running.clear();
  }

  complete(): void {
    for (const animation of this.running) animation.finish();
  }

  private async play(element: HTMLElement, keyframes: Keyframe[], duration: number): Promise<void> {
    if (this.stopped) return;
    if (typeof element.animate !== 'function') return;
    const animation = element.animate(keyframes, { duration, easing: FLY_EASING, fill: 'forwards' });
    this.running.add(animation);
    await animation.finished.catch(() => {});
    this.running.delete(animation);
  }
}
