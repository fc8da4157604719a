import { describe, expect, it } from 'vitest';
import { PagerDrag, moveByOne, overTray, panelFocusStep, trayRect } from './pager';

const body = { x: 0, y: 0, width: 400, height: 300 };
const strip = { x: 20, y: 260, width: 300, height: 24 };
const ids = ['a', 'b', 'c'];

describe('pager drag', () => {
  it('does nothing until the pointer travels 5 pixels', () => {
    const drag = new PagerDrag('a', 1, { x: 30, y: 270 }, ids, false);
    expect(drag.move({ x: 34, y: 270 })).toBe(false);
    expect(drag.outcome(ids, true)).toBeNull();
    expect(drag.move({ x: 36, y: 270 })).toBe(true);
    expect(drag.moved).toBe(true);
  });

  it('puts the dragged page at the place of the page under the pointer and reorders on release', () => {
    const drag = new PagerDrag('a', 1, { x: 30, y: 270 }, ids, false);
    drag.move({ x: 90, y: 270 });
    drag.hit(trayRect(body), strip, { x: 90, y: 270 }, 'c');
    expect(drag.outcome(ids, true)).toEqual({ kind: 'reorder', ids: ['b', 'c', 'a'] });
    expect(drag.outcome(ids, false)).toBeNull();
  });

  it('sends nothing when dropped at its own place or outside the valid area', () => {
    const home = new PagerDrag('b', 1, { x: 60, y: 270 }, ids, false);
    home.move({ x: 70, y: 270 });
    home.hit(trayRect(body), strip, { x: 70, y: 270 }, 'b');
    expect(home.outcome(ids, true)).toBeNull();
    const away = new PagerDrag('a', 1, { x: 30, y: 270 }, ids, false);
    away.move({ x: 90, y: 150 });
    away.hit(trayRect(body), strip, { x: 90, y: 150 }, 'c');
    expect([away.valid, away.outcome(ids, true)]).toEqual([false, null]);
  });

  it('archives when released over the tray, whose rounded corners are not part of it', () => {
    const tray = trayRect(body);
    expect(tray).toEqual({ x: 140, y: 232, width: 120, height: 44 });
    expect(overTray(tray, { x: 141, y: 233 })).toBe(false);
    expect(overTray(tray, { x: 200, y: 254 })).toBe(true);
    const drag = new PagerDrag('a', 1, { x: 30, y: 270 }, ids, false);
    drag.move({ x: 200, y: 254 });
    drag.hit(tray, { ...strip, y: 200, height: 90 }, { x: 200, y: 254 }, 'b');
    expect(drag.outcome(ids, true)).toEqual({ kind: 'archive' });
    expect(drag.order).toEqual(ids);
  });
});

describe('pager keys', () => {
  it('moves a page by one place, never out of the list', () => {
    expect(moveByOne(ids, 'a', -1)).toBeNull();
    expect(moveByOne(ids, 'c', 1)).toBeNull();
    expect(moveByOne(ids, 'a', 1)).toEqual(['b', 'a', 'c']);
  });

  it.each([
    ['ArrowDown', false, 2, 0],
    ['ArrowUp', false, 0, 2],
    ['Tab', true, 0, 2],
    ['End', false, 0, 2],
    ['Enter', false, 0, null],
  ])('%s (shift %s) from %i goes to %s in the panel', (key, shift, at, expected) => {
    expect(panelFocusStep(key, shift, at, 3)).toBe(expected);
  });
});
