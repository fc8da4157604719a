import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DragEnding, keptInside, poseAt, type EndingParts } from './pagerMotion';
import { edgeScrollDelta, FrameLoop } from './edgeScroll';

interface Played {
  who: string;
  keyframes: Keyframe[];
  duration: number;
  at: number;
}
let played: Played[];

// An element whose animations end after their duration on the fake clock.
function animated(who: string): HTMLElement {
  return {
    animate: (keyframes: Keyframe[], options: KeyframeAnimationOptions) => {
      const duration = options.duration as number;
      played.push({ who, keyframes, duration, at: Date.now() });
      let done!: () => void;
      let fail!: (error: unknown) => void;
      const finished = new Promise<void>((resolve, reject) => ((done = resolve), (fail = reject)));
      const timer = setTimeout(done, duration);
      return {
        finished,
        cancel: () => (clearTimeout(timer), fail(new Error('cancelled'))),
        finish: () => (clearTimeout(timer), done()),
      };
    },
  } as unknown as HTMLElement;
}

const parts = (archive: Promise<boolean> | null): EndingParts => ({
  card: animated('card'),
  tray: animated('tray'),
  cardAt: { x: 100, y: 200 },
  trayCentre: { x: 200, y: 400 },
  home: () => ({ x: 64, y: 22 }),
  archive,
});
const summary = () => played.map(({ who, duration, keyframes }) => [who, duration, keyframes.at(-1)]);

beforeEach(() => {
  vi.useFakeTimers();
  played = [];
});
afterEach(() => vi.useRealTimers());

describe('the end of a pager drag', () => {
  it.each([
    ['a drop elsewhere flies home', null, [['card', 210, { transform: 'translate(-100px, -200px) scale(0.08)', opacity: 0 }]]],
    ['an archive flies to the tray', Promise.resolve(true), [['card', 210, { transform: 'translate(36px, 178px) scale(0.24)', opacity: 0.6 }]]],
    [
      'a failed archive flies on home',
      Promise.resolve(false),
      [
        ['card', 210, { transform: 'translate(36px, 178px) scale(0.24)', opacity: 0.6 }],
        ['card', 180, { transform: 'translate(-100px, -200px) scale(0.08)', opacity: 0 }],
      ],
    ],
  ] as const)('%s, then the tray fades out', async (_, archive, flights) => {
    const ending = new DragEnding(() => false);
    const done = ending.run(parts(archive));
    await vi.advanceTimersByTimeAsync(1000);
    expect(await done).toBe(true);
    expect(summary()).toEqual([...flights, ['tray', 100, { opacity: 0 }]]);
    // Each step starts where the one before it ended.
    if (flights.length === 2) expect(played[1]?.keyframes[0]).toEqual(flights[0][2]);
  });

  it('changes only opacities, over 60 ms each, under reduced motion', async () => {
    const done = new DragEnding(() => true).run(parts(Promise.resolve(false)));
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(summary()).toEqual([
      ['card', 60, { opacity: 0.6 }],
      ['card', 60, { opacity: 0 }],
      ['tray', 60, { opacity: 0 }],
    ]);
  });

  it('waits for the archive, stops where it is when a new drag interrupts, and completes at once on request', async () => {
    let settle!: (ok: boolean) => void;
    const ending = new DragEnding(() => false);
    const done = ending.run(parts(new Promise<boolean>((resolve) => (settle = resolve))));
    await vi.advanceTimersByTimeAsync(500);
    expect(played.map((p) => p.who)).toEqual(['card']);
    ending.interrupt();
    settle(false);
    expect(await done).toBe(false);
    expect(played.map((p) => p.who)).toEqual(['card']);

    played = [];
    const began = Date.now();
    const quick = new DragEnding(() => false);
    const finishing = quick.run(parts(null));
    await vi.advanceTimersByTimeAsync(0);
    quick.complete();
    await vi.advanceTimersByTimeAsync(0);
    expect(played.map((p) => [p.who, p.at - began])).toEqual([
      ['card', 0],
      ['tray', 0],
    ]);
    await vi.advanceTimersByTimeAsync(100);
    expect(await finishing).toBe(true);
  });

  it('aims at a dot or row kept 12 px inside its container', () => {
    const strip = { x: 10, y: 0, width: 100, height: 24 };
    expect(keptInside({ x: 300, y: 12 }, strip)).toEqual({ x: 98, y: 12 });
    expect(keptInside({ x: -5, y: 12 }, strip)).toEqual({ x: 22, y: 12 });
    expect(poseAt({ x: 0, y: 0 }, { x: 64, y: 22 }, 1, 1)).toEqual({ x: 0, y: 0, scale: 1, opacity: 1 });
  });
});

describe('edge scrolling', () => {
  it.each([
    [5, -4.8],
    [24, -4.8],
    [25, 0],
    [175, 0],
    [176, 4.8],
  ])('a pointer at %i of 0–200 with a 24 px zone scrolls %d in 16 ms at 0.3 px/ms', (at, delta) => {
    expect(edgeScrollDelta(at, 0, 200, 24, 0.3, 16)).toBeCloseTo(delta);
  });

  it('gives the first frame 16 ms and later ones their real time, at most 32 ms, until the step answers false', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const times: number[] = [];
    const loop = new FrameLoop((ms) => (times.push(ms), times.length < 3));
    loop.start();
    loop.start();
    expect(frames).toHaveLength(1);
    for (const now of [1000, 1010, 1100]) frames.shift()?.(now);
    expect([times, loop.running, frames.length]).toEqual([[16, 10, 32], false, 0]);
    vi.unstubAllGlobals();
  });
});
