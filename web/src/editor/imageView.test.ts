import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';

const calls: { command: string; args: Record<string, unknown> }[] = [];
let answer: (command: string) => Promise<unknown> = () => Promise.resolve(new ArrayBuffer(4));
vi.mock('../framework', async (original) => ({
  ...(await original<typeof import('../framework')>()),
  trackedInvoke: (command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    return answer(command);
  },
}));
const { PICTURE_UNREADABLE, PREVIEW_FAILED, showAssetPicture } = await import('./imageView');

const asset = 'b'.repeat(64);
let watchers: ((entries: { isIntersecting: boolean }[]) => void)[] = [];
let resized: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  watchers = [];
  resized = [];
  answer = () => Promise.resolve(new ArrayBuffer(4));
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(report: (entries: { isIntersecting: boolean }[]) => void) {
        watchers.push(report);
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(report: () => void) {
        resized.push(report);
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal('devicePixelRatio', 2.5);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function picture(width: number) {
  const dom = document.createElement('div');
  const img = document.createElement('img');
  dom.append(img);
  let drawn = width;
  img.getBoundingClientRect = () => ({ width: drawn }) as DOMRect;
  const view = showAssetPicture({ dom }, { attrs: { assetId: asset } } as unknown as PMNode);
  const settle = async () => {
    await vi.advanceTimersByTimeAsync(130);
  };
  return {
    dom,
    img,
    view,
    settle,
    visible: (now: boolean) => watchers.forEach((w) => w([{ isIntersecting: now }])),
    resize: async (next: number) => {
      drawn = next;
      resized.forEach((r) => r());
      await settle();
    },
  };
}

const buckets = () => calls.filter((c) => c.command === 'storage_thumbnail').map((c) => c.args.pixelWidth);

describe('image view', () => {
  it('asks for the bucket of its drawn device pixels and never shrinks a shown copy', async () => {
    const image = picture(500);
    expect(buckets()).toEqual([]);
    image.visible(true);
    await image.settle();
    expect(buckets()).toEqual([2048]);
    expect(image.img.getAttribute('src')).toMatch(/^blob:/);
    await image.resize(300);
    expect(buckets()).toEqual([2048]);
    await image.resize(2000);
    expect(buckets()).toEqual([2048, 4096]);
    image.view.destroy?.();
  });

  it('gives its picture up out of view and loads again when back', async () => {
    const image = picture(100);
    image.visible(true);
    await image.settle();
    image.visible(false);
    expect(image.img.hasAttribute('src')).toBe(false);
    image.visible(true);
    await image.settle();
    expect(buckets()).toEqual([1024, 1024]);
    image.view.destroy?.();
  });

  it('marks an unreadable copy and reports a preview that cannot open', async () => {
    answer = (command) => Promise.reject(new Error(command));
    const image = picture(100);
    const messages: string[] = [];
    image.dom.addEventListener('image-preview-message', (e) => messages.push((e as CustomEvent<string>).detail));
    image.visible(true);
    await image.settle();
    expect(image.img.dataset.error).toBe('true');
    expect(image.img.alt).toBe(PICTURE_UNREADABLE);
    expect(image.img.getAttribute('role')).toBe('button');
    image.img.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await image.settle();
    expect(calls.at(-1)).toEqual({ command: 'preview_open', args: { id: asset } });
    expect(messages).toEqual(['', PREVIEW_FAILED]);
    image.view.destroy?.();
  });
});
