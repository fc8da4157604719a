import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { JsonNode } from './identity';
import { runLiveTitles, type TitleChannel } from './readonly';

const calls: { command: string; args: unknown }[] = [];
let answer: (command: string, args: unknown) => Promise<unknown> = () => Promise.resolve(null);

vi.mock('../framework', async (original) => ({
  ...(await original<typeof import('../framework')>()),
  trackedInvoke: (command: string, args: unknown) => {
    calls.push({ command, args });
    return answer(command, args);
  },
}));

const { default: ReadOnly } = await import('./ReadOnly.svelte');

const asset = 'a'.repeat(64);
const ref = 'f'.repeat(64);
const text = (t: string, marks?: JsonNode['marks']): JsonNode => ({ type: 'text', text: t, ...(marks ? { marks } : {}) });
const p = (...content: JsonNode[]): JsonNode => ({ type: 'paragraph', content });

let host: HTMLElement;
let shown: ReturnType<typeof mount> | null = null;
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

// Every watched element is in view at once.
class InView {
  constructor(private readonly report: (entries: { isIntersecting: boolean }[]) => void) {}
  observe() {
    this.report([{ isIntersecting: true }]);
  }
  disconnect() {}
}

beforeEach(() => {
  vi.stubGlobal('IntersectionObserver', InView);
  calls.length = 0;
  host = document.createElement('div');
  document.body.append(host);
});
afterEach(() => {
  if (shown) void unmount(shown);
  shown = null;
  host.remove();
});

async function render(document: JsonNode) {
  shown = mount(ReadOnly, { target: host, props: { document } });
  flushSync();
  await settle();
  return host.querySelector('article.readonly')!;
}

describe('ReadOnly', () => {
  it('draws every node type', async () => {
    answer = (command) => {
      if (command === 'note_link_metadata') return Promise.resolve([{ pageId: 'p1', title: 'Target', state: 'daily', revision: 1 }]);
      if (command === 'files_info') return Promise.resolve([{ refId: ref, name: 'plan.txt', path: '/d/plan.txt', available: false }]);
      return Promise.reject(new Error('no'));
    };
    const article = await render({
      type: 'doc',
      content: [
        p(text('bold', [{ type: 'bold' }]), text('ink', [{ type: 'textStyle', attrs: { color: '#A8C7FA' } }]), text('other', [{ type: 'textStyle', attrs: { color: '#123456' } }]), { type: 'hardBreak' }, text('lined', [{ type: 'underline' }, { type: 'strike' }, { type: 'italic' }, { type: 'link', attrs: { href: 'https://x.org' } }])),
        { type: 'heading', attrs: { level: 9 }, content: [text('h')] },
        { type: 'heading', content: [text('h2')] },
        { type: 'bulletList', content: [{ type: 'listItem', content: [p(text('b'))] }] },
        { type: 'orderedList', attrs: { start: 0 }, content: [{ type: 'listItem', content: [p(text('o'))] }] },
        { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: true }, content: [p(text('t'))] }, { type: 'taskItem', attrs: { checked: false }, content: [p(text('u'))] }] },
        { type: 'image', attrs: { assetId: asset, alt: 'pic', width: 200, height: 100 } },
        { type: 'image', attrs: { src: 'https://x.org/a.png' } },
        { type: 'file', attrs: { refId: ref } },
        { type: 'noteLink', attrs: { targetPageId: 'p1' } },
        { type: 'horizontalRule' },
        { type: 'blockquote', content: [p(text('q'))] },
        { type: 'codeBlock', content: [text('c')] },
        { type: 'mystery', content: [p(text('inner'))] },
      ],
    });
    expect(article.getAttribute('aria-label')).toBe('只读内容');
    const spans = [...article.querySelectorAll(':scope > p:first-child > span')].map((s) => [s.textContent, s.getAttribute('style')]);
    expect(spans).toEqual([
      ['bold', 'font-weight: 600;'],
      ['ink', 'color: var(--ink-blue, #2861a8);'],
      ['other', 'color: #123456;'],
      ['lined', 'font-style: italic; text-decoration: underline line-through;'],
    ]);
    expect(article.querySelector('p br')).not.toBeNull();
    expect(article.querySelector('a')).toBeNull();
    expect([...article.querySelectorAll('h6, h2')].map((h) => h.localName)).toEqual(['h6', 'h2']);
    expect(article.querySelector('ol')?.getAttribute('start')).toBe('1');
    const tasks = [...article.querySelectorAll('ul.tasks > li.task')];
    expect(tasks.map((t) => [t.classList.contains('done'), t.querySelector('[role="img"]')?.getAttribute('aria-label'), t.querySelector('.check')?.textContent])).toEqual([
      [true, '已完成', '✓'],
      [false, '未完成', ''],
    ]);
    expect(article.querySelectorAll('.asset')).toHaveLength(1);
    expect(article.querySelector('.asset button')?.getAttribute('aria-label')).toBe('查看图片：pic');
    expect(article.querySelector('.archived-file .state')?.textContent).toBe('文件不可用');
    expect(article.querySelector('.archived-file .filename')?.getAttribute('aria-label')).toBe('打开 plan.txt');
    expect(article.querySelector('.reading-link')?.textContent?.trim()).toBe('Target');
    expect(article.querySelector('hr')).not.toBeNull();
    expect(article.querySelector('blockquote p')?.textContent).toBe('q');
    expect(article.querySelector('pre code')?.textContent).toBe('c');
    expect(article.lastElementChild?.textContent).toBe('inner');
  });

  it('shows an unreadable thumbnail as unavailable and still opens the preview', async () => {
    answer = (command) => (command === 'preview_open' ? Promise.resolve(null) : Promise.reject(new Error('gone')));
    const article = await render({ type: 'doc', content: [{ type: 'image', attrs: { assetId: asset } }] });
    const button = article.querySelector<HTMLButtonElement>('.asset button')!;
    expect(button.textContent?.trim()).toBe('图片暂不可用');
    button.click();
    await settle();
    expect(calls.at(-1)).toEqual({ command: 'preview_open', args: { id: asset } });
  });

  it('runs one file action at a time', async () => {
    let finish: () => void = () => {};
    answer = (command) => {
      if (command === 'files_info') return Promise.resolve([{ refId: ref, name: 'a.txt', path: '/a.txt', available: true }]);
      return new Promise((resolve) => (finish = () => resolve('已复制')));
    };
    const article = await render({ type: 'doc', content: [{ type: 'file', attrs: { refId: ref } }] });
    const copy = [...article.querySelectorAll('button')].find((b) => b.textContent === '复制文件')!;
    copy.click();
    copy.click();
    await settle();
    expect(calls.filter((c) => c.command === 'files_action')).toEqual([{ command: 'files_action', args: { ids: [ref], action: 'copy' } }]);
    finish();
    await settle();
    expect(article.querySelector('[role="status"]')?.textContent).toBe('已复制');
  });
});

