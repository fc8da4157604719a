import { afterEach, describe, expect, it } from 'vitest';
import type { JsonNode } from './identity';
import { AgentEditError, type EditOperation } from './agentEdit';
import { NoteEditor } from './noteEditor';

const asset = 'a'.repeat(64);
const para = (blockId: string, ...content: JsonNode[]): JsonNode => ({ type: 'paragraph', attrs: { blockId }, content });
const t = (text: string): JsonNode => ({ type: 'text', text });
const page = (): JsonNode => ({
  type: 'doc',
  content: [
    para('p1', t('a😀b'), { type: 'hardBreak' }, t('cd')),
    {
      type: 'taskList',
      attrs: { blockId: 'l1' },
      content: [{ type: 'taskItem', attrs: { blockId: 't1', checked: false }, content: [para('tp1', t('task'))] }],
    },
    { type: 'image', attrs: { blockId: 'i1', assetId: asset } },
  ],
});

const made: NoteEditor[] = [];
afterEach(() => made.splice(0).forEach((e) => e.destroy()));

function setup() {
  const reports: [string, JsonNode][] = [];
  const pages: Record<string, JsonNode> = { a: page(), b: page() };
  const scroller = document.createElement('div');
  const mount = document.createElement('div');
  scroller.appendChild(mount);
  const editor = new NoteEditor(mount, scroller, 'a', {
    identified: true,
    writesHeld: false,
    documentForPage: (id: string): JsonNode | undefined => pages[id],
    ondocument: (id, document) => reports.push([id, document]),
  });
  made.push(editor);
  return { editor, reports };
}

const refusal = (run: () => unknown) => {
  try {
    run();
  } catch (error) {
    if (error instanceof AgentEditError) return [error.category, error.message];
    throw error;
  }
  return null;
};

describe('prepareEdit', () => {
  it.each<[string, EditOperation, [string, string]]>([
    ['a missing block', { type: 'task', block: 'nope', checked: true }, ['notFound', 'Block not found; read the page again']],
    ['task on a paragraph', { type: 'task', block: 'p1', checked: true }, ['invalidInput', 'Expected a taskItem block']],
    ['a range inside a surrogate pair', { type: 'editText', block: 'p1', from: 2, to: 3, text: 'x' }, ['invalidInput', 'Range splits a Unicode character']],
    ['a line feed in the text', { type: 'editText', block: 'p1', from: 0, to: 0, text: 'a\nb' }, ['invalidInput', 'Expected a UTF-16 range in a text block and single-line text']],
    ['a range past the block', { type: 'editText', block: 'p1', from: 0, to: 8, text: '' }, ['invalidInput', 'Expected a UTF-16 range in a text block and single-line text']],
    ['text in a list', { type: 'editText', block: 'l1', from: 0, to: 0, text: 'x' }, ['invalidInput', 'Expected a UTF-16 range in a text block and single-line text']],
    ['a replacement with another id', { type: 'replaceBlock', block: 'p1', node: para('p2', t('x')) }, ['invalidInput', 'Replacement must retain the target block ID']],
    ['a replacement that repeats an id', { type: 'replaceBlock', block: 'p1', node: { type: 'bulletList', attrs: { blockId: 'p1' }, content: [{ type: 'listItem', attrs: { blockId: 'l1' }, content: [para('q1')] }] } }, ['invalidInput', 'Duplicate block identity']],
    ['a document without its image', { type: 'replace', document: { type: 'doc', content: [para('p1')] } }, ['attachmentProtected', 'Retain every existing attachment identity and reference; add attachments through attach']],
    ['a replacement of the image', { type: 'replaceBlock', block: 'i1', node: { type: 'image', attrs: { blockId: 'i1', assetId: 'b'.repeat(64) } } }, ['attachmentProtected', 'Retain every existing attachment identity and reference; add attachments through attach']],
    ['a paragraph for a document', { type: 'replace', document: para('x') }, ['invalidInput', 'Expected a complete document']],
  ])('refuses %s', (_, operation, expected) => {
    const { editor } = setup();
    expect(refusal(() => editor.prepareEdit('a', operation))).toEqual(expected);
  });

  it('edits a range of UTF-16 units, a hard break counting one, and a task state', () => {
    const { editor } = setup();
    // "a😀b" is four units; the hard break is the fifth; "cd" follows.
    const tr = editor.prepareEdit('a', { type: 'editText', block: 'p1', from: 3, to: 6, text: 'XY' });
    editor.applyEdit('a', tr);
    const task = editor.prepareEdit('a', { type: 'task', block: 't1', checked: true });
    editor.applyEdit('a', task);
    const doc = editor.library!.getJSON() as JsonNode;
    expect(doc.content![0]!.content).toEqual([{ type: 'text', text: 'a😀XYd' }]);
    expect(doc.content![1]!.content![0]!.attrs!.checked).toBe(true);
  });

  it('applies to another page, reports it, and refuses a change built on an older document', () => {
    const { editor, reports } = setup();
    const first = editor.prepareEdit('b', { type: 'replaceBlock', block: 'p1', node: para('p1', t('new')) });
    const second = editor.prepareEdit('b', { type: 'editText', block: 'p1', from: 0, to: 0, text: 'z' });
    editor.applyEdit('b', first);
    expect(reports.at(-1)![0]).toBe('b');
    expect(reports.at(-1)![1].content![0]!.content).toEqual([t('new')]);
    expect(() => editor.applyEdit('b', second)).toThrow('Page changed');
    // The page shown did not change.
    expect((editor.library!.getJSON() as JsonNode).content![0]!.content![0]).toEqual(t('a😀b'));
  });
});
