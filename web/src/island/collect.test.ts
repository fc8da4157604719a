import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { deferred, json, rejection } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import type { IslandPage } from './page.svelte';
import type { NoteEditor } from '../editor/noteEditor';
import { collectionDocument, NOTHING_TO_COLLECT } from './collectDocument';
import LinkPrompt from './LinkPrompt.svelte';

let native: Bridge;
let page: IslandPage;
let collect: typeof import('./collect');

const stored = (pageId: string) => ({ pageId, schemaVersion: 1, revision: 2, title: pageId, document: { type: 'doc', content: [{ type: 'paragraph' }] } });
const commands = () => native.calls.map((call) => call.command);
const bodies = (command: string) => native.calls.filter((call) => call.command === command).map((call) => call.body);
const settle = () => vi.advanceTimersByTimeAsync(0);
const snapshot = (text: string, html = '', images: { assetId: string; width: number; height: number }[] = []) => json({ text, html, images });
// The text of each daily page after the first, as the store holds it.
const collected = () =>
  page.directory!.items.slice(1).map((item) => {
    const document = page.directory!.persistence.page(item.pageId)?.document as { content: { content?: { text: string }[] }[] };
    return document.content.map((block) => block.content?.map((t) => t.text).join('') ?? '').join('\n');
  });
const emit = (event: string, payload: unknown) => native.socket().emit(event, payload);

beforeEach(async () => {
  vi.useFakeTimers();
  native = bridge('/index.html?window=main&poc=09');
  native.answers.storage_index = () => json({ pages: [{ pageId: 'a', title: 'a', summary: '' }], settings: { currentPage: 'a' }, warning: null });
  native.answers.storage_page = (call) => json(stored((call.body as { id: string }).id));
  native.answers.storage_save = (call) => {
    const { requestId, page: saved } = call.body as { requestId: string; page: { pageId: string; revision: number } };
    return json({ requestId, pageId: saved.pageId, revision: saved.revision });
  };
  native.answers.storage_settings = () => json(null);
  native.answers.system_action = () => json(true);
  for (const command of ['system_ready', 'agent_ready', 'lifecycle_status', 'motion_action']) native.answers[command] = () => json(null);
  native.answers.link_collection_done = () => json(null);
  native.answers.lifecycle_idle = () => json(null);
  native.answers.link_click = () => json(null);
  native.answers.link_status = () => json({ enabled: true, generation: 4, phase: 'topPrompt', domain: 'example.com' });
  native.answers.collect_snapshot = (call) => snapshot(`clip ${(call.body as { sequence: number }).sequence}`);
  vi.resetModules();
  const island = await import('./page.svelte');
  collect = await import('./collect');
  page = new island.IslandPage({ loadEditorModule: async () => ({ default: null }), reducedMotion: () => null });
  page.extensions.push(collect.collectExtension(page));
  const running = page.start();
  await vi.advanceTimersByTimeAsync(100);
  await running;
  await page.loadPageStorage();
});

afterEach(() => {
  page.teardown();
  vi.useRealTimers();
});

