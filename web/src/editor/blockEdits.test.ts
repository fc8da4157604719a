import { afterAll, describe, expect, it } from 'vitest';
import { Editor } from '@tiptap/core';
import { EditorState, TextSelection } from '@tiptap/pm/state';
import { Node as PMNode } from '@tiptap/pm/model';
import type { JsonNode } from './identity';
import { editorExtensions } from './schema';
import { INSERT_MOVED, chooseSlashItem, convertAt, deleteBlock, insertAfter, insertNoteLink, slashAt } from './blockEdits';

const p = (text?: string): JsonNode => ({ type: 'paragraph', ...(text ? { content: [{ type: 'text', text }] } : {}) });

const editor = new Editor({ extensions: editorExtensions() });
afterAll(() => editor.destroy());

// A state of the blocks without plugins (no trailing paragraph is added), the cursor at a
// position (the end of the first block by default).
function stateOf(blocks: JsonNode[], cursor?: number): EditorState {
  const doc = PMNode.fromJSON(editor.schema, { type: 'doc', content: blocks });
  const at = cursor ?? doc.firstChild!.nodeSize - 1;
  return EditorState.create({ doc, selection: TextSelection.create(doc, at) });
}
const blocks = (state: EditorState) => (state.doc.toJSON() as JsonNode).content!;
const shape = (node: JsonNode): unknown =>
  node.text ?? [node.type, ...(node.type === 'taskItem' ? [node.attrs?.checked] : []), ...(node.content ?? []).map(shape)];

describe('slash edits', () => {
  it('reads the slash text before the cursor of a paragraph only', () => {
    expect(slashAt(stateOf([p('/Dai')]))).toEqual({ from: 1, to: 5, query: 'dai' });
    expect(slashAt(stateOf([p('x /dai')]))).toBeNull();
    expect(slashAt(stateOf([{ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: '/dai' }] }]))).toBeNull();
  });

  it.each([
    ['taskList', ['taskList', ['taskItem', false, ['paragraph', 'rest']]]],
    ['heading', ['heading', 'rest']],
    ['bulletList', ['bulletList', ['listItem', ['paragraph', 'rest']]]],
    ['paragraph', ['paragraph', 'rest']],
  ] as const)('turns the paragraph into %s without the slash text', (id, expected) => {
    const state = stateOf([p('/xrest')], 3);
    const tr = chooseSlashItem(state, { from: 1, to: 3, query: 'x' }, id)!;
    expect(blocks(state.apply(tr)).map(shape)).toEqual([expected]);
  });

  it('puts a rule in place of an empty slash paragraph, the cursor after it', () => {
    const state = stateOf([p('/fen')]);
    const next = state.apply(chooseSlashItem(state, { from: 1, to: 5, query: 'fen' }, 'horizontalRule')!);
    expect(blocks(next).map(shape)).toEqual([['horizontalRule'], ['paragraph']]);
    expect(next.selection.$from.parent.type.name).toBe('paragraph');
  });
});

describe('block menu edits', () => {
  const list: JsonNode = { type: 'bulletList', content: [{ type: 'listItem', content: [p('a')] }, { type: 'listItem', content: [p('b')] }] };

  it('inserts after, deletes and converts the block at a position', () => {
    const state = stateOf([p('one'), list]);
    const second = state.doc.firstChild!.nodeSize;
    expect(blocks(state.apply(insertAfter(state, 0, 'taskList')!)).map(shape)).toEqual([
      ['paragraph', 'one'],
      ['taskList', ['taskItem', false, ['paragraph']]],
      shape(list),
    ]);
    expect(blocks(state.apply(deleteBlock(state, second)!)).map(shape)).toEqual([['paragraph', 'one']]);
    expect(blocks(state.apply(convertAt(state, second, 'paragraph')!)).map(shape)).toEqual([
      ['paragraph', 'one'],
      ['paragraph', 'a'],
      ['paragraph', 'b'],
    ]);
    // Not at a block start, or not convertible: nothing.
    expect(convertAt(state, 1, 'heading')).toBeNull();
    expect(convertAt(stateOf([p('x'), { type: 'horizontalRule' }]), 3, 'heading')).toBeNull();
  });

  it('leaves an empty paragraph when the only block goes', () => {
    const state = stateOf([p('only')]);
    expect(blocks(state.apply(deleteBlock(state, 0)!)).map(shape)).toEqual([['paragraph']]);
  });
});

describe('note-link insertion', () => {
  const attrs = { targetPageId: 'target', blockId: 'b1' };

  it('replaces a paragraph that held only the slash text, else the range', () => {
    const whole = stateOf([p('/link')]);
    expect(blocks(whole.apply(insertNoteLink(whole, { pos: 1, to: 6, slashText: '/link' }, attrs))).map((b) => b.type)).toEqual(['noteLink']);
    const inside = stateOf([p('/linkmore')], 6);
    expect(blocks(inside.apply(insertNoteLink(inside, { pos: 1, to: 6, slashText: '/link' }, attrs))).map(shape)).toEqual([
      ['noteLink'],
      ['paragraph', 'more'],
    ]);
    const after = stateOf([p('one')]);
    const at = after.doc.content.size;
    expect(blocks(after.apply(insertNoteLink(after, { pos: at, slashText: null }, attrs))).map((b) => b.type)).toEqual(['paragraph', 'noteLink']);
  });

  it('refuses an anchor whose slash text changed or that lies outside the page', () => {
    const state = stateOf([p('/lin')]);
    expect(() => insertNoteLink(state, { pos: 1, to: 5, slashText: '/link' }, attrs)).toThrow(INSERT_MOVED);
    expect(() => insertNoteLink(state, { pos: null, slashText: null }, attrs)).toThrow(INSERT_MOVED);
    expect(() => insertNoteLink(state, { pos: 99, slashText: null }, attrs)).toThrow(INSERT_MOVED);
  });
});
