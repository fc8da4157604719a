import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bytes, json, rejection, type Call } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import type { ClipboardPanel, HistoryEntry } from './panel.svelte';

let native: Bridge;
let clipboard: typeof import('./panel.svelte');
let panel: ClipboardPanel;
let stored: HistoryEntry[];

const entry = (id: number, text = `entry ${id}`): HistoryEntry => ({
  id,
  text,
  kind: 'text',
  files: [],
  available: true,
  dimensions: null,
  copiedAt: 1,
  usedAt: null,
  order: id,
});
const bodies = (command: string) => native.calls.filter((call) => call.command === command).map((call) => call.body);
const settle = () => vi.advanceTimersByTimeAsync(0);
const key = (key: string, init: KeyboardEventInit = {}) => new KeyboardEvent('keydown', { key, cancelable: true, ...init });

beforeEach(async () => {
  vi.useFakeTimers();
  native = bridge('/index.html?window=clipboard&section=appearance');
  stored = Array.from({ length: 12 }, (_, i) => entry(100 - i));
  native.answers.clipboard_ready = () => json(null);
  native.answers.clipboard_show = () => json(null);
  native.answers.clipboard_close = () => json(null);
  native.answers.clipboard_material = () => json('glass');
  native.answers.clipboard_use = () => json({ warning: null });
  native.answers.clipboard_list = (call: Call) => {
    const { query } = call.body as { query: string };
    return json({ entries: stored.filter((e) => e.text.includes(query)), limit: 500, count: stored.length });
  };
  vi.resetModules();
  clipboard = await import('./panel.svelte');
  panel = new clipboard.ClipboardPanel();
  await panel.start();
});

afterEach(() => {
  panel.stop();
  vi.useRealTimers();
});

async function shown(session: number, advance = 0): Promise<void> {
  native.socket().emit('clipboard-show', { session, advance });
  await vi.advanceTimersByTimeAsync(10);
}

describe('sessions', () => {
  it('lists the history, takes the material, shows the window and selects the newest entry', async () => {
    await shown(3);
    expect(bodies('clipboard_list')).toEqual([{ session: 3, query: '', count: 5000 }]);
    expect(bodies('clipboard_show')).toEqual([{ session: 3, advance: 0, animate: false }]);
    expect(panel.material).toBe('glass');
    expect(panel.visible).toBe(true);
    expect(panel.selection).toEqual({ ids: [100], focus: 100, anchor: 100 });
  });

  it('moves down once per advance, also for advances that came before the list', async () => {
    native.socket().emit('clipboard-advance', { session: 4, advance: 2 });
    await settle();
    native.socket().emit('clipboard-show', { session: 4, advance: 1 });
    native.socket().emit('clipboard-advance', { session: 4, advance: 3 });
    await vi.advanceTimersByTimeAsync(10);
    expect(panel.selection.focus).toBe(97);
    native.socket().emit('clipboard-advance', { session: 3, advance: 9 });
    await settle();
    expect(panel.selection.focus).toBe(97);
  });

  it('drops the old list when a hidden session is followed by a new one', async () => {
    await shown(1);
    native.socket().emit('clipboard-hide', { session: 1, advance: 0 });
    await settle();
    expect(panel.opened).toBe(false);
    stored = [entry(7, 'fresh')];
    await shown(2);
    expect(panel.entries.map((e) => e.id)).toEqual([7]);
  });

  it('hides again when the window cannot be shown', async () => {
    native.answers.clipboard_show = () => rejection('剪贴板会话已关闭');
    await shown(5);
    expect(panel.opened).toBe(false);
  });
});

