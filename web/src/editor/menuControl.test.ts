import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { undo } from '@tiptap/pm/history';
import type { JsonNode } from './identity';
import type { LinkHost, Produced } from './menuControl.svelte';

let answer: (command: string, args: unknown) => Promise<unknown> = () => Promise.reject(new Error('unavailable'));
vi.mock('../framework', async (original) => ({
  ...(await original<typeof import('../framework')>()),
  trackedInvoke: (command: string, args: unknown) => answer(command, args),
  // No window events here: a real handle would keep retrying the event socket after the test.
  getCurrent: () => ({ onBlur: () => Promise.resolve(() => Promise.resolve()) }),
}));

const { NoteEditor } = await import('./noteEditor');
const { EditorMenus, SOURCE_NOT_WRITABLE } = await import('./menuControl.svelte');
const { ONLY_WEB_LINKS } = await import('./menus');

const made: InstanceType<typeof NoteEditor>[] = [];
afterEach(() => {
  made.splice(0).forEach((e) => e.destroy());
  document.body.innerHTML = '';
});

function setup(blocks: JsonNode[] = [{ type: 'paragraph' }], host: LinkHost = {}) {
  const scroller = document.createElement('div');
  scroller.className = 'editor-scroll';
  const mount = document.createElement('div');
  scroller.append(mount);
  document.body.append(scroller);
  const opened: string[] = [];
  const menus = new EditorMenus(true, document.createElement('div'), scroller, host, async (url) => opened.push(url));
  const pages: Record<string, JsonNode> = { a: { type: 'doc', content: blocks } };
  const status: string[] = [];
  const editor = new NoteEditor(mount, scroller, 'a', {
    identified: true,
    writesHeld: false,
    menus,
    documentForPage: (id) => pages[id],
    onstatus: (text) => status.push(text),
  });
  made.push(editor);
  menus.setActive(true);
  const view = editor.library!.view;
  view.focus();
  // Chromium reports the focus of a focused contenteditable; happy-dom does not always.
  vi.spyOn(view, 'hasFocus').mockReturnValue(true);
  const type = (text: string) => view.dispatch(view.state.tr.insertText(text));
  const key = (k: string, options: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...options });
    view.dom.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const labels = () => menus.items.map((item) => item.label);
  const blocksNow = () => (view.state.doc.toJSON() as JsonNode).content!;
  return { editor, menus, view, type, key, labels, blocksNow, opened, status };
}

describe('slash menu', () => {
  it('filters while typing, closes on Escape until the query changes, and chooses with Enter', () => {
    const { menus, type, key, labels } = setup();
    type('/');
    expect(labels()).toHaveLength(10);
    type('dai');
    expect(labels()).toEqual(['待办']);
    expect(key('Escape')).toBe(true);
    expect(menus.slash).toBeNull();
    // The same query again (an edit elsewhere) keeps it closed; one more character opens it.
    type('');
    expect(menus.slash).toBeNull();
    type('q');
    expect([menus.slash?.query, labels()]).toEqual(['daiq', []]);
    type('x'.repeat(17));
    expect(menus.slash).toBeNull();
  });

  it('moves the choice with wrap-around and turns the paragraph into the chosen block as one undo step', () => {
    const { menus, type, key, blocksNow, view } = setup();
    type('/');
    key('ArrowUp');
    expect(menus.items[menus.chosen]?.id).toBe('link');
    key('ArrowDown');
    key('ArrowDown');
    expect(menus.items[menus.chosen]?.id).toBe('taskList');
    key('Enter');
    // The library keeps an empty paragraph after a last block that is not one.
    expect(blocksNow().map((b) => b.type)).toEqual(['taskList', 'paragraph']);
    expect(menus.slash).toBeNull();
    undo(view.state, view.dispatch);
    expect(blocksNow()[0]?.content?.[0]?.text).toBe('/');
  });
});

