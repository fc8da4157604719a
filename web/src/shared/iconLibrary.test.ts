import { afterEach, describe, expect, it, vi } from 'vitest';
import { json, rejection } from '../framework/fake-bridge';
import type { Icon, LibraryEntry } from '../records';
import { bridge, type Bridge } from '../test-support';
import { drawnFrame } from './figures';
import { dragged, entryInUse, frameShift, importName, isOneEmoji, newEntry, nudged, sheetAnimation } from './iconLibrary';
import { ANIMATED_ICONS, animatedIcon } from './islandIcons';

const sheet = (delays: number[], columns: number): LibraryEntry => ({ ...newEntry('动画'), id: 'e1', assetId: 'a'.repeat(64), columns, delays });

describe('sheet frames', () => {
  it('places frame i of a sheet by its column and row', () => {
    expect(frameShift(3, 3, 4)).toEqual({ x: 0, y: -50 });
    expect(frameShift(2, 3, 4)).toEqual({ x: -(200 / 3), y: 0 });
    expect(frameShift(0, 1, 1)).toEqual({ x: 0, y: 0 });
  });

  it('holds each frame for its delay and ends on the last frame', () => {
    const played = sheetAnimation(sheet([100, 300, 100, 500], 3));
    expect(played?.duration).toBe(1000);
    expect(played?.keyframes.map((frame) => [frame.offset, frame.transform])).toEqual([
      [0, 'translate(0%, 0%)'],
      [0.1, `translate(${-100 / 3}%, 0%)`],
      [0.4, `translate(${-200 / 3}%, 0%)`],
      [0.5, 'translate(0%, -50%)'],
      [1, 'translate(0%, -50%)'],
    ]);
    expect(played?.keyframes.slice(0, 4).every((frame) => frame.easing === 'steps(1, end)')).toBe(true);
    // One frame never plays.
    expect(sheetAnimation(sheet([100], 1))).toBeNull();
  });
});

describe('placing the art', () => {
  it.each([
    ['ArrowRight', false, { x: 0.52, y: -0.2 }],
    ['ArrowUp', true, { x: 0.5, y: -0.3 }],
    ['ArrowDown', false, { x: 0.5, y: -0.18 }],
  ])('moves it with %s (Shift %s)', (key, shift, to) => {
    const at = nudged({ x: 0.5, y: -0.2 }, key, shift);
    expect(at?.x).toBeCloseTo(to.x);
    expect(at?.y).toBeCloseTo(to.y);
  });

  it('keeps it within three quarters of the square and ignores other keys', () => {
    expect(nudged({ x: 0.74, y: 0 }, 'ArrowRight', true)).toEqual({ x: 0.75, y: 0 });
    expect(nudged({ x: 0, y: 0 }, 'Enter', false)).toBeNull();
    // A drag counts in stage widths from where the press found the art.
    expect(dragged({ x: 0.1, y: 0 }, 72, -36, 144)).toEqual({ x: 0.6, y: -0.25 });
    expect(dragged({ x: 0, y: 0 }, -500, 500, 144)).toEqual({ x: -0.75, y: 0.75 });
  });
});

describe('library entries', () => {
  it('is in use by its id, its sheet or its emoji', () => {
    const entry = { ...sheet([100], 1), emoji: null };
    const emoji = { ...newEntry('Emoji'), id: 'e2', emoji: '🐱' };
    expect(entryInUse(entry, { kind: 'library', value: 'e1' })).toBe(true);
    expect(entryInUse(entry, { kind: 'asset', value: 'a'.repeat(64) })).toBe(true);
    expect(entryInUse(emoji, { kind: 'emoji', value: '🐱' })).toBe(true);
    expect(entryInUse(emoji, { kind: 'library', value: 'e1' })).toBe(false);
    // A missing emoji or sheet never matches an icon's value.
    expect(entryInUse(newEntry(), { kind: 'builtin', value: 'note' })).toBe(false);
  });

  it.each([
    ['👍🏽', true],
    ['🇨🇳', true],
    ['1️⃣', true],
    ['👨‍👩‍👧', true],
    ['🐱🐶', false],
    ['a', false],
    ['', false],
    ['猫', false],
  ])('counts %j as one emoji: %s', (text, one) => {
    expect(isOneEmoji(text)).toBe(one);
  });

  it.each([
    ['水獭.gif', '水獭'],
    ['archive.tar.gz', 'archive.tar'],
    ['.png', '我的图标'],
    ['无后缀', '无后缀'],
    [`${'长'.repeat(70)}.png`, '长'.repeat(64)],
  ])('names an import of %j %j', (file, name) => {
    expect(importName(file)).toBe(name);
  });
});

