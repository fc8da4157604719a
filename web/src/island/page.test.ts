import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, json, rejection } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';
import { ISLAND_EVENTS } from './extension';
import type { IslandLayout, LifecycleStatus } from './layout';
import { EXIT_AGENT, EXIT_DROP, EXIT_INPUT, EXIT_ORGANIZING, type IslandPage } from './page.svelte';
import type { NoteEditor } from '../editor/noteEditor';

let native: Bridge;
let island: typeof import('./page.svelte');
let page: IslandPage;
const pages: Record<string, string> = { a: 'Alpha', b: 'Beta', c: 'Gamma' };

const stored = (pageId: string) => ({
  pageId,
  schemaVersion: 1,
  revision: 2,
  title: pages[pageId] ?? '',
  document: { type: 'doc', content: [{ type: 'paragraph' }] },
});

const layout = (generation: number, expanded: boolean, motion: Partial<NonNullable<IslandLayout['motion']>> | null = {}): IslandLayout => ({
  generation,
  geometry: {
    edge: 'top',
    expanded,
    width: 400,
    height: expanded ? 500 : 40,
    body: { x: 0, y: 0, width: 400, height: expanded ? 500 : 40 },
    controlOpacity: 1,
    contours: [],
  },
  motion:
    motion === null
      ? null
      : {
          transitionId: 4,
          active: false,
          floating: false,
          gesture: false,
          snapEdge: null,
          openness: expanded ? 1 : 0,
          contentWidth: 400,
          contentHeight: 500,
          material: 'black',
          requestedMaterial: 'black',
          fallback: null,
          memory: { width: 400, height: 500 },
          ...motion,
        },
});

const commands = () => native.calls.map((call) => call.command);
const bodies = (command: string) => native.calls.filter((call) => call.command === command).map((call) => call.body);
const settle = () => vi.advanceTimersByTimeAsync(0);
// Start-up waits for an animation frame, which the fake clock has to pass.
async function started(): Promise<void> {
  const running = page.start();
  await vi.advanceTimersByTimeAsync(100);
  await running;
}

// An editor stand-in with the operations the page uses.
function fakeEditor(over: Partial<Record<keyof NoteEditor, unknown>> = {}) {
  return {
    canSwitch: () => true,
    isImporting: () => false,
    setReadOnly: vi.fn(),
    activatePage: vi.fn(),
    clearSearchHighlight: vi.fn(),
    focus: vi.fn(),
    ...over,
  } as unknown as NoteEditor;
}

beforeEach(async () => {
  vi.useFakeTimers();
  native = bridge('/index.html?window=main&poc=09');
  native.answers.storage_index = () =>
    json({ pages: Object.entries(pages).map(([pageId, title]) => ({ pageId, title, summary: '' })), settings: { currentPage: 'a' }, warning: null });
  native.answers.storage_page = (call) => json(stored((call.body as { id: string }).id));
  native.answers.storage_save = (call) => {
    const { requestId, page: saved } = call.body as { requestId: string; page: { pageId: string; revision: number } };
    return json({ requestId, pageId: saved.pageId, revision: saved.revision });
  };
  native.answers.storage_settings = () => json(null);
  native.answers.update_saved = () => json(null);
  native.answers.lifecycle_saved = () => json(null);
  vi.resetModules();
  island = await import('./page.svelte');
  page = new island.IslandPage({ loadEditorModule: async () => ({ default: null }), reducedMotion: () => null });
});

afterEach(() => {
  page.teardown();
  vi.useRealTimers();
});

