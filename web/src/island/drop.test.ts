import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DropSession, NOT_IN_BODY, TARGET_FAILED, type DropEditor, type DropHost, type DropState, type DropTarget } from './drop';

const nowhere: DropTarget = { dot: null, editorArea: false, collapsedIsland: false, note: false, dragStrip: false, strip: null };
const files = () => ({ items: [{ kind: 'file' }], types: ['Files'], files: [new File(['x'], 'a.png', { type: 'image/png' })], dropEffect: '' }) as unknown as DataTransfer;
const drag = (data = files(), clientX = 10) => ({ clientX, clientY: 20, preventDefault: vi.fn(), stopPropagation: vi.fn(), dataTransfer: data });

let states: DropState[];
let current: string;
let expanded: boolean;
let calls: string[];
let host: DropHost;
let editor: DropEditor;
let inserted: ReturnType<typeof vi.fn<DropEditor['insertDropped']>>;

beforeEach(() => {
  vi.useFakeTimers();
  states = [];
  current = 'a';
  expanded = false;
  calls = [];
  editor = {
    dropAnchor: () => ({ pageId: current, pos: 3 }),
    trackDrop: () => () => void calls.push('released'),
    clearDrop: () => {},
    insertDropped: (inserted = vi.fn<DropEditor['insertDropped']>()),
  };
  host = {
    import: vi.fn(async () => [{ type: 'image' }]),
    disabled: () => false,
    snapshot: () => ({ pageId: current, expanded }),
    page: vi.fn(async (id: string) => {
      calls.push(`page ${id}`);
      current = id;
    }),
    stopPageSwitch: () => {},
    validPage: (id) => ['a', 'b'].includes(id),
    expanded: vi.fn(async (flag: boolean) => {
      calls.push(`expanded ${flag}`);
    }),
    end: vi.fn(async () => {
      calls.push('end');
    }),
    editor: () => editor,
    ready: async () => editor,
    change: (state) => states.push(state),
  };
});
afterEach(() => vi.useRealTimers());

describe('drop session', () => {
  it('scrolls the dots strip while the drag rests near its end, 0.22 px a millisecond, and follows the dot under the pointer', async () => {
    let left = 100;
    const strip = {
      getBoundingClientRect: () => ({ left: 0, right: 200, width: 200 }),
      get scrollLeft() {
        return left;
      },
      set scrollLeft(value: number) {
        left = Math.max(0, Math.min(110, value));
      },
    } as unknown as HTMLElement;
    const under = vi.fn(() => 'b');
    const session = new DropSession(host, under);
    session.over(drag(files(), 100), { ...nowhere, strip });
    await vi.advanceTimersByTimeAsync(50);
    expect([left, under.mock.calls.length]).toEqual([100, 0]);
    session.over(drag(files(), 190), { ...nowhere, strip });
    await vi.advanceTimersByTimeAsync(16);
    expect(left).toBeCloseTo(103.52);
    expect(under).toHaveBeenCalledWith(190, 20);
    await vi.advanceTimersByTimeAsync(200);
    expect(left).toBe(110);
    const frames = under.mock.calls.length;
    await vi.advanceTimersByTimeAsync(100);
    expect(under.mock.calls.length).toBe(frames);
    // The dot the scroll brought under the pointer is switched to after the dwell.
    await vi.advanceTimersByTimeAsync(450);
    expect(calls).toContain('page b');
    session.dispose();
  });

  it('opens the island for a file drag and closes it again 120 ms after the drag left, back on its page', async () => {
    const session = new DropSession(host);
    session.over(drag(), { ...nowhere, dot: 'b' });
    expect(states.at(-1)?.phase).toBe('dragging');
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toEqual(['expanded true']);
    session.left(false);
    await vi.advanceTimersByTimeAsync(119);
    expect(session.active).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(session.active).toBe(false);
    expect(calls).toEqual(['expanded true', 'expanded false', 'end']);
    expect(states.at(-1)).toEqual({ phase: 'idle', message: '', hoverPage: null });
  });

  it('switches to a dot’s page after resting 450 ms over it, and cancels when the switch fails', async () => {
    const session = new DropSession(host);
    session.over(drag(), { ...nowhere, dot: 'b' });
    await vi.advanceTimersByTimeAsync(449);
    expect(calls).not.toContain('page b');
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toContain('page b');
    expect(states.at(-1)?.message).toBe('已切换目标页 · 拖到正文放下');

    current = 'a';
    host.page = vi.fn(async () => Promise.reject(new Error('x')));
    session.over(drag(), { ...nowhere, dot: 'a' });
    session.over(drag(), { ...nowhere, dot: 'b' });
    await vi.advanceTimersByTimeAsync(450);
    expect([session.active, states.at(-1)?.message]).toEqual([false, TARGET_FAILED]);
  });

  it('imports a drop on the editor and inserts it at the drop position', async () => {
    const session = new DropSession(host);
    session.over(drag(), { ...nowhere, editorArea: true });
    await session.drop(drag(), { ...nowhere, editorArea: true });
    expect(inserted).toHaveBeenCalledWith({ pageId: 'a', pos: 3 }, [{ type: 'image' }]);
    expect(calls).toContain('released');
    expect(calls).not.toContain('expanded false');
    expect(states.map((state) => state.message)).toContain('正在接收文件…');
    expect(states.at(-1)).toEqual({ phase: 'idle', message: '', hoverPage: null });
  });

  it('inserts nothing for a drop outside the body, or after a failed import, and says why', async () => {
    const session = new DropSession(host);
    session.over(drag(), nowhere);
    await session.drop(drag(), nowhere);
    expect(states.at(-1)?.message).toBe(NOT_IN_BODY);
    host.import = async () => Promise.reject(new Error('Error: 图片过大'));
    await session.drop(drag(), { ...nowhere, editorArea: true });
    expect(states.at(-1)?.message).toBe('未插入图片：图片过大');
    expect(inserted).not.toHaveBeenCalled();
  });

  it('refuses the rest of a drag that Escape cancelled until it leaves the window', async () => {
    const session = new DropSession(host);
    session.over(drag(), nowhere);
    expect(session.escape(false)).toBe(true);
    const again = drag();
    session.over(again, nowhere);
    expect([session.active, again.dataTransfer.dropEffect]).toEqual([false, 'none']);
    session.left(false);
    await vi.advanceTimersByTimeAsync(120);
    session.over(drag(), nowhere);
    expect(session.active).toBe(true);
  });

  it('leaves drags that began inside the page to the editor', () => {
    const session = new DropSession(host);
    session.dragStart(false);
    const event = drag();
    session.over(event, { ...nowhere, editorArea: true });
    expect([session.active, event.preventDefault.mock.calls.length]).toEqual([false, 0]);
  });
});
