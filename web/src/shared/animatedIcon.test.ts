import { afterEach, describe, expect, it, vi } from 'vitest';

let svelte: typeof import('svelte');
let shown: Record<string, unknown> | undefined;
let observed: ((entries: { isIntersecting: boolean }[]) => void) | null = null;
let reduced = false;
let hidden = false;

function environment(): void {
  observed = null;
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
        observed = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: query.includes('reduced-motion') && reduced,
    addEventListener() {},
    removeEventListener() {},
  }));
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
}

async function figure(props: { id: string; active?: boolean }): Promise<HTMLElement> {
  environment();
  svelte = await import('svelte');
  const AnimatedIcon = (await import('./AnimatedIcon.svelte')).default;
  document.body.innerHTML = '<div id="figure"></div>';
  shown = svelte.mount(AnimatedIcon, { target: document.getElementById('figure') as HTMLElement, props: { size: 24, ...props } });
  svelte.flushSync();
  return document.querySelector('[data-figure]') as HTMLElement;
}

const onScreen = (yes: boolean) => {
  observed?.([{ isIntersecting: yes }]);
  svelte.flushSync();
};

afterEach(() => {
  if (shown) void svelte.unmount(shown);
  shown = undefined;
  reduced = false;
  hidden = false;
});

describe('animated figure', { timeout: 15000 }, () => {
  it('moves only while on screen and the document is visible', async () => {
    const slot = await figure({ id: 'parrot' });
    expect(slot.dataset.motion).toBe('none');
    onScreen(true);
    expect(slot.dataset.motion).toBe('frames');
    // One picture a step, side by side: a track ten squares wide.
    expect(slot.querySelectorAll('.picture')).toHaveLength(10);
    expect((slot.firstElementChild as HTMLElement).style.width).toBe('240px');
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
    svelte.flushSync();
    expect(slot.dataset.motion).toBe('none');
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    svelte.flushSync();
    expect(slot.dataset.motion).toBe('frames');
    onScreen(false);
    expect(slot.dataset.motion).toBe('none');
  });

  it('never moves under reduced motion or while inactive, and draws the running cat for an unknown id', async () => {
    reduced = true;
    const still = await figure({ id: 'studio-star' });
    onScreen(true);
    expect(still.dataset.motion).toBe('none');
    void svelte.unmount(shown!);
    reduced = false;
    const idle = await figure({ id: 'no-such-figure', active: false });
    onScreen(true);
    expect(idle.dataset.motion).toBe('none');
    expect(idle.dataset.figure).toBe('cat');
  });
});
