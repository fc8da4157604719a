import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import InfoTip from './InfoTip.svelte';

let host: HTMLElement;
let tipComponent: ReturnType<typeof mount>;
let button: HTMLButtonElement;
let tip: HTMLElement;

// The web view has popovers; the test document only records whether one is shown.
beforeEach(() => {
  vi.useFakeTimers();
  HTMLElement.prototype.showPopover = function (this: HTMLElement) {
    this.dataset.shown = '';
  };
  HTMLElement.prototype.hidePopover = function (this: HTMLElement) {
    delete this.dataset.shown;
  };
  host = document.createElement('div');
  document.body.append(host);
  tipComponent = mount(InfoTip, {
    target: host,
    props: { label: '说明', children: createRawSnippet(() => ({ render: () => '<span>跟随系统主题</span>' })) },
  });
  flushSync();
  button = host.querySelector('button')!;
  tip = host.querySelector('[role="tooltip"]')!;
});

afterEach(() => {
  void unmount(tipComponent);
  host.remove();
  vi.useRealTimers();
});

const shown = () => tip.dataset.shown !== undefined;

function fire(target: EventTarget, type: string, init: EventInit = {}): void {
  target.dispatchEvent(new Event(type, init));
  flushSync();
}

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  button.dispatchEvent(event);
  flushSync();
  return event;
}

function wait(ms: number): void {
  vi.advanceTimersByTime(ms);
  flushSync();
}

describe('InfoTip', () => {
  it('is a labelled help button described by its tip', () => {
    expect(button.className).toContain('icon-button');
    expect(button.hasAttribute('data-settings-help')).toBe(true);
    expect(button.getAttribute('aria-label')).toBe('说明');
    expect(button.getAttribute('aria-describedby')).toBe(tip.id);
    expect(tip.getAttribute('popover')).toBe('manual');
    expect(tip.textContent).toBe('跟随系统主题');
    expect(button.querySelector('svg')?.getAttribute('data-icon')).toBe('info');
    expect(button.querySelector('svg')?.getAttribute('width')).toBe('15');
  });

  it('stays open while the pointer moves from the button onto the tip, and hides 100 ms after leaving both', () => {
    fire(button, 'pointerenter');
    expect(shown()).toBe(true);
    fire(button, 'pointerleave');
    wait(60);
    fire(tip, 'pointerenter');
    wait(200);
    expect(shown()).toBe(true);
    fire(tip, 'pointerleave');
    wait(99);
    expect(shown()).toBe(true);
    wait(1);
    expect(shown()).toBe(false);
  });

  it('after Esc stays hidden under the pointer until the pointer enters again or the button is clicked', () => {
    fire(button, 'pointerenter');
    const esc = press('Escape');
    expect(esc.defaultPrevented).toBe(true);
    expect(shown()).toBe(false);
    wait(500);
    expect(shown()).toBe(false);
    fire(button, 'pointerleave');
    fire(button, 'pointerenter');
    expect(shown()).toBe(true);
    press('Escape');
    button.click();
    flushSync();
    expect(shown()).toBe(true);
  });

  it('shows on focus until blur, and ignores Esc that belongs to an input-method composition', () => {
    fire(button, 'focus');
    expect(shown()).toBe(true);
    const composing = press('Escape', { isComposing: true });
    expect(composing.defaultPrevented).toBe(false);
    expect(shown()).toBe(true);
    fire(window, 'compositionend');
    expect(press('Escape').defaultPrevented).toBe(false); // within 50 ms of the composition's end
    expect(shown()).toBe(true);
    fire(button, 'blur');
    expect(shown()).toBe(false);
  });

  it('opens below its button, or above it near the bottom of the window, kept 12 px inside', () => {
    vi.spyOn(tip, 'offsetWidth', 'get').mockReturnValue(200);
    vi.spyOn(tip, 'offsetHeight', 'get').mockReturnValue(60);
    const place = (left: number, top: number) => {
      vi.spyOn(button, 'getBoundingClientRect').mockReturnValue(new DOMRect(left, top, 22, 22));
      fire(button, 'pointerenter');
      const at = [tip.style.left, tip.style.top];
      fire(button, 'pointerleave');
      wait(100);
      return at;
    };
    expect([innerWidth, innerHeight]).toEqual([1024, 768]);
    expect(place(100, 100)).toEqual(['100px', '130px']);
    expect(place(100, 700)).toEqual(['100px', '632px']);
    expect(place(2, 10)).toEqual(['12px', '40px']);
    expect(place(1000, 100)).toEqual(['812px', '130px']);
  });

  it('on a scroll follows its focused button, and is dismissed without focus or once the button scrolled away', () => {
    vi.spyOn(tip, 'offsetWidth', 'get').mockReturnValue(200);
    vi.spyOn(tip, 'offsetHeight', 'get').mockReturnValue(60);
    const at = vi.spyOn(button, 'getBoundingClientRect').mockReturnValue(new DOMRect(100, 100, 22, 22));
    fire(button, 'focus');
    at.mockReturnValue(new DOMRect(100, 300, 22, 22));
    fire(document, 'scroll');
    expect([shown(), tip.style.top]).toEqual([true, '330px']);
    at.mockReturnValue(new DOMRect(100, -40, 22, 22));
    fire(window, 'resize');
    expect(shown()).toBe(false);
    fire(button, 'blur');
    at.mockReturnValue(new DOMRect(100, 100, 22, 22));
    fire(button, 'pointerenter');
    expect(shown()).toBe(true);
    fire(document, 'scroll');
    expect(shown()).toBe(false);
  });
});