describe('collecting the clipboard', () => {
  it('queues eight collects and applies them in order; the ninth is refused with its notice', async () => {
    const first = deferred<Response>();
    native.answers.collect_snapshot = (call) => {
      const { sequence } = call.body as { sequence: number };
      return sequence === 1 ? first.promise : snapshot(`clip ${sequence}`);
    };
    for (let sequence = 1; sequence <= 9; sequence += 1) emit('system-collect-request', sequence);
    await settle();
    expect(bodies('collect_snapshot')).toEqual([1, 2, 3, 4, 5, 6, 7, 8].map((sequence) => ({ sequence })));
    expect(page.notice).toBe(collect.COLLECT_BUSY);
    expect(collected()).toEqual([]);
    first.resolve(snapshot('clip 1'));
    await vi.waitFor(() => expect(bodies('link_collection_done')).toHaveLength(9));
    expect(collected()).toEqual([1, 2, 3, 4, 5, 6, 7, 8].map((n) => `clip ${n}`));
    expect([page.currentIndex, page.queuedCollects, page.collecting]).toEqual([8, 0, false]);
    expect(bodies('system_action')).toEqual(Array(8).fill({ action: 'reveal' }));
    // Each request, the refused one included, is reported done and then idle.
    expect(bodies('lifecycle_idle')).toHaveLength(9);
    const saved = bodies('storage_save').map((body) => (body as { page: { pageId: string } }).page.pageId);
    expect(saved).toEqual(page.directory!.items.slice(1).map((item) => item.pageId));
  });

  it('refuses a collect during a composition and makes no page', async () => {
    page.composition.start();
    emit('system-collect-request', 3);
    await vi.waitFor(() => expect(bodies('link_collection_done')).toHaveLength(1));
    expect([page.notice, page.directory!.items.length]).toEqual([collect.COLLECT_FINISH_FIRST, 1]);
    expect(commands()).not.toContain('collect_snapshot');
  });

  it('shows a failed snapshot as the notice, not as the error banner', async () => {
    native.answers.collect_snapshot = () => rejection('剪贴板已变化，请重新收集');
    emit('system-collect-request', 3);
    await vi.waitFor(() => expect(bodies('link_collection_done')).toHaveLength(1));
    expect([page.notice, page.errorText, page.directory!.items.length]).toEqual(['剪贴板已变化，请重新收集', '', 1]);
  });

  it('cancels when the situation changed before its turn, and keeps a page collected while saving', async () => {
    const held = deferred<Response>();
    native.answers.collect_snapshot = () => held.promise;
    emit('system-collect-request', 1);
    await settle();
    page.operationEpoch += 1;
    held.resolve(snapshot('late'));
    await vi.waitFor(() => expect(bodies('link_collection_done')).toHaveLength(1));
    expect([page.notice, page.directory!.items.length]).toEqual([collect.COLLECT_CHANGED, 1]);

    const saving = deferred<Response>();
    const answer = native.answers.storage_save!;
    native.answers.collect_snapshot = () => snapshot('kept');
    native.answers.storage_save = (call) => saving.promise.then(() => answer(call));
    emit('system-collect-request', 2);
    await vi.waitFor(() => expect(bodies('storage_save')).toHaveLength(1));
    page.operationEpoch += 1;
    saving.resolve(json(null));
    await vi.waitFor(() => expect(bodies('link_collection_done')).toHaveLength(2));
    expect([page.notice, collected(), page.currentPageId]).toEqual([collect.COLLECTED_ASIDE, ['kept'], 'a']);
    expect(commands()).not.toContain('system_action');
  });

  it('leaves the new page current with a notice when the island cannot be revealed', async () => {
    native.answers.system_action = () => rejection('未能自动聚焦，请点击便笺继续编辑。');
    const setReadOnly = vi.fn();
    page.editorMounted({ canSwitch: () => true, isImporting: () => false, setReadOnly, activatePage: vi.fn(), focus: vi.fn() } as unknown as NoteEditor);
    emit('system-collect-request', 5);
    await vi.waitFor(() => expect(bodies('link_collection_done')).toHaveLength(1));
    expect([page.notice, page.currentIndex, collected()]).toEqual([collect.COLLECTED_NOT_SHOWN, 1, ['clip 5']]);
    expect(setReadOnly.mock.calls).toEqual([[true], [false]]);
  });
});

