import { afterEach, describe, expect, it, vi } from 'vitest';
import { Editor, type JSONContent } from '@tiptap/core';
import { NodeSelection, TextSelection } from '@tiptap/pm/state';
import { Fragment, Slice } from '@tiptap/pm/model';
import { undo } from '@tiptap/pm/history';
import type { JsonNode } from './identity';

const calls: { command: string; args: unknown }[] = [];
let answer: (command: string, args: unknown) => Promise<unknown> = () => Promise.reject(new Error('unavailable'));

vi.mock('../framework', async (original) => ({
  ...(await original<typeof import('../framework')>()),
  trackedInvoke: (command: string, args: unknown) => {
    calls.push({ command, args });
    return answer(command, args);
  },
}));

const { editorExtensions } = await import('./schema');
const { FILE_MESSAGE, removeFiles, selectedFiles, setFileSelection } = await import('./fileCard');

const ref = (c: string) => c.repeat(64);
const file = (refId: string): JsonNode => ({ type: 'file', attrs: { refId } });
const p = (text: string): JsonNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

const made: Editor[] = [];
afterEach(() => {
  made.splice(0).forEach((e) => e.destroy());
  calls.length = 0;
});

function editorOf(...blocks: JsonNode[]) {
  const scroller = document.createElement('div');
  scroller.className = 'editor-scroll';
  const element = document.createElement('div');
  scroller.append(element);
  document.body.append(scroller);
  const editor = new Editor({ element, extensions: editorExtensions(), content: { type: 'doc', content: blocks } as JSONContent });
  made.push(editor);
  const card = (refId: string) => editor.view.dom.querySelector<HTMLElement>(`[data-file-ref="${refId}"]`)!;
  const refs = () => (editor.getJSON().content ?? []).filter((n) => n.type === 'file').map((n) => n.attrs?.refId as string);
  return { editor, card, refs };
}

describe('file cards', () => {
  it('show the known file, and the last name as unavailable when it cannot be read', async () => {
    answer = async () => [{ refId: ref('a'), name: 'report.final.PDF', path: 'C:/r.pdf', available: true }];
    const { card, editor } = editorOf(file(ref('a')));
    await settle();
    const shown = () => [card(ref('a')).querySelector('.file-name')!.textContent, card(ref('a')).querySelector('.file-type')!.textContent, card(ref('a')).title];
    expect(shown()).toEqual(['report.final.PDF', 'PDF 文件', 'C:/r.pdf']);
    expect(card(ref('a')).getAttribute('aria-label')).toBe('report.final.PDF，PDF 文件');
    answer = () => Promise.reject(new Error('gone'));
    card(ref('a')).dispatchEvent(new FocusEvent('focus'));
    await settle();
    expect([...shown(), card(ref('a')).dataset.unavailable]).toEqual(['report.final.PDF', '文件不可用', 'C:/r.pdf', 'true']);
    expect(editor.isDestroyed).toBe(false);
  });

  it('copy the whole selection from a selected card and only the card otherwise', async () => {
    answer = async (command) => (command === 'files_action' ? '已复制' : []);
    const { editor, card } = editorOf(file(ref('a')), file(ref('b')), file(ref('c')));
    const messages: string[] = [];
    editor.view.dom.addEventListener(FILE_MESSAGE, (event) => messages.push(String((event as CustomEvent<string>).detail)));
    setFileSelection(editor.view, [ref('a'), ref('b')]);
    const copy = (refId: string) => card(refId).dispatchEvent(new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, bubbles: true }));
    copy(ref('b'));
    await settle();
    copy(ref('c'));
    await settle();
    const actions = calls.filter((c) => c.command === 'files_action').map((c) => c.args);
    expect(actions).toEqual([
      { ids: [ref('a'), ref('b')], action: 'copy' },
      { ids: [ref('c')], action: 'copy' },
    ]);
    expect(messages).toEqual(['已复制', '已复制']);
    expect(card(ref('a')).dataset.fileSelected).toBe('true');
  });

  it('are removed together as one undo step, and the selection keeps only cards still there', () => {
    const { editor, refs } = editorOf(file(ref('a')), p('x'), file(ref('b')), file(ref('c')));
    setFileSelection(editor.view, [ref('a'), ref('c')]);
    removeFiles(editor.view, new Set([ref('a'), ref('c')]));
    expect([refs(), selectedFiles(editor.state).size]).toEqual([[ref('b')], 0]);
    undo(editor.state, editor.view.dispatch);
    expect(refs()).toEqual([ref('a'), ref('b'), ref('c')]);
    setFileSelection(editor.view, [ref('a'), ref('b')]);
    editor.commands.deleteRange({ from: 0, to: 1 });
    expect([...selectedFiles(editor.state)]).toEqual([ref('b')]);
  });

  it('are left out of a paste when the page or the paste already holds them', () => {
    const { editor } = editorOf(file(ref('a')), p('end'));
    const node = (refId: string) => editor.schema.nodeFromJSON(file(refId));
    const transform = (slice: Slice) => editor.view.someProp('transformPasted', (f) => f(slice, editor.view, false)) ?? slice;
    const end = editor.state.doc.content.size - 1;
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, end)));
    const kept = transform(new Slice(Fragment.from([node(ref('a')), node(ref('b')), node(ref('b'))]), 0, 0));
    const pasted: string[] = [];
    kept.content.forEach((n) => pasted.push(n.attrs.refId as string));
    expect(pasted).toEqual([ref('b')]);
    // A card replaced by the paste itself does not count.
    editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, 0)));
    expect(transform(new Slice(Fragment.from(node(ref('a'))), 0, 0)).content.childCount).toBe(1);
  });

  it('relink to the chosen file, and refuse one the page already holds', async () => {
    let chosen = ref('c');
    answer = async (command) =>
      command === 'files_choose' ? { nodes: [file(chosen)], files: [{ refId: chosen, name: 'c.txt', path: 'C:/c.txt', available: true }] } : [];
    const { editor, card, refs } = editorOf(file(ref('a')), file(ref('b')));
    const messages: string[] = [];
    editor.view.dom.addEventListener(FILE_MESSAGE, (event) => messages.push(String((event as CustomEvent<string>).detail)));
    const relink = async (refId: string) => {
      card(refId).querySelector<HTMLButtonElement>('.file-more')!.click();
      const item = [...document.querySelectorAll<HTMLButtonElement>('.file-menu [role="menuitem"]')].find((b) => b.textContent === '重新关联');
      item!.click();
      await vi.waitFor(() => expect(messages.length).toBeGreaterThan(0));
    };
    await relink(ref('a'));
    expect([refs(), messages]).toEqual([[ref('c'), ref('b')], ['']]);
    expect(calls.find((c) => c.command === 'files_choose')?.args).toEqual({ referenceOnly: true });
    chosen = ref('b');
    messages.length = 0;
    await relink(ref('c'));
    expect([refs(), messages]).toEqual([[ref('c'), ref('b')], ['重新关联失败：本页已有该文件，请选择其他文件']]);
  });
});
