import { describe, expect, it, vi } from 'vitest';
import { Editor, type JSONContent } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { slashQuery } from '../shared/input';
import type { JsonNode } from './identity';
import { editorExtensions } from './schema';
import {
  BROWSER_FAILED,
  ONLY_WEB_LINKS,
  canConvert,
  clickOpensLink,
  convertBlock,
  emptyBlock,
  moveChoice,
  nextSlashMenu,
  openWebLink,
  placeMenu,
  placePicker,
  pressedState,
  slashItems,
} from './menus';

const labels = (query: string, identified = true) => slashItems(query, identified).map((item) => item.label);
const p = (text: string): JsonNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const item = (type: string, ...content: JsonNode[]): JsonNode => ({ type, content });
const stripIds = (nodes: JsonNode[]): JsonNode[] =>
  JSON.parse(JSON.stringify(nodes, (key, value: unknown) => (key === 'blockId' ? undefined : value))) as JsonNode[];

describe('slash menu', () => {
  it('filters by label and search words of the items offered', () => {
    expect(labels('dai')).toEqual(['待办']);
    expect(labels('')).toHaveLength(10);
    expect(labels('', false)).toHaveLength(8);
    expect(labels('link', false)).toEqual([]);
    expect(labels('li')).toEqual(['链接到便笺']);
    expect(labels('列表')).toEqual(['无序列表', '有序列表']);
    expect(labels('xyz')).toEqual([]);
  });

  it('opens only for "/" and up to 20 characters without blanks', () => {
    expect(slashQuery('/DAI')).toBe('dai');
    expect(slashQuery('/' + 'a'.repeat(20))).toBe('a'.repeat(20));
    expect(slashQuery('/' + 'a'.repeat(21))).toBeNull();
    expect(slashQuery('/ ')).toBeNull();
    expect(slashQuery('x/')).toBeNull();
  });

  it('stays closed after Escape while the query is unchanged and reopens when it changes', () => {
    const dismissed = { from: 1, query: 'da' };
    expect(nextSlashMenu({ from: 1, to: 4, query: 'da' }, dismissed).menu).toBeNull();
    expect(nextSlashMenu({ from: 1, to: 5, query: 'dai' }, dismissed).menu).toEqual({ from: 1, to: 5, query: 'dai' });
    // No query any more: the dismissal is forgotten.
    expect(nextSlashMenu(null, dismissed).dismissed).toBeNull();
    expect([moveChoice(0, 3, -1), moveChoice(2, 3, 1), moveChoice(0, 0, 1)]).toEqual([2, 0, 0]);
  });
});

describe('block conversion', () => {
  it.each([
    [p('a'), true],
    [{ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'h' }] }, true],
    [item('bulletList', item('listItem', p('a')), item('listItem', p('b'))), true],
    [item('bulletList', item('listItem', p('a')), item('listItem', p('b'), p('c'))), false],
    [item('orderedList', item('listItem', p('a'), item('bulletList', item('listItem', p('x'))))), false],
    [{ type: 'horizontalRule' }, false],
    [{ type: 'file', attrs: { refId: 'f' } }, false],
  ])('%# can be converted: %s', (block, convertible) => {
    expect(canConvert(block)).toBe(convertible);
  });

  it('checks task items only when they come from a checked task item', () => {
    const tasks: JsonNode = {
      type: 'taskList',
      content: [
        { type: 'taskItem', attrs: { checked: true }, content: [p('done')] },
        { type: 'taskItem', attrs: { checked: false }, content: [p('open')] },
      ],
    };
    const bullets = convertBlock(tasks, 'bulletList');
    expect(stripIds(bullets)).toEqual([
      { type: 'bulletList', attrs: {}, content: ['done', 'open'].map((t) => ({ type: 'listItem', attrs: {}, content: [{ ...p(t), attrs: {} }] })) },
    ]);
    const back = convertBlock(bullets[0]!, 'taskList');
    expect(back[0]?.content?.map((t) => t.attrs?.checked)).toEqual([false, false]);
    expect(convertBlock(tasks, 'taskList')[0]?.content?.map((t) => t.attrs?.checked)).toEqual([true, false]);
  });

  it('turns a list into one block per item and gives every block a new id', () => {
    const list: JsonNode = { type: 'bulletList', attrs: { blockId: 'old' }, content: [item('listItem', p('a')), item('listItem', p('b'))] };
    const headings = convertBlock(list, 'heading');
    expect(headings.map((h) => [h.type, h.attrs?.level, h.content?.[0]?.text])).toEqual([
      ['heading', 2, 'a'],
      ['heading', 2, 'b'],
    ]);
    expect(new Set(headings.map((h) => h.attrs?.blockId)).size).toBe(2);
    expect(headings.some((h) => h.attrs?.blockId === 'old')).toBe(false);
    const one = convertBlock({ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'h' }] }, 'orderedList');
    expect(one).toHaveLength(1);
    expect(one[0]?.content?.[0]?.content?.[0]?.content?.[0]?.text).toBe('h');
  });

  it('inserts empty blocks of each kind, task items unchecked', () => {
    expect(emptyBlock('taskList')).toEqual({ type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: false }, content: [{ type: 'paragraph' }] }] });
    expect(emptyBlock('heading')).toEqual({ type: 'heading', attrs: { level: 2 } });
    expect(emptyBlock('image')).toBeNull();
  });
});