describe('collection document', () => {
  const texts = (node: { content?: unknown[]; text?: string; type: string }): string[] =>
    node.type === 'text' ? [node.text!] : (node.content ?? []).flatMap((child) => texts(child as never));

  it('takes the pictures at most 288 wide, keeping their proportions', () => {
    const made = collectionDocument({ text: 'ignored', html: '', images: [{ assetId: 'x', width: 1000, height: 500 }, { assetId: 'y', width: 200, height: 100 }] });
    expect(made.content!.map((node) => [node.type, node.attrs?.assetId, node.attrs?.width, node.attrs?.height, node.attrs?.alt, node.attrs?.src])).toEqual([
      ['image', 'x', 288, 144, '收集图片', null],
      ['image', 'y', 200, 100, '收集图片', null],
    ]);
    expect(made.content!.every((node) => typeof node.attrs?.blockId === 'string')).toBe(true);
  });

  it.each([
    ['rich text', { text: 'plain', html: '<p>Hello <b>there</b></p>' }, ['Hello ', 'there']],
    ['an image tag, as its alt text', { text: '', html: '<img src="https://example.com/a.png" alt="a cat">' }, ['a cat']],
    ['blank HTML, as the plain text', { text: 'one\ntwo', html: '<p> </p>' }, ['one', 'two']],
  ])('reads %s', (_, clip, expected) => {
    const made = collectionDocument({ ...clip, images: [] });
    expect(texts(made)).toEqual(expected);
    expect(made.content!.every((node) => typeof node.attrs?.blockId === 'string')).toBe(true);
  });

  it('keeps a lone horizontal rule and refuses a clipboard of white space', () => {
    expect(collectionDocument({ text: '', html: '<hr>', images: [] }).content!.map((node) => node.type)).toContain('horizontalRule');
    expect(() => collectionDocument({ text: ' \n\t', html: '', images: [] })).toThrow(NOTHING_TO_COLLECT);
  });
});

describe('system requests', () => {
  it('carries out a toggle only while nothing is half done, and always reports idle', async () => {
    page.switching = true;
    emit('system-request', 'toggle');
    await vi.waitFor(() => expect(bodies('lifecycle_idle')).toHaveLength(1));
    expect(bodies('system_action')).toEqual([]);
    page.switching = false;
    const interrupt = vi.fn();
    page.interruptDrop = interrupt;
    const epoch = page.operationEpoch;
    emit('system-request', 'reveal');
    await vi.waitFor(() => expect(bodies('lifecycle_idle')).toHaveLength(2));
    expect(bodies('system_action')).toEqual([{ action: 'reveal' }]);
    expect([interrupt.mock.calls.length, page.operationEpoch]).toEqual([1, epoch + 1]);
  });

  it('hands a collect request back to the native side', async () => {
    emit('system-request', 'collect');
    await vi.waitFor(() => expect(bodies('system_action')).toEqual([{ action: 'collect' }]));
    expect(commands()).not.toContain('collect_snapshot');
  });
});

describe('link prompt', () => {
  it('takes the start-up state and later ones unless of an older generation', async () => {
    expect(page.linkPrompt).toEqual({ enabled: true, generation: 4, phase: 'topPrompt', domain: 'example.com' });
    emit('link-prompt', { enabled: true, generation: 3, phase: 'none', domain: '' });
    emit('link-prompt', { enabled: true, generation: 4, phase: 'sideIcon', domain: 'example.com' });
    await settle();
    expect(page.linkPrompt.phase).toBe('sideIcon');
  });

  it.each([
    ['sideIcon', [['显示链接操作', 'card']]],
    ['topPrompt', [['关闭链接提示', 'dismiss'], ['打开', 'open']]],
    ['sideCard', [['关闭链接提示', 'dismiss'], ['打开', 'open']]],
  ] as const)('in phase %s sends each button\'s click with the shown generation', async (phase, buttons) => {
    const host = document.createElement('div');
    document.body.append(host);
    const view = mount(LinkPrompt, { target: host, props: { prompt: { enabled: true, generation: 9, phase, domain: 'example.com' }, body: { x: 0, y: 0, width: 200, height: 40 } } });
    flushSync();
    expect(host.querySelector('.link-prompt')?.getAttribute('data-phase')).toBe(phase);
    const shown = [...host.querySelectorAll('button')].map((button) => button.getAttribute('aria-label') ?? button.textContent);
    expect(shown).toEqual(buttons.map(([label]) => label));
    for (const button of host.querySelectorAll('button')) button.click();
    await settle();
    expect(bodies('link_click')).toEqual(buttons.map(([, action]) => ({ generation: 9, action })));
    if (phase !== 'sideIcon') expect(host.textContent).toContain('example.com');
    void unmount(view);
    host.remove();
  });
});