describe('search and use', () => {
  beforeEach(() => shown(1));

  it('reads the list 65 ms after the last keystroke and refuses a use until it arrives', async () => {
    panel.setQuery('entry 9');
    await vi.advanceTimersByTimeAsync(40);
    panel.setQuery('entry 95');
    panel.keydown(key('Enter'), true);
    await vi.advanceTimersByTimeAsync(64);
    expect(bodies('clipboard_list')).toHaveLength(1);
    expect(bodies('clipboard_use')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bodies('clipboard_list').at(-1)).toEqual({ session: 1, query: 'entry 95', count: 5000 });
    expect(panel.entries.map((e) => e.id)).toEqual([95]);
    panel.keydown(key('Enter', { shiftKey: true }), true);
    await settle();
    expect(bodies('clipboard_use')).toEqual([{ session: 1, ids: [95], mode: 'plain' }]);
  });

  it('pastes the tenth entry with Ctrl+0 and nothing when the list is shorter', async () => {
    expect(panel.keydown(key('0', { code: 'Digit0', ctrlKey: true }), true)).toBe(true);
    await settle();
    expect(bodies('clipboard_use')).toEqual([{ session: 1, ids: [91], mode: 'paste' }]);
    stored = stored.slice(0, 3);
    panel.setQuery('entry');
    await vi.advanceTimersByTimeAsync(65);
    panel.keydown(key('0', { code: 'Numpad0', ctrlKey: true }), true);
    await settle();
    expect(bodies('clipboard_use')).toHaveLength(1);
  });

  it('selects ranges in list order and copies them', async () => {
    panel.keydown(key('ArrowDown', { shiftKey: true }), true);
    panel.keydown(key('ArrowDown', { shiftKey: true }), true);
    panel.click(5, true, false);
    expect(panel.selection).toEqual({ ids: [100, 99, 98, 95], focus: 95, anchor: 95 });
    panel.click(3, false, true);
    expect(panel.selection.ids).toEqual([97, 96, 95]);
    panel.keydown(key('c', { ctrlKey: true }), true);
    await settle();
    expect(bodies('clipboard_use')).toEqual([{ session: 1, ids: [97, 96, 95], mode: 'copy' }]);
  });

  it('Escape empties the query first, then closes the window', async () => {
    panel.setQuery('entry 9');
    await vi.advanceTimersByTimeAsync(65);
    panel.keydown(key('Escape'), true);
    expect(panel.query).toBe('');
    expect(panel.opened).toBe(true);
    await vi.advanceTimersByTimeAsync(65);
    panel.keydown(key('Escape'), true);
    await settle();
    expect(panel.opened).toBe(false);
    expect(bodies('clipboard_close')).toEqual([{ session: 1 }]);
  });

  it('shows a use warning and tells when a reread lost the selection', async () => {
    native.answers.clipboard_use = () => json({ warning: '部分内容未能粘贴' });
    await panel.use('paste');
    expect(panel.error).toBe('部分内容未能粘贴');
    stored = [entry(1)];
    native.socket().emit('clipboard-history-state', {});
    await settle();
    expect(panel.error).toBe(clipboard.SELECTION_GONE);
  });
});

describe('rows', () => {
  it('draws the rows in view with four more each side and the focused row', () => {
    expect(clipboard.visibleRows(0, 340, 5000, 0)).toEqual(Array.from({ length: 14 }, (_, i) => i));
    const far = clipboard.visibleRows(3400, 340, 5000, 2);
    expect(far[0]).toBe(2);
    expect(far.slice(1, 3)).toEqual([96, 97]);
    expect(far.at(-1)).toBe(113);
    expect(clipboard.visibleRows(0, 340, 3, -1)).toEqual([0, 1, 2]);
  });

  it('names entries without text and numbers the first ten', () => {
    expect(clipboard.rowText({ ...entry(1, ''), kind: 'image', dimensions: [640, 480] })).toBe('截图 · 640 × 480');
    expect(clipboard.rowText({ ...entry(1, ''), kind: 'rich' })).toBe('富文本');
    expect([0, 8, 9, 10].map(clipboard.quickNumber)).toEqual(['1', '9', '0', null]);
  });
});