describe('start-up', () => {
  it('registers its listeners in order, then reads, lays out, readies and reports ready to the system', async () => {
    native.answers.island_layout = () => json(layout(1, false));
    native.answers.motion_action = () => json(null);
    native.answers.system_ready = () => json(null);
    native.answers.agent_ready = () => json(null);
    native.answers.link_status = () => json({ enabled: true, generation: 0, phase: 'none', domain: '' });
    native.answers.lifecycle_status = () => json({ revision: 0, session: null, phase: 'normal' });
    await started();
    const listened = native
      .socket()
      .sent.flatMap((message) => ((message as { listen?: { event: string } }).listen ? [(message as { listen: { event: string } }).listen.event] : []));
    expect(listened.filter((name) => ISLAND_EVENTS.includes(name as never))).toEqual([...ISLAND_EVENTS]);
    const order = commands().filter((c) => !c.startsWith('appearance') && !c.startsWith('update'));
    expect(order).toEqual(['storage_index', 'island_layout', 'search_close', 'motion_action', 'system_ready', 'agent_ready', 'link_status', 'lifecycle_status', 'storage_page']);
    expect(bodies('motion_action')).toEqual([{ action: { type: 'ready' } }]);
    expect(bodies('agent_ready')).toEqual([{ closing: false }]);
    expect([page.layout?.generation, page.lifecycle.revision, page.errorText]).toEqual([1, 0, '']);
  });

  it('runs on when native parts answer "not built yet": the error shows and the system is still told', async () => {
    native.answers.agent_ready = () => json(null);
    native.answers.link_status = () => json(null);
    await started();
    expect(commands()).toEqual(expect.arrayContaining(['system_ready', 'agent_ready', 'link_status']));
    expect(commands()).not.toContain('lifecycle_status');
    expect(page.errorText).toBe('not built yet: system_ready');
    expect(page.layout).toBeNull();
  });

  it('runs the steps others add right after system_ready', async () => {
    const seen: string[] = [];
    page.extensions.push({ afterSystemReady: async () => void seen.push(commands().at(-1) ?? '') });
    native.answers.system_ready = () => json(null);
    await started();
    expect(seen).toEqual(['system_ready']);
  });
});

describe('layout and lifecycle records', () => {
  it('keeps the newest generation and accepts an equal one', () => {
    page.applyLayout(layout(7, false));
    page.applyLayout(layout(6, true));
    expect([page.layout?.generation, page.expanded]).toEqual([7, false]);
    page.applyLayout(layout(7, true));
    expect(page.expanded).toBe(true);
  });

  it('ignores a lifecycle status whose revision is not newer', () => {
    page.applyLifecycle({ revision: 3, session: null, phase: 'temporary' });
    page.applyLifecycle({ revision: 3, session: null, phase: 'hidden' });
    expect(page.lifecycle.phase).toBe('temporary');
  });

  it('remembers the resting window only while the lifecycle is normal', async () => {
    await page.loadPageStorage();
    const store = page.directory!.persistence;
    page.applyLayout(layout(1, true, { active: true, memory: { width: 1, height: 1 } }));
    expect(store.currentSettings().window).toBeUndefined();
    page.applyLifecycle({ revision: 0, session: null, phase: 'temporary' });
    page.applyLayout(layout(2, true, { memory: { width: 2, height: 2 } }));
    expect(store.currentSettings().window).toBeUndefined();
    page.applyLifecycle({ revision: 1, session: null, phase: 'normal' });
    page.applyLayout(layout(3, true, { memory: { width: 3, height: 3 }, requestedMaterial: 'glass' }));
    expect([store.currentSettings().window, store.currentSettings().material]).toEqual([{ width: 3, height: 3 }, 'glass']);
  });

  it.each([
    ['the current transition', layout(1, true), 4, true],
    ['an older transition', layout(1, true), 3, false],
    ['a floating island', layout(1, true, { floating: true }), 4, false],
    ['a gesture', layout(1, true, { gesture: true }), 4, false],
    ['a collapsed island', layout(1, false), 4, false],
  ])('collapses on an outside click only for %s', async (_, record, transition, sent) => {
    native.answers.motion_action = () => json(null);
    page.applyLayout(record);
    page.handleOutsideClick(transition);
    await settle();
    expect(bodies('motion_action')).toEqual(sent ? [{ action: { type: 'outside', transition } }] : []);
  });

  it('goes back to the page a hide session began on, the drop session\'s start page first', async () => {
    await page.loadPageStorage();
    await page.switchToPage(1);
    page.interruptDrop = () => ({ pageId: 'a', expanded: false });
    page.applyLifecycle({ revision: 0, session: 3, phase: 'hidden' });
    page.interruptDrop = () => null;
    await page.switchToPage(2);
    page.applyLifecycle({ revision: 1, session: null, phase: 'normal' });
    await vi.waitFor(() => expect(page.currentPageId).toBe('a'));
    // Without a drop session it is the page shown when the hide began, once nothing is half done.
    page.applyLifecycle({ revision: 2, session: 4, phase: 'hidden' });
    await page.switchToPage(1);
    page.composition.start();
    page.applyLifecycle({ revision: 3, session: null, phase: 'normal' });
    await settle();
    expect(page.currentPageId).toBe('b');
    page.composition.end(performance.now() - 1000);
    page.returnToPage();
    await vi.waitFor(() => expect(page.currentPageId).toBe('a'));
  });

  it('shows a failed motion action and clears the error with the next one', async () => {
    await page.sendMotion({ type: 'target', expanded: true });
    expect(page.errorText).toBe('not built yet: motion_action');
    native.answers.motion_action = () => json(null);
    await page.sendMotion({ type: 'target', expanded: false });
    expect(page.errorText).toBe('');
  });
});

