import { afterEach, describe, expect, it, vi } from 'vitest';
import type { JsonNode } from './identity';

let answer: (ids: string[]) => Promise<unknown> = () => Promise.resolve([]);
vi.mock('../framework', async (original) => ({
  ...(await original<typeof import('../framework')>()),
  trackedInvoke: (command: string, args: { ids: string[] }) =>
    command === 'note_link_metadata' ? answer(args.ids) : Promise.reject(new Error('not built yet')),
}));
const { NoteEditor } = await import('./noteEditor');

const link = (target: string, blockId: string): JsonNode => ({ type: 'noteLink', attrs: { targetPageId: target, blockId } });
const made: InstanceType<typeof NoteEditor>[] = [];
afterEach(() => made.splice(0).forEach((e) => e.destroy()));

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function setup(daily: Map<string, string>, onOpenNote: (id: string) => Promise<unknown> = async () => {}) {
  const scroller = document.createElement('div');
  const mount = document.createElement('div');
  scroller.append(mount);
  document.body.append(scroller);
  const status: string[] = [];
  const editor = new NoteEditor(mount, scroller, 'a', {
    identified: true,
    writesHeld: false,
    documentForPage: () => ({ type: 'doc', content: [link('b', 'l1'), link('gone', 'l2'), link('old', 'l3'), link('x', 'l4')] }),
    dailyTitles: () => daily,
    onOpenNote,
    onstatus: (t) => status.push(t),
  });
  made.push(editor);
  const buttons = () => [...mount.querySelectorAll<HTMLButtonElement>('button.note-link')];
  const shown = () => buttons().map((b) => [b.dataset.noteLink, b.dataset.state, b.textContent, b.getAttribute('aria-disabled')]);
  return { editor, buttons, shown, status };
}

describe('note-link views', () => {
  it('show island titles first, then the stored state, and follow a rename', async () => {
    const asked: string[][] = [];
    answer = (ids) => {
      asked.push(ids);
      return Promise.resolve([
        { pageId: 'old', title: '  ', state: 'archived', revision: 1 },
        { pageId: 'x', title: 'X', state: 'deleted', revision: 2 },
      ]);
    };
    const daily = new Map([['b', 'Plan']]);
    const { editor, shown } = setup(daily);
    await settle();
    expect(asked).toEqual([['gone', 'old', 'x']]);
    expect(shown()).toEqual([
      ['b', 'daily', 'Plan', 'false'],
      ['gone', 'missing', '链接已失效', 'true'],
      ['old', 'archived', '无标题', 'false'],
      ['x', 'deleted', '便笺已删除', 'true'],
    ]);
    daily.set('b', 'Plan v2');
    editor.refreshNoteLinks();
    await settle();
    expect(shown()[0]).toEqual(['b', 'daily', 'Plan v2', 'false']);
  });

  it('shows every looked-up link as re-readable when the metadata fails, and opens targets', async () => {
    answer = () => Promise.reject(new Error('保存服务不可用'));
    const opened: string[] = [];
    const { buttons, shown, status } = setup(new Map(), async (id) => {
      opened.push(id);
      throw new Error('目标页已不可用');
    });
    await settle();
    expect(shown().map((s) => s[2])).toEqual(['重新读取便笺', '重新读取便笺', '重新读取便笺', '重新读取便笺']);
    buttons()[1]!.click();
    await settle();
    expect(opened).toEqual(['gone']);
    expect(status).toContain('目标页已不可用');
  });
});