describe('detail pane', () => {
  const picture = (id: number): HistoryEntry => ({ ...entry(id, ''), kind: 'image', dimensions: [640, 480] });
  let urls: string[];
  let released: string[];

  beforeEach(async () => {
    stored = [entry(3, 'first'), picture(2), entry(1, 'third')];
    native.answers.clipboard_layout = (call: Call) => json((call.body as { expanded: boolean }).expanded ? 'left' : 'right');
    native.answers.clipboard_detail = (call: Call) => json({ text: `full ${(call.body as { id: number }).id}`, files: [], available: true });
    native.answers.clipboard_image = () => bytes(new Uint8Array([137, 80, 78, 71]));
    urls = [];
    released = [];
    panel.view = {
      ...panel.view,
      pictureUrl: () => {
        urls.push(`blob:${urls.length}`);
        return urls.at(-1) as string;
      },
      releaseUrl: (url) => released.push(url),
    };
    await shown(2);
  });

  it('asks for the layout, shows the focused entry and follows the focus with its full picture', async () => {
    panel.keydown(key('F4'), true);
    await settle();
    expect(bodies('clipboard_layout')).toEqual([{ session: 2, expanded: true }]);
    expect(panel.side).toBe('left');
    expect(bodies('clipboard_material')).toHaveLength(2);
    expect(panel.revealed).toBe(true);
    expect(panel.detail?.text).toBe('full 3');
    panel.keydown(key('ArrowDown'), true);
    await settle();
    expect(bodies('clipboard_detail').at(-1)).toEqual({ session: 2, id: 2 });
    expect(bodies('clipboard_image')).toEqual([{ session: 2, id: 2, full: true }]);
    expect(panel.fullImage).toBe('blob:0');
    panel.keydown(key('ArrowDown'), true);
    await settle();
    expect(released).toEqual(['blob:0']);
    expect(bodies('clipboard_image')).toHaveLength(1);
  });

  it('drops a detail whose entry lost the focus meanwhile, and offers a retry after a failure', async () => {
    const answers: ((response: Response) => void)[] = [];
    native.answers.clipboard_detail = () => new Promise<Response>((done) => answers.push(done));
    panel.keydown(key('ArrowRight', { altKey: true }), true);
    await settle();
    panel.click(2, false, false);
    await settle();
    answers[0]?.(json({ text: 'late', files: [], available: true }));
    await settle();
    expect(panel.detailId).toBe(1);
    expect(panel.detail).toBeNull();
    answers[1]?.(rejection('历史记录已不存在'));
    await settle();
    expect(panel.detail).toBeNull();
    expect(panel.detailError).toBe('历史记录已不存在');
    native.answers.clipboard_detail = () => json({ text: '', files: ['/tmp/a.txt'], available: false });
    await panel.loadDetail();
    expect(panel.detail).toEqual({ text: '', files: ['/tmp/a.txt'], available: false });
  });

  it('Escape closes the pane before it empties the query; the pane goes after its slide', async () => {
    panel.view = { ...panel.view, animations: () => true };
    panel.setQuery('t');
    await vi.advanceTimersByTimeAsync(65);
    panel.keydown(key('F4'), true);
    await settle();
    panel.keydown(key('Escape'), true);
    expect([panel.expanded, panel.revealed, panel.paneMounted, panel.query]).toEqual([false, false, true, 't']);
    await vi.advanceTimersByTimeAsync(99);
    expect(bodies('clipboard_layout')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(panel.paneMounted).toBe(false);
    expect(bodies('clipboard_layout').at(-1)).toEqual({ session: 2, expanded: false });
    expect(panel.side).toBe('right');
  });

  it('an overlay closes at once, and a closing request drops the opening one still waiting', async () => {
    panel.view = { ...panel.view, animations: () => true };
    native.answers.clipboard_layout = (call: Call) => json((call.body as { expanded: boolean }).expanded ? 'overlay' : 'right');
    panel.toggleDetail();
    await settle();
    expect(panel.side).toBe('overlay');
    panel.toggleDetail();
    await settle();
    expect(panel.paneMounted).toBe(false);
    expect(bodies('clipboard_layout').map((b) => (b as { expanded: boolean }).expanded)).toEqual([true, false]);
    panel.view = { ...panel.view, animations: () => false };
    panel.toggleDetail();
    panel.toggleDetail();
    await settle();
    expect(bodies('clipboard_layout').map((b) => (b as { expanded: boolean }).expanded)).toEqual([true, false, false]);
  });

  it('shows a layout failure and starts the next session collapsed', async () => {
    native.answers.clipboard_layout = () => rejection('显示器不可用');
    panel.toggleDetail();
    await settle();
    expect(panel.error).toBe('显示器不可用');
    native.socket().emit('clipboard-hide', { session: 2, advance: 0 });
    await shown(3);
    expect([panel.expanded, panel.paneMounted, panel.side, panel.detail]).toEqual([false, false, 'right', null]);
  });
});