describe('the file flow', () => {
  it('puts the chosen files in place of the slash text, and changes nothing when the dialog is cancelled', async () => {
    const ref = 'f'.repeat(64);
    let chosen: unknown = null;
    answer = async (command) => (command === 'files_choose' ? chosen : null);
    const { menus, type, blocksNow, status } = setup();
    type('/wenjian');
    menus.chooseSlash('file');
    await vi.waitFor(() => expect(status.at(-1)).toBe(''));
    expect(blocksNow()[0]?.content?.[0]?.text).toBe('/wenjian');
    chosen = { nodes: [{ type: 'file', attrs: { refId: ref } }], files: [{ refId: ref, name: 'a.txt', path: 'C:/a.txt', available: true }] };
    type('x');
    menus.chooseSlash('file');
    await vi.waitFor(() => expect(blocksNow().map((b) => b.type)).toEqual(['file', 'paragraph']));
    expect(status.at(-1)).toBe('');
  });
});

describe('links', () => {
  it('opens a web link with Ctrl+Enter and refuses other addresses', async () => {
    const link = (href: string): JsonNode => ({
      type: 'paragraph',
      content: [{ type: 'text', text: 'go', marks: [{ type: 'link', attrs: { href } }] }],
    });
    const { menus, key, view, opened } = setup([link('https://example.com/a')]);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 2)));
    expect(key('Enter', { ctrlKey: true })).toBe(true);
    await Promise.resolve();
    expect(opened).toEqual(['https://example.com/a']);
    await menus.openLink('ftp://example.com');
    expect(menus.errorLine).toBe(ONLY_WEB_LINKS);
  });
});

describe('note links', () => {
  it('inserts the chosen page in place of the slash paragraph, once the host confirms it', async () => {
    const onChooseNote = vi.fn(() => true);
    const { menus, type, blocksNow } = setup([{ type: 'paragraph' }], { onChooseNote, queryLinks: async () => ({ items: [], more: false }) });
    type('/link');
    menus.chooseSlash('link');
    expect(menus.pending?.pickerOpen).toBe(true);
    expect(await menus.chooseNote({ pageId: 'target', title: 'T', summary: '', revision: 1, state: 'daily' })).toBe(true);
    expect(blocksNow().map((b) => [b.type, b.attrs?.targetPageId ?? null])).toEqual([
      ['noteLink', 'target'],
      ['paragraph', null],
    ]);
    expect(menus.pending).toBeNull();
  });

  it('fails the choice when the slash text changed meanwhile', async () => {
    const { menus, type, view } = setup([{ type: 'paragraph' }], { onChooseNote: () => true });
    type('/link');
    menus.chooseSlash('link');
    view.dispatch(view.state.tr.insertText('x', 2, 3));
    expect(await menus.chooseNote({ pageId: 't', title: '', summary: '', revision: 1, state: 'daily' })).toBe(false);
  });

  it('creates a linked page: the document with the link goes to the host, the editor shows it only after apply', async () => {
    let produced: Produced | null = null;
    let finish: () => void = () => {};
    const onCreateNote = vi.fn((_source: string, _target: string, _block: string, produce: () => Produced) => {
      produced = produce();
      return new Promise<void>((done) => (finish = done));
    });
    const { menus, type, blocksNow } = setup([{ type: 'paragraph' }], { onCreateNote });
    type('/page');
    menus.chooseSlash('page');
    const [source, target, block] = onCreateNote.mock.calls[0]!;
    expect(source).toBe('a');
    expect(produced!.document.content![0]).toMatchObject({ type: 'noteLink', attrs: { targetPageId: target, blockId: block } });
    // Other changes are refused while the page is created.
    type('z');
    expect(blocksNow()[0]?.content?.[0]?.text).toBe('/page');
    produced!.apply();
    finish();
    await vi.waitFor(() => expect(menus.creatingLink).toBe(false));
    expect(blocksNow().map((b) => b.type)).toEqual(['noteLink', 'paragraph']);
    expect(menus.pending).toBeNull();
  });

  it('shows why a linked page could not be made', async () => {
    const { menus, type } = setup([{ type: 'paragraph' }], {});
    type('/page');
    menus.chooseSlash('page');
    await Promise.resolve();
    expect(menus.errorLine).toBe(SOURCE_NOT_WRITABLE);
  });
});
