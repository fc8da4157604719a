import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { undo } from '@tiptap/pm/history';
import type { JsonNode } from './identity';
import { IMPORT_COUNT, IMPORT_SIZE, INSERT_WITHOUT_EDITOR, NoteEditor, importImages, uniqueFiles } from './noteEditor';
import { EDIT_TOO_LARGE, MAX_DOCUMENT_NODES, measureDocument } from './limits';

const text = (t: string, blockId: string): JsonNode => ({ type: 'paragraph', attrs: { blockId }, content: [{ type: 'text', text: t }] });
const doc = (...content: JsonNode[]): JsonNode => ({ type: 'doc', content });
const texts = (document: JsonNode) =>
  (document.content ?? []).map((block) => (block.content ?? []).map((inline) => inline.text ?? '').join(''));

const made: NoteEditor[] = [];
afterEach(() => {
  made.splice(0).forEach((e) => e.destroy());
});

interface Setup {
  writesHeld?: boolean;
  pages?: Record<string, JsonNode>;
}

function setup({ writesHeld = false, pages = { a: doc(text('alpha', 'a1')), b: doc(text('beta', 'b1')) } }: Setup = {}) {
  const reports: [string, JsonNode][] = [];
  const status: string[] = [];
  const scroller = document.createElement('div');
  const mount = document.createElement('div');
  scroller.appendChild(mount);
  document.body.appendChild(scroller);
  const editor = new NoteEditor(mount, scroller, 'a', {
    identified: true,
    writesHeld,
    documentForPage: (id: string): JsonNode | undefined => pages[id],
    ondocument: (id, document) => reports.push([id, document]),
    onstatus: (t) => status.push(t),
  });
  made.push(editor);
  const view = () => editor.library!.view;
  // A key typed at the end of the current page, as the browser's input reaches the editor.
  const type = (t: string) => {
    const { state } = view();
    view().dispatch(state.tr.insertText(t, state.doc.content.size - 1));
  };
  return { editor, reports, status, scroller, view, type, pages };
}

