import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bytes, json, type Call } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import {
  MATERIAL_INCOMPLETE,
  cardSize,
  centredIn,
  clampScale,
  decodeMaterial,
  frameForScale,
  keepReachable,
  openingScale,
  physicalBounds,
  stepScale,
  type Display,
  type Preparation,
} from './geometry';
import type { PreviewPage } from './page.svelte';

const work: [number, number, number, number] = [0, 0, 1920, 1040];
const display: Display = { bounds: [0, 0, 1920, 1080], work };
const prep: Preparation = { width: 1920, height: 1080, dpi: 1.5, origin: [-100, 0], dragThreshold: [4, 4], displays: [display] };

describe('card geometry', () => {
  it('opens a small image at its size in a centred card, and a large one fitted', () => {
    const small = { width: 400, height: 300 };
    expect(openingScale(small, work)).toBe(1);
    expect(centredIn(cardSize(small, 1, work), work)).toEqual([759, 357.5, 402, 325]);
    expect(openingScale({ width: 6000, height: 4000 }, work)).toBeCloseTo(0.20175, 6);
  });

  it('keeps the scale between its limits', () => {
    const image = { width: 4000, height: 100 };
    expect(clampScale(100, image)).toBe(8);
    expect(clampScale(0, image)).toBe(0.004);
    expect(clampScale(0, { width: 100, height: 50 })).toBe(0.02);
  });

  it('grows the frame by the anchor and keeps it in the work area and its caption reachable', () => {
    const image = { width: 400, height: 300 };
    expect(frameForScale([100, 100, 402, 325], image, 2, { x: 0, y: 1 }, [display])).toEqual([100, 0, 802, 625]);
    expect(keepReachable([1900, 1100, 402, 325], [display])).toEqual([1518, 1016, 402, 325]);
  });

  it('steps in log space and stops within a thousandth', () => {
    const next = stepScale(1, 2, 16, false);
    expect(next).toBeCloseTo(Math.exp(Math.log(2) * (1 - Math.exp(-16 / 40))), 12);
    expect(stepScale(1, 1.0005, 16, false)).toBe(1.0005);
    expect(stepScale(1, 4, 16, true)).toBe(4);
  });

  it('asks for whole physical pixels within the desktop', () => {
    expect(physicalBounds([-10, 10.2, 100.1, 50], prep)).toEqual([-100, 15, 136, 76]);
    expect(physicalBounds([1900, 0, 100, 10], prep)).toEqual([2750, 0, 30, 15]);
  });
});

describe('material answers', () => {
  const body = (...numbers: number[]) => {
    const out = new Uint8Array(12 + (numbers[3] ?? 0));
    const view = new DataView(out.buffer);
    view.setUint32(0, numbers[0]!, true);
    view.setUint32(4, numbers[1]!, true);
    view.setUint32(8, numbers[2]!, true);
    return out.buffer;
  };
  it('reads the four forms and refuses a frame of the wrong length or kind', () => {
    expect(decodeMaterial(new ArrayBuffer(0)).kind).toBe('none');
    expect(decodeMaterial(new Uint8Array([0]).buffer).kind).toBe('unchanged');
    expect(decodeMaterial(new Uint8Array([1]).buffer).kind).toBe('unavailable');
    const frame = decodeMaterial(body(2, 2, 1, 8));
    expect(frame).toMatchObject({ kind: 'frame', look: 'liquid', width: 2, height: 1 });
    for (const bad of [body(1, 2, 1, 7), body(3, 1, 1, 4), new Uint8Array(5).buffer]) {
      expect(() => decodeMaterial(bad)).toThrow(MATERIAL_INCOMPLETE);
    }
  });
});

describe('the page', () => {
  let native: Bridge;
  let page: PreviewPage;

  beforeEach(async () => {
    vi.useFakeTimers();
    native = bridge('/index.html?window=preview&preview=1&section=appearance');
    native.answers.preview_current = () => json({ token: 7, width: 400, height: 300 });
    native.answers.preview_prepare = () => json({ ...prep, dpi: 1, origin: [0, 0] });
    native.answers.preview_region = (call: Call) => json((call.body as { bounds: number[] }).bounds);
    native.answers.preview_asset = () => bytes(new Uint8Array([1, 2, 3]));
    native.answers.preview_material = () => bytes(new Uint8Array([]));
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:picture', revokeObjectURL: () => {} }));
    vi.resetModules();
    const module = await import('./page.svelte');
    page = new module.PreviewPage();
    const running = page.start();
    await vi.advanceTimersByTimeAsync(100);
    await running;
  });

  afterEach(() => {
    page.stop();
    vi.useRealTimers();
  });

  it('loads the open image and covers its card with the shadow margin', () => {
    expect(page.frame).toEqual([759, 357.5, 402, 325]);
    const region = native.calls.find((c) => c.command === 'preview_region')?.body;
    expect(region).toEqual({ token: 7, bounds: [747, 345, 426, 350] });
    expect(native.calls.find((c) => c.command === 'preview_asset')?.body).toEqual({ token: 7 });
    expect(page.picture).toBe('blob:picture');
    expect(page.cardLeft).toBe(12);
  });

  it('zooms from the current scale when the wheel reverses', async () => {
    const box = new DOMRect(0, 0, 400, 300);
    const wheel = (deltaY: number) => page.wheel(new WheelEvent('wheel', { deltaY, clientX: 200, clientY: 150 }), box);
    wheel(-100);
    expect(page.target).toBeCloseTo(Math.exp(0.15), 9);
    // Halfway through the animation the direction reverses.
    page.scale = 1.05;
    wheel(100);
    expect(page.target).toBeCloseTo(1.05 * Math.exp(-0.15), 9);
    await vi.advanceTimersByTimeAsync(2000);
    expect(page.scale).toBeCloseTo(page.target, 9);
  });
});
