import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playEntrance } from './motion';

// A reduced-motion preference the test can change.
function fakeMotionPreference(reduced: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: reduced,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    set(value: boolean) {
      query.matches = value;
      for (const listener of listeners) listener();
    },
    listeners,
  };
}

interface Played {
  keyframes: Keyframe[];
  options: KeyframeAnimationOptions;
  cancelled: boolean;
  finish: () => void;
}

let element: HTMLElement;
let played: Played[];

beforeEach(() => {
  element = document.createElement('div');
  document.body.append(element);
  played = [];
  element.animate = ((keyframes: Keyframe[], options: KeyframeAnimationOptions) => {
    const record: Played = { keyframes, options, cancelled: false, finish: () => {} };
    played.push(record);
    return {
      cancel: () => (record.cancelled = true),
      finished: new Promise(() => {}),
      addEventListener: (_: string, listener: () => void) => (record.finish = listener),
    } as unknown as Animation;
  });
  delete document.documentElement.dataset.animations;
});

afterEach(() => element.remove());

describe('playEntrance', () => {
  it('plays on creation and on a new key only, from where the running entrance is', () => {
    fakeMotionPreference(false);
    const entrance = playEntrance(element, 'a');
    expect(played).toHaveLength(1);
    expect(played[0]).toMatchObject({
      keyframes: [
        { opacity: 0.72, transform: 'translateY(5px)' },
        { opacity: 1, transform: 'none' },
      ],
      options: { duration: 190, easing: 'cubic-bezier(.22,1,.36,1)' },
    });
    entrance.update('a');
    expect(played).toHaveLength(1);
    element.style.opacity = '0.85';
    element.style.transform = 'translateY(2px)';
    entrance.update('b');
    expect(played).toHaveLength(2);
    expect(played[0]?.cancelled).toBe(true);
    expect(played[1]?.keyframes[0]).toEqual({ opacity: '0.85', transform: 'translateY(2px)' });
    entrance.destroy();
    expect(played[1]?.cancelled).toBe(true);
  });

  it('never animates while the document has animations off', () => {
    fakeMotionPreference(false);
    document.documentElement.dataset.animations = 'false';
    const entrance = playEntrance(element, 1, 'scale(0.98)');
    entrance.update(2);
    expect(played).toEqual([]);
  });

  it('under reduced motion fades briefly without moving, and a change to it cancels the entrance', () => {
    const preference = fakeMotionPreference(true);
    const entrance = playEntrance(element, 'x', 'scale(0.98)');
    expect(played[0]).toMatchObject({ keyframes: [{ opacity: 0.72, transform: 'none' }, {}], options: { duration: 60 } });
    preference.set(false);
    expect(played[0]?.cancelled).toBe(false);
    played[0]?.finish();
    entrance.update('y');
    expect(played[1]).toMatchObject({ keyframes: [{ opacity: 0.72, transform: 'scale(0.98)' }, {}], options: { duration: 190 } });
    preference.set(true);
    expect(played[1]?.cancelled).toBe(true);
    entrance.destroy();
    expect(preference.listeners.size).toBe(0);
  });
});