describe('live note-link titles', () => {
  function fakeChannel() {
    let handler: (data: unknown) => void = () => {};
    const posted: unknown[] = [];
    const channel: TitleChannel & { closed: boolean } = {
      closed: false,
      listen: (h) => (handler = h),
      postMessage: (m) => posted.push(m),
      close: () => (channel.closed = true),
    };
    return { channel, posted, send: (data: unknown) => handler(data) };
  }

  it('prefers the island page live title over the stored one and reloads on a refresh naming a target', async () => {
    const { channel, posted, send } = fakeChannel();
    let finish: (v: { pageId: string; title: string; state: string; revision: number }[]) => void = () => {};
    const shown: Map<string, { state: string; title: string }>[] = [];
    const reload = vi.fn();
    const stop = runLiveTitles(['a', 'b'], (t) => shown.push(t), reload, {
      channel: () => channel,
      metadata: () => new Promise((resolve) => (finish = resolve)),
    });
    expect(posted).toEqual([{ request: ['a', 'b'] }]);
    expect(shown.at(-1)?.size).toBe(0);
    send({ titles: [['a', 'Renamed'], ['elsewhere', 'x']] });
    finish([{ pageId: 'a', title: 'Old', state: 'daily', revision: 1 }]);
    await Promise.resolve();
    await Promise.resolve();
    expect([...shown.at(-1)!]).toEqual([
      ['a', { state: 'daily', title: 'Renamed' }],
      ['b', { state: 'missing', title: '链接已失效' }],
    ]);
    send({ refresh: ['elsewhere'] });
    expect(reload).not.toHaveBeenCalled();
    send({ refresh: ['b'] });
    send({ refreshAll: true });
    expect(reload).toHaveBeenCalledTimes(2);
    stop();
    expect(channel.closed).toBe(true);
  });

  it('shows every target as re-readable when the metadata cannot be read', async () => {
    const shown: Map<string, { state: string; title: string }>[] = [];
    runLiveTitles(['a'], (t) => shown.push(t), () => {}, { channel: () => null, metadata: () => Promise.reject(new Error('x')) });
    await Promise.resolve();
    await Promise.resolve();
    expect([...shown.at(-1)!]).toEqual([['a', { state: 'error', title: '重新读取便笺' }]]);
  });
});