describe('animated catalogue', () => {
  it('holds 26 figures in three groups with the runners and the ink flame drawn here', () => {
    expect(ANIMATED_ICONS).toHaveLength(26);
    expect([...new Set(ANIMATED_ICONS.map((figure) => figure.group))]).toEqual(['手绘小伙伴', '墨迹系列', 'RunCat']);
    for (const [id, steps] of [['cat', 5], ['parrot', 10], ['horse', 5], ['flame', 8]] as const) {
      const figure = animatedIcon(id);
      expect(figure.steps).toHaveLength(steps);
      expect(figure.frames.every((frame) => frame.startsWith('data:image/svg+xml,'))).toBe(true);
      // Every frame is its own picture.
      const drawn = figure.frames.map((_, i) => drawnFrame(id, i));
      expect(new Set(drawn).size).toBe(drawn.length);
    }
    expect(animatedIcon('box-cat').steps).toHaveLength(16);
    expect(ANIMATED_ICONS.filter((figure) => figure.sheet === null).every((figure) => figure.frames.length > Math.max(...figure.steps))).toBe(true);
    expect(animatedIcon('unknown').id).toBe('cat');
  });
});

// Mounting on a fresh module graph is slow on a busy machine.
describe('the island icon renderer', { timeout: 15000 }, () => {
  let native: Bridge;
  let svelte: typeof import('svelte');
  let shown: Record<string, unknown> | undefined;

  afterEach(() => {
    if (shown) void svelte.unmount(shown);
    shown = undefined;
  });

  const settled = { timeout: 4000 };

  // Each case on a fresh page: the bridge's globals last one case.
  async function render(props: { icon: Icon; size?: number; onerror?: (message: string) => void }, answers: Bridge['answers']): Promise<void> {
    native = bridge('/index.html?window=main');
    Object.assign(native.answers, answers);
    vi.resetModules();
    svelte = await import('svelte');
    const IslandIcon = (await import('./IslandIcon.svelte')).default;
    document.body.innerHTML = '<div id="icon"></div>';
    shown = svelte.mount(IslandIcon, { target: document.getElementById('icon') as HTMLElement, props });
    svelte.flushSync();
  }

  it('draws the note and reports when a library entry is deleted in another window', async () => {
    const errors: string[] = [];
    await render({ icon: { kind: 'library', value: 'e9' }, size: 24, onerror: (message: string) => errors.push(message) }, {
      icon_library_get: () => json({ ...newEntry('猫'), id: 'e9', emoji: '🐱' }),
    });
    await vi.waitFor(() => expect(document.querySelector('.emoji')?.textContent).toBe('🐱'), settled);
    native.answers.icon_library_get = () => rejection('图标已不存在');
    await vi.waitFor(() => expect(native.socket().listenerIds('icon-library-changed')).toHaveLength(1), settled);
    native.socket().emit('icon-library-changed', null);
    await vi.waitFor(() => expect(document.querySelector('[data-symbol="note"]')).not.toBeNull(), settled);
    expect(document.querySelector('[data-symbol="note"] svg')?.getAttribute('width')).toBe('21.12');
    expect(errors).toEqual(['图标无法读取，请重新选择。']);
  });

  it('shows the note while an imported picture loads and reports a failed read', async () => {
    const errors: string[] = [];
    await render({ icon: { kind: 'asset', value: 'b'.repeat(64) }, onerror: (message: string) => errors.push(message) }, {
      icon_asset: () => rejection('图标不是已导入的私有素材'),
    });
    expect(document.querySelector('[data-symbol="note"]')).not.toBeNull();
    await vi.waitFor(() => expect(errors).toEqual(['当前图标无法读取，暂时显示默认便笺图标。可以重新导入或恢复默认。']), settled);
  });
});
