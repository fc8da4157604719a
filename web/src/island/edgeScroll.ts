// Scrolling a container while a drag rests near one of its ends: the distance of one frame, and
// a loop that runs a step once per animation frame with the frame's time.

const FIRST_FRAME_MS = 16;
const MAX_FRAME_MS = 32;

/**
 * How far to scroll for a pointer at `at` along a container spanning `start` to `end`: toward the
 * start within `zone` of it, toward the end within `zone` of that, else 0.
 */
export function edgeScrollDelta(at: number, start: number, end: number, zone: number, pxPerMs: number, ms: number): number {
  if (at <= start + zone) return -pxPerMs * ms;
  if (at >= end - zone) return pxPerMs * ms;
  return 0;
}

/** Runs `step` once per animation frame with the frame's time in ms until it answers false. */
export class FrameLoop {
  private frame: number | null = null;
  private last: number | null = null;

  constructor(private readonly step: (ms: number) => boolean) {}

  get running(): boolean {
    return this.frame !== null;
  }

  /** Starts the loop unless it runs; its clock starts again with the first frame. */
  start(): void {
    if (this.frame !== null) return;
    this.last = null;
    this.frame = requestAnimationFrame((now) => this.tick(now));
  }

  stop(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }

  private tick(now: number): void {
    const ms = this.last === null ? FIRST_FRAME_MS : Math.min(MAX_FRAME_MS, Math.max(0, now - this.last));
    this.last = now;
    this.frame = null;
    if (this.step(ms)) this.frame = requestAnimationFrame((next) => this.tick(next));
  }
}

/** Scrolls an element by a delta; answers whether its scroll position changed. */
export function scrollBy(element: HTMLElement, axis: 'x' | 'y', delta: number): boolean {
  if (delta === 0) return false;
  const key = axis === 'x' ? 'scrollLeft' : 'scrollTop';
  const before = element[key];
  element[key] = before + delta;
  return element[key] !== before;
}