describe('Tab', () => {
  const press = (target: HTMLElement, shift = false) => {
    const event = new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const bullets = (...items: string[]): JsonNode => ({
    type: 'bulletList',
    attrs: { blockId: 'l' },
    content: items.map((t, i) => ({ type: 'listItem', attrs: { blockId: `li${i}` }, content: [text(t, `lp${i}`)] })),
  });

  it('stays in the editor outside lists and where a list item cannot move, and indents one that can', () => {
    const { view } = setup({ pages: { a: doc(text('alpha', 'a1'), bullets('one', 'two')), b: doc() } });
    // In a paragraph, and in the first item: nothing to indent under, the focus stays.
    view().dispatch(view().state.tr.setSelection(TextSelection.create(view().state.doc, 3)));
    expect([press(view().dom), press(view().dom, true)]).toEqual([true, true]);
    const first = view().state.doc.child(1).child(0);
    view().dispatch(view().state.tr.setSelection(TextSelection.create(view().state.doc, view().state.doc.child(0).nodeSize + 4)));
    expect(press(view().dom)).toBe(true);
    expect(view().state.doc.child(1).child(0)).toBe(first);
    // The second item goes under the first.
    const second = view().state.doc.child(0).nodeSize + 2 + first.nodeSize + 3;
    view().dispatch(view().state.tr.setSelection(TextSelection.create(view().state.doc, second)));
    expect(press(view().dom)).toBe(true);
    expect(view().state.doc.child(1).childCount).toBe(1);
  });
});

describe('a press on the empty body of the page', () => {
  const press = (target: Element, clientX: number, clientY: number) => {
    const event = new MouseEvent('mousedown', { button: 0, clientX, clientY, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  // The editor's box as the browser lays it out: 300 x 60 at (50, 10).
  const laidOut = (view: ReturnType<typeof setup>['view']) => {
    vi.spyOn(view().dom, 'getBoundingClientRect').mockReturnValue(new DOMRect(50, 10, 300, 60));
    return vi.spyOn(view(), 'posAtCoords').mockReturnValue({ pos: 3, inside: -1, affinity: 1 });
  };

  it('below the last line puts the caret at the end of the page and the focus in the editor', () => {
    for (const page of [doc(text('alpha', 'a1'), text('beta', 'a2')), doc()]) {
      const { view, scroller, editor } = setup({ pages: { a: page, b: doc() } });
      laidOut(view);
      view().dispatch(view().state.tr.setSelection(TextSelection.atStart(view().state.doc)));
      (document.activeElement as HTMLElement | null)?.blur();
      expect(press(scroller, 100, 400)).toBe(true);
      const { selection, doc: now } = view().state;
      expect(selection.empty).toBe(true);
      expect(selection.head).toBe(TextSelection.atEnd(now).head);
      expect(document.activeElement).toBe(view().dom);
      // What is typed now lands in the page.
      view().dispatch(view().state.tr.insertText('!'));
      expect(texts(view().state.doc.toJSON() as JsonNode).at(-1)).toMatch(/!$/);
      editor.destroy();
    }
  });

  it('beside a line puts it at the nearest position of that line', () => {
    const { view, scroller } = setup();
    const nearest = laidOut(view);
    expect(press(scroller, 10, 30)).toBe(true);
    // The point taken into the editor's box, at the height of the press.
    expect(nearest).toHaveBeenCalledWith({ left: 51, top: 30 });
    expect(view().state.selection.head).toBe(3);
  });

  it('leaves a press on a control beside the editor to the control', () => {
    const { view, scroller } = setup();
    const nearest = laidOut(view);
    const button = document.createElement('button');
    scroller.appendChild(button);
    expect(press(button, 5, 5)).toBe(false);
    expect(nearest).not.toHaveBeenCalled();
  });
});

describe('the store bounds', () => {
  const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => text(`p${i}`, `b${i}`));

  it('measures a document as the store counts it: every node, text included, and its levels', () => {
    const { view } = setup({ pages: { a: doc(...paragraphs(3)), b: doc() } });
    // The document, three paragraphs and their three text nodes.
    expect(measureDocument(view().state.doc)).toEqual({ nodes: 7, depth: 2 });
  });

  it('refuses a paste or an edit that would take the page past them, and says so', () => {
    // 6,600 paragraphs with their text: 13,201 nodes, under the 20,000.
    const { view, status, reports } = setup({ pages: { a: doc(...paragraphs(6_600)), b: doc() } });
    const before = view().state.doc;
    const reported = reports.length;
    const pasted = view().state.schema.nodeFromJSON({ type: 'doc', content: paragraphs(4_000).map((p, i) => ({ ...p, attrs: { blockId: `n${i}` } })) });
    view().dispatch(view().state.tr.replaceWith(view().state.doc.content.size, view().state.doc.content.size, pasted.content));
    expect(view().state.doc).toBe(before);
    expect(status.at(-1)).toBe(EDIT_TOO_LARGE);
    expect(reports.length).toBe(reported);
    // A smaller paste still goes in.
    const small = view().state.schema.nodeFromJSON({ type: 'doc', content: paragraphs(100).map((p, i) => ({ ...p, attrs: { blockId: `s${i}` } })) });
    view().dispatch(view().state.tr.replaceWith(view().state.doc.content.size, view().state.doc.content.size, small.content));
    expect(view().state.doc.childCount).toBe(6_700);
  });

  it('lets a page already past them be edited down', () => {
    const { view } = setup({ pages: { a: doc(...paragraphs(10_100)), b: doc() } });
    expect(measureDocument(view().state.doc).nodes).toBeGreaterThan(MAX_DOCUMENT_NODES);
    const { state } = view();
    view().dispatch(state.tr.delete(0, state.doc.child(0).nodeSize));
    expect(view().state.doc.childCount).toBe(10_099);
  });
});

describe('pages in one editor', () => {
  it('reports the opening document with its ids, and every change', () => {
    const { reports, type } = setup({ pages: { a: doc({ type: 'paragraph', content: [{ type: 'text', text: 'x' }] }) } });
    expect(reports).toHaveLength(1);
    const opened = reports[0]![1].content![0]!.attrs!.blockId;
    expect(typeof opened).toBe('string');
    type('y');
    expect(reports.map(([id, d]) => [id, texts(d)])).toEqual([
      ['a', ['x']],
      ['a', ['xy']],
    ]);
    expect(reports[1]![1].content![0]!.attrs!.blockId).toBe(opened);
  });

  it('switching away and back restores the selection, the undo history and the scroll offset', () => {
    const { editor, reports, type, view, scroller } = setup();
    type('!');
    view().dispatch(view().state.tr.setSelection(TextSelection.create(view().state.doc, 2)));
    scroller.scrollTop = 40;
    reports.length = 0;
    editor.activatePage('b');
    // Opening b reports b with its ids; leaving a reports a once more.
    expect(reports.map(([id, d]) => [id, texts(d)])).toEqual([
      ['b', ['beta']],
      ['a', ['alpha!']],
    ]);
    expect(view().dom.dataset.pageId).toBe('b');
    type('?');
    editor.activatePage('a');
    expect(texts(view().state.doc.toJSON() as JsonNode)).toEqual(['alpha!']);
    expect(view().state.selection.from).toBe(2);
    expect(scroller.scrollTop).toBe(40);
    expect(undo(view().state, view().dispatch)).toBe(true);
    expect(texts(view().state.doc.toJSON() as JsonNode)).toEqual(['alpha']);
    // b kept its own edit.
    expect(texts(editor.preparePage('b').doc.toJSON() as JsonNode)).toEqual(['beta?']);
  });

  it('an invalidated current page is rebuilt from the host on its next activation', () => {
    const { editor, type, view, pages } = setup();
    type('!');
    pages.a = doc(text('from storage', 'a1'));
    editor.invalidatePages(['a']);
    expect(editor.pageId).toBe('');
    editor.activatePage('a');
    expect(texts(view().state.doc.toJSON() as JsonNode)).toEqual(['from storage']);
  });
});

describe('held writes', () => {
  it('refuse typing but let a composition and dropped content through', () => {
    vi.useFakeTimers();
    try {
      const { editor, type, view } = setup({ writesHeld: true });
      expect(view().editable).toBe(false);
      type('x');
      expect(texts(view().state.doc.toJSON() as JsonNode)).toEqual(['alpha']);

      view().dom.dispatchEvent(new Event('compositionstart'));
      expect(view().editable).toBe(true);
      type('中');
      view().dom.dispatchEvent(new Event('compositionend'));
      type('文'); // the composition's last input, just after its end
      vi.advanceTimersByTime(60);
      type('y');
      expect(view().editable).toBe(false);
      expect(texts(view().state.doc.toJSON() as JsonNode)).toEqual(['alpha中文']);

      editor.appendBlocks('a', [text('dropped', 'd1')]);
      expect(texts(view().state.doc.toJSON() as JsonNode)).toEqual(['alpha中文', 'dropped']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('inserting content', () => {
  it('into another page: stored with its own undo step and reported; duplicates of files left out', () => {
    const file = (refId: string, blockId: string): JsonNode => ({ type: 'file', attrs: { refId, blockId } });
    const r1 = '1'.repeat(64);
    const r2 = '2'.repeat(64);
    const { editor, reports, view } = setup({ pages: { a: doc(text('alpha', 'a1')), b: doc(text('beta', 'b1'), file(r1, 'f1')) } });
    reports.length = 0;
    editor.insertDropped({ pageId: 'b', pos: null }, [file(r1, 'x1'), file(r2, 'x2'), file(r2, 'x3')]);
    expect(view().dom.dataset.pageId).toBe('a');
    const [id, reported] = reports.at(-1)!;
    expect(id).toBe('b');
    expect(reported.content!.filter((n) => n.type === 'file').map((n) => n.attrs!.refId)).toEqual([r1, r2]);
    editor.activatePage('b');
    expect(undo(view().state, view().dispatch)).toBe(true);
    expect(view().state.doc.toJSON()).toMatchObject({ content: [{ type: 'paragraph' }, { type: 'file' }, { type: 'paragraph' }] });
  });

  it('blocks dropped on an empty line take its place', () => {
    const { editor, view } = setup({ pages: { a: doc(text('x', 'p1'), { type: 'paragraph', attrs: { blockId: 'p2' } }, text('y', 'p3')) } });
    editor.insertDropped({ pageId: 'a', pos: 4 }, [{ type: 'horizontalRule', attrs: { blockId: 'h1' } }]);
    expect((view().state.doc.toJSON() as JsonNode).content!.map((n) => n.type)).toEqual(['paragraph', 'horizontalRule', 'paragraph']);
  });

  it('fails without an editor', () => {
    const { editor } = setup();
    editor.destroy();
    expect(() => editor.insertDropped({ pageId: 'a', pos: null }, [])).toThrow(INSERT_WITHOUT_EDITOR);
    expect(() => editor.preparePage('a')).toThrow('Editor not ready');
  });

  it('pasted pictures are imported and inserted at the selection', async () => {
    const imported: number[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      if (url.endsWith('/ipc/image_import')) imported.push((init.body as Uint8Array).byteLength);
      return new Response(JSON.stringify({ assetId: 'f'.repeat(64), width: 576, height: 324 }), {
        headers: { 'Content-Type': 'application/json' },
      });
    });
    const { view, status } = setup();
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(10)], 'cat.png', { type: 'image/png' }));
    const event = new ClipboardEvent('paste', { clipboardData: data, cancelable: true });
    view().someProp('handlePaste', (f) => f(view(), event, view().state.doc.slice(0, 0)));
    expect(event.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(status.at(-1)).toBe(''));
    expect(imported).toEqual([10]);
    const image = (view().state.doc.toJSON() as JsonNode).content!.find((n) => n.type === 'image');
    expect(image?.attrs).toMatchObject({ assetId: 'f'.repeat(64), alt: 'cat.png', width: 288, height: 162 });
    expect(status[0]).toBe('正在接收内容…');
  });
});

describe('importImages', () => {
  const file = (size: number, name = 'p.png') => new File([new Uint8Array(size)], name, { type: 'image/png' });
  const stored = async () => ({ assetId: 'e'.repeat(64), width: 100, height: 50 });

  it.each([
    [[], IMPORT_COUNT],
    [[file(1), file(1), file(1), file(1), file(1)], IMPORT_COUNT],
    [[file(0)], IMPORT_SIZE],
    [[file(8 * 1024 * 1024 + 1)], IMPORT_SIZE],
  ])('refuses %#', async (files, text) => {
    await expect(importImages(files, () => true, stored)).rejects.toThrow(text);
  });

  it('keeps a small picture at its own width and names an unnamed one', async () => {
    const nodes = await importImages([file(3, '')], () => true, stored);
    expect(nodes).toEqual([{ type: 'image', attrs: { assetId: 'e'.repeat(64), src: null, alt: '粘贴图片', width: 100, height: 50 } }]);
  });

  it('stops when no longer wanted', async () => {
    let wanted = true;
    const call = async () => {
      wanted = false;
      return stored();
    };
    await expect(importImages([file(1)], () => wanted, call)).rejects.toThrow('已取消导入');
  });
});

describe('uniqueFiles', () => {
  it('keeps non-file nodes and the first of each new reference, listing each duplicate once', () => {
    const f = (refId: string) => ({ type: 'file', attrs: { refId } });
    expect(uniqueFiles(doc(f('a')), [f('a'), f('b'), { type: 'paragraph' }, f('b'), f('a')])).toEqual({
      accepted: [f('b'), { type: 'paragraph' }],
      duplicates: ['a', 'b'],
    });
  });
});

describe('locating search hits', () => {
  it('selects the earliest of the terms and highlights it until 1200 ms pass or the page changes', () => {
    vi.useFakeTimers();
    try {
      const { editor, view, type } = setup({ pages: { a: doc(text('first', 'p1'), text('xab', 'p2')) } });
      const hit = () => view().dom.querySelector('.note-search-hit')?.textContent;
      editor.locateSearch(['b', 'a']);
      expect(view().state.selection.from).toBe(9); // the "a" of "xab"
      expect(hit()).toBe('a');
      vi.advanceTimersByTime(1199);
      expect(hit()).toBe('a');
      vi.advanceTimersByTime(1);
      expect(hit()).toBeUndefined();

      editor.locateSearch(['XAB'.toLowerCase()]);
      expect(hit()).toBe('xab');
      type('!');
      expect(hit()).toBeUndefined();
      // Locating is no edit: undo takes back the typing only.
      expect(undo(view().state, view().dispatch)).toBe(true);
      expect(texts(view().state.doc.toJSON() as JsonNode)).toEqual(['first', 'xab']);

      const before = view().state.selection.from;
      editor.locateSearch(['nothing']);
      expect(view().state.selection.from).toBe(before);
      expect(hit()).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });

  it('finds a file card by its name', () => {
    const refId = '3'.repeat(64);
    const { editor, view } = setup({ pages: { a: doc(text('x', 'p1'), { type: 'file', attrs: { refId, blockId: 'f1' } }) } });
    editor.locateSearch(['report'], { [refId]: 'Report.PDF' });
    expect(view().state.selection.from).toBe(3);
  });
});

describe('drop anchors', () => {
  it('a tracked anchor follows edits before it; a range keeps its end behind its start', () => {
    const { editor, view } = setup({ pages: { a: doc(text('alpha', 'p1'), text('omega', 'p2')) } });
    const point = { pageId: 'a', pos: 7 };
    const range = { pageId: 'a', pos: 8, to: 10 };
    const stop = editor.trackDrop(point);
    editor.trackDrop(range);
    view().dispatch(view().state.tr.insertText('12', 1));
    expect([point.pos, range.pos, range.to]).toEqual([9, 10, 12]);
    // Deleting the whole range leaves a collapsed one.
    view().dispatch(view().state.tr.delete(10, 12));
    expect([range.pos, range.to]).toEqual([10, 10]);
    stop();
    view().dispatch(view().state.tr.insertText('x', 1));
    expect(point.pos).toBe(9);
    expect([range.pos, range.to]).toEqual([11, 11]);
  });

  it('a point outside the editor anchors at the end of the page and draws no line', () => {
    const lines: unknown[] = [];
    const { editor, scroller } = setup();
    scroller.getBoundingClientRect = () => ({ left: 0, top: 0, right: 100, bottom: 100, width: 100, height: 100 }) as DOMRect;
    (editor as unknown as { host: { ondropline: (l: unknown) => void } }).host.ondropline = (l) => lines.push(l);
    expect(editor.dropAnchor(500, 500)).toEqual({ pageId: 'a', pos: null });
    expect(lines).toEqual([null]);
  });
});

describe('image resizing', () => {
  it('is its own undo step and holds page switches until the release', () => {
    const { editor, view } = setup({
      pages: { a: doc(text('x', 'p1'), { type: 'image', attrs: { blockId: 'i1', assetId: 'd'.repeat(64), width: 200, height: 100 } }) },
    });
    const typeAt2 = (t: string) => view().dispatch(view().state.tr.insertText(t, 2));
    typeAt2('y');
    const handle = view().dom.querySelector('[data-resize-handle]')!;
    handle.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(editor.canSwitch()).toBe(false);
    // What the library writes when the handle is let go.
    view().dispatch(view().state.tr.setNodeAttribute(4, 'width', 150).setNodeAttribute(4, 'height', 75));
    window.dispatchEvent(new MouseEvent('mouseup'));
    expect(editor.canSwitch()).toBe(true);
    typeAt2('z');
    const image = () => (view().state.doc.toJSON() as JsonNode).content!.find((n) => n.type === 'image')!.attrs!;
    undo(view().state, view().dispatch);
    expect(image().width).toBe(150);
    undo(view().state, view().dispatch);
    expect(image().width).toBe(200);
    expect(texts(view().state.doc.toJSON() as JsonNode)[0]).toBe('xy');
    expect(image().width).toBe(200);
  });
});