describe('format toolbar', () => {
  it('shows a mark as pressed, mixed or not over the selection', () => {
    const content: JSONContent = {
      type: 'doc',
      content: [{ type: 'paragraph', content: [{ type: 'text', text: 'bold', marks: [{ type: 'bold' }] }, { type: 'text', text: 'plain' }] }],
    };
    const editor = new Editor({ extensions: editorExtensions(), content });
    try {
      const state = (from: number, to: number) => editor.state.apply(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
      const bold = editor.schema.marks.bold!;
      expect(pressedState(state(1, 5), bold)).toBe(true);
      expect(pressedState(state(1, 9), bold)).toBe('mixed');
      expect(pressedState(state(6, 9), bold)).toBe(false);
      expect(pressedState(state(3, 3), bold)).toBe(true);
    } finally {
      editor.destroy();
    }
  });
});

describe('placement', () => {
  const area = { left: 0, top: 0, right: 300, bottom: 400 };
  it('keeps menus inside the area with 4-pixel margins', () => {
    expect(placeMenu(area, { left: 280, top: 10, right: 280, bottom: 20 }, 216, 100)).toEqual({ left: 80, top: 26 });
    expect(placeMenu(area, { left: -10, top: 390, right: 0, bottom: 398 }, 216, 100)).toEqual({ left: 4, top: 296 });
  });
  it('keeps the picker above an organization toast', () => {
    const placed = placePicker(area, { left: 10, top: 300, right: 10, bottom: 310 }, 200, 350);
    expect(placed).toEqual({ width: 264, maxHeight: 274, left: 10, top: 142 });
    expect(placePicker({ ...area, right: 50 }, { left: 10, top: 0, right: 10, bottom: 0 }, 50, null).width).toBe(80);
  });
});

describe('links', () => {
  it('opens only with Ctrl alone on a primary click outside a composition', () => {
    const click = { button: 0, ctrlKey: true, shiftKey: false, altKey: false };
    expect(clickOpensLink(click, false)).toBe(true);
    expect(clickOpensLink({ ...click, ctrlKey: false }, false)).toBe(false);
    expect(clickOpensLink({ ...click, shiftKey: true }, false)).toBe(false);
    expect(clickOpensLink({ ...click, button: 1 }, false)).toBe(false);
    expect(clickOpensLink(click, true)).toBe(false);
  });

  it('asks the browser for http and https links only, with the normalised address', async () => {
    const open = vi.fn(async () => null);
    expect(await openWebLink('javascript:alert(1)', open)).toBe(ONLY_WEB_LINKS);
    expect(await openWebLink('file:///etc/passwd', open)).toBe(ONLY_WEB_LINKS);
    expect(open).not.toHaveBeenCalled();
    expect(await openWebLink('HTTPS://Example.com', open)).toBe('');
    expect(open).toHaveBeenCalledWith('https://example.com/');
    expect(await openWebLink('https://example.com', () => Promise.reject(new Error('no browser')))).toBe(BROWSER_FAILED);
  });
});