describe('focus', () => {
  it('gives the focus back to the element that had it when the window lost it, while expanded', () => {
    page.applyLayout(layout(50, true));
    const [first, second] = [document.createElement('button'), document.createElement('button')];
    document.body.append(first, second);
    page.lastFocused = first;
    page.captureFocus();
    page.lastFocused = second;
    page.returnFocus();
    expect(document.activeElement).toBe(first);
    page.applyLayout(layout(51, false));
    second.focus();
    page.returnFocus();
    expect(document.activeElement).toBe(second);
    first.remove();
    second.remove();
  });
});

describe('close feedback', () => {
  it('sends only the newest of queued states, and only while a motion frame exists', async () => {
    native.answers.motion_action = () => json(null);
    await page.sendCloseFeedback(true);
    expect(bodies('motion_action')).toEqual([]);
    page.applyLayout(layout(1, true));
    void page.sendCloseFeedback(true);
    void page.sendCloseFeedback();
    await page.sendCloseFeedback(false, false);
    expect(bodies('motion_action')).toEqual([{ action: { type: 'closeFeedback', hovered: false, pressed: false, focused: false } }]);
    await page.sendCloseFeedback(true);
    expect(bodies('motion_action').at(-1)).toEqual({ action: { type: 'closeFeedback', hovered: false, pressed: true, focused: false } });
  });
});

describe('page switching', () => {
  it('ends on the last of two quick switches; the earlier answers false without a message', async () => {
    await page.loadPageStorage();
    const slow = deferred<Response>();
    native.answers.storage_page = (call) => ((call.body as { id: string }).id === 'b' ? slow.promise : json(stored('c')));
    const first = page.switchToPage(1);
    const second = page.switchToPage(2);
    await settle();
    slow.resolve(json(stored('b')));
    expect([await first, await second]).toEqual([false, true]);
    expect([page.currentPageId, page.currentTitle, page.pageMessage, page.switching]).toEqual(['c', 'Gamma', '', false]);
    await vi.advanceTimersByTimeAsync(400);
    expect(bodies('storage_settings').at(-1)).toEqual({ settings: { currentPage: 'c' } });
  });

  it('keeps the current page when the target cannot be read', async () => {
    await page.loadPageStorage();
    native.answers.storage_page = () => rejection('保存服务不可用');
    expect(await page.switchToPage(1)).toBe(false);
    expect([page.currentPageId, page.pageMessage]).toEqual(['a', island.SWITCH_FAILED]);
  });

  it('switches to the page shown without reading it again, sliding in from the left', async () => {
    await page.loadPageStorage();
    await page.switchToPage(0);
    const reads = bodies('storage_page').length;
    expect(await page.switchToPage(0)).toBe(true);
    expect(bodies('storage_page')).toHaveLength(reads);
    expect(page.slide.direction).toBe(-1);
  });

  it('refuses to switch while the editor cannot, and adds pages only while writable', async () => {
    await page.loadPageStorage();
    page.editorMounted(fakeEditor({ canSwitch: () => false }));
    expect(await page.switchToPage(1)).toBe(false);
    page.editorMounted(fakeEditor());
    page.updatePreparing = 1;
    await page.addPage();
    expect(page.titles).toHaveLength(3);
    page.updatePreparing = null;
    await page.addPage();
    expect([page.titles.length, page.currentIndex, page.currentTitle]).toEqual([4, 3, '']);
  });

  it('marks the storage failed when the list cannot be read', async () => {
    native.answers.storage_index = () => rejection('数据库已损坏');
    await expect(page.loadPageStorage()).rejects.toBeDefined();
    expect([page.storageFailed, page.errorText, page.canSwitch()]).toEqual([true, island.STORAGE_FAILED, false]);
  });
});

describe('saving before exit', () => {
  it.each([
    ['an agent operation', (p: IslandPage) => (p.agentBusy = true), EXIT_AGENT],
    ['an organization', (p: IslandPage) => (p.organizing = true), EXIT_ORGANIZING],
    ['an image drop', (p: IslandPage) => (p.dropPhase = 'loading'), EXIT_DROP],
    ['an editor that cannot switch', (p: IslandPage) => p.editorMounted(fakeEditor({ canSwitch: () => false })), EXIT_INPUT],
  ])('refuses during %s and keeps running', async (_, set, text) => {
    await page.loadPageStorage();
    set(page);
    await page.exitPage();
    expect([page.errorText, page.exiting]).toEqual([text, false]);
    expect(commands()).not.toContain('storage_finish_exit');
  });

  it('saves the last edit, then finishes the exit', async () => {
    native.answers.agent_ready = () => json(null);
    native.answers.storage_finish_exit = () => json(null);
    await page.loadPageStorage();
    await page.loadEditor();
    page.directory!.persistence.edit('a', { title: 'last' });
    await page.exitPage();
    const tail = commands().filter((c) => ['agent_ready', 'storage_save', 'storage_finish_exit'].includes(c));
    expect(tail).toEqual(['agent_ready', 'storage_save', 'storage_finish_exit']);
    expect(page.exiting).toBe(true);
  });

  it('stays usable when the save fails, with the store showing why', async () => {
    native.answers.agent_ready = () => json(null);
    native.answers.storage_save = () => rejection('database is locked');
    const setReadOnly = vi.fn();
    await page.loadPageStorage();
    page.editorMounted(fakeEditor({ setReadOnly }));
    await page.loadEditor();
    page.directory!.persistence.edit('a', { title: 'last' });
    await page.exitPage();
    expect([page.exiting, commands().includes('storage_finish_exit')]).toEqual([false, false]);
    expect(page.storeStatus.error).not.toBe('');
    expect(bodies('agent_ready')).toEqual([{ closing: true }, { closing: false }]);
    expect(setReadOnly.mock.calls).toEqual([[true], [false]]);
  });
});

describe('update preparation', () => {
  it('answers only the newest request once the composition ended, and stays prepared until it ends', async () => {
    await page.loadPageStorage();
    page.composition.start();
    void page.prepareForUpdate(5);
    void page.prepareForUpdate(6);
    await vi.advanceTimersByTimeAsync(200);
    expect(bodies('update_saved')).toEqual([]);
    page.composition.end(performance.now());
    await vi.advanceTimersByTimeAsync(200);
    expect(bodies('update_saved')).toEqual([{ id: 6, saved: true }]);
    page.endUpdatePreparation(5);
    expect(page.writable).toBe(false);
    page.endUpdatePreparation(6);
    expect(page.writable).toBe(true);
  });

  it('answers saved false when the list cannot be read or the save fails', async () => {
    native.answers.storage_save = () => rejection('database is locked');
    await page.loadPageStorage();
    await page.loadEditor();
    page.directory!.persistence.edit('a', { title: 'x' });
    await page.prepareForUpdate(3);
    expect(bodies('update_saved')).toEqual([{ id: 3, saved: false }]);
  });
});

describe('hide receipts', () => {
  const hidden = (revision: number, hideToken: number): LifecycleStatus => ({ revision, session: null, phase: 'hidden', retention: 'waiting-save', hideToken });

  it('acknowledges each hide token once, after the save the hide asked for', async () => {
    await page.loadEditor();
    const slow = deferred<Response>();
    const answer = native.answers.storage_save!;
    native.answers.storage_save = (call) => slow.promise.then(() => answer(call));
    page.directory!.persistence.edit('a', { title: 'unsaved' });
    page.applyLifecycle(hidden(0, 9));
    await settle();
    expect(bodies('lifecycle_saved')).toEqual([]);
    slow.resolve(json(null));
    await settle();
    expect(bodies('lifecycle_saved')).toEqual([{ token: 9 }]);
    page.applyLifecycle(hidden(1, 9));
    await settle();
    expect(bodies('lifecycle_saved')).toEqual([{ token: 9 }]);
  });

  it('sends none while the store has an error', async () => {
    native.answers.storage_save = () => rejection('database is locked');
    await page.loadPageStorage();
    await page.loadEditor();
    page.directory!.persistence.edit('a', { title: 'unsaved' });
    page.applyLifecycle(hidden(0, 2));
    await vi.advanceTimersByTimeAsync(3000);
    expect(bodies('lifecycle_saved')).toEqual([]);
  });
});
