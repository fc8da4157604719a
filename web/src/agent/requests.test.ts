import { afterEach, describe, expect, it } from 'vitest';
import { NoteEditor } from '../editor/noteEditor';
import type { JsonNode } from '../editor/identity';
import type { Change } from '../records';
import { PageStore, type Page } from '../store/pages';
import { AgentFailure, AgentRequests, markedText, type AgentHost, type AgentRequest, type Outcome } from './requests';

const para = (text: string, blockId: string): JsonNode => ({ type: 'paragraph', attrs: { blockId }, content: [{ type: 'text', text }] });
const image = (n: number): JsonNode => ({ type: 'image', attrs: { blockId: `img${n}`, assetId: n.toString(16).padStart(64, '0') } });
const doc = (...content: JsonNode[]): JsonNode => ({ type: 'doc', content });

const made: NoteEditor[] = [];
afterEach(() => made.splice(0).forEach((e) => e.destroy()));

interface Options {
  archived?: string[];
  deleted?: string[];
  /** What the organization step does with a change; by default it moves the page as asked. */
  organize?: (change: Change) => Promise<Awaited<ReturnType<AgentHost['organize']>>>;
  composing?: boolean;
  failSave?: boolean;
  pages?: Page[];
  /** What `agent_validate` rejects with, as native commands reject: an Error with the text. */
  refuseValidation?: string;
}

// The requests over a real editor and page store; native commands are answered here and logged.
function setup({ archived = [], deleted = [], composing = false, failSave = false, organize, pages, refuseValidation }: Options = {}) {
  const log: string[] = [];
  const resolved: { requestId: string; outcome: Outcome }[] = [];
  const progress: Outcome[] = [];
  const validated: Page[] = [];
  const daily = (pages ?? [{ pageId: 'a', schemaVersion: 1, revision: 3, title: 'A', document: doc(para('alpha', 'a1')) }]).map((p) => structuredClone(p));
  const store = new PageStore(daily, {}, {
    save: (requestId, page) => {
      log.push(`save ${page.pageId}@${page.revision}`);
      return failSave ? Promise.reject(new Error('disk')) : Promise.resolve({ requestId, pageId: page.pageId, revision: page.revision });
    },
    settings: () => Promise.resolve(null),
  });
  const ids = daily.map((p) => p.pageId);
  const scroller = document.createElement('div');
  const mount = document.createElement('div');
  scroller.appendChild(mount);
  document.body.appendChild(scroller);
  const editor = new NoteEditor(mount, scroller, 'a', {
    identified: true,
    writesHeld: false,
    documentForPage: (id) => store.page(id)?.document,
    ondocument: (id, document) => store.edit(id, { document }),
  });
  made.push(editor);
  const call = (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    log.push(command);
    if (command === 'agent_resolve') resolved.push(args as never);
    if (command === 'agent_progress') progress.push(args.outcome as Outcome);
    if (command === 'agent_validate') {
      validated.push(structuredClone(args.page as Page));
      if (refuseValidation) return Promise.reject(new Error(refuseValidation));
    }
    if (command === 'agent_query') return Promise.resolve({ items: [], query: args.query, live: args.live });
    if (command === 'agent_document') {
      const id = args.id as string;
      const page = { pageId: id, revision: 1, title: '', document: doc() };
      if (args.deleted) return Promise.resolve(deleted.includes(id) ? { page, state: 'deleted', from: 'archived' } : null);
      return Promise.resolve(archived.includes(id) ? { page, state: 'archived', from: null } : null);
    }
    return Promise.resolve(null);
  };
  const changes: Change[] = [];
  const moveAsAsked = (change: Change) => {
    if (change.kind !== 'move') return Promise.resolve({ page: null, dailyCount: ids.length });
    const state = change.to === 'restore' ? 'archived' : change.to;
    // A page back in the daily list is the store's to read from then on.
    if (state === 'daily') store.loaded({ pageId: change.id, schemaVersion: 1, revision: change.revision + 1, title: '', document: doc(para('b', 'b1')) });
    return Promise.resolve({ page: { pageId: change.id, revision: change.revision + 1, state, title: '' }, dailyCount: ids.length });
  };
  const host: AgentHost = {
    store,
    call: call as AgentHost['call'],
    storageFailed: () => false,
    writable: () => true,
    held: () => false,
    switching: () => false,
    dropping: () => false,
    composing: () => composing,
    editor: () => editor,
    waitForEditor: () => Promise.resolve(editor),
    readDirectory: () => Promise.resolve(),
    dailyIds: () => ids,
    currentPage: () => 'a',
    ensure: () => Promise.resolve(),
    addPage: (id) => ids.push(id),
    titlesChanged: () => {},
    switchToPage: () => Promise.resolve(true),
    organize: (change) => {
      const made = typeof change === 'function' ? change() : change;
      log.push('organize');
      changes.push(made);
      return (organize ?? moveAsAsked)(made);
    },
    setBusy: (busy) => log.push(busy ? 'busy' : 'idle'),
    reportIdle: () => {},
    now: () => 1000,
  };
  const requests = new AgentRequests(host);
  let serial = 0;
  const send = (operation: AgentRequest['operation'], expiresAt = 2000, attachments: unknown = null) =>
    requests.take({ requestId: `r${++serial}`, expiresAt, operation, attachments });
  const ask = async (operation: AgentRequest['operation']) => {
    await send(operation);
    return resolved.at(-1)!.outcome;
  };
  return { ask, send, log, resolved, progress, validated, store, editor, ids, changes };
}

describe('agent requests', () => {
  it('applies a change, reports it pending, saves it, then answers saved', async () => {
    const { ask, log, progress, validated, store } = setup();
    const outcome = await ask({ type: 'append', id: 'a', text: 'more' });
    expect(log.filter((entry) => entry !== 'agent_document')).toEqual([
      'busy',
      'agent_validate',
      'agent_progress',
      'save a@4',
      'idle',
      'agent_resolve',
    ]);
    expect(validated[0]!.revision).toBe(4);
    expect(progress[0]).toEqual({
      state: 'appliedPendingSave',
      data: { pageId: 'a', revision: 4, state: 'daily', title: 'A' },
      error: { category: 'pendingSave', message: 'Applied; waiting for save. Do not submit a new append.' },
    });
    expect(outcome).toEqual({ state: 'saved', data: { pageId: 'a', revision: 4, state: 'daily', title: 'A' } });
    expect(markedText(store.page('a')!.document)).toBe('alpha\nmore\n');
  });

  it('answers requests in arrival order, the second after the first is saved', async () => {
    const { send, log, resolved, ids } = setup();
    const first = send({ type: 'create', title: 'T', text: 'hello' });
    const second = send({ type: 'list', scope: 'all', offset: 0, limit: 1 });
    await Promise.all([first, second]);
    expect(resolved.map((r) => r.requestId)).toEqual(['r1', 'r2']);
    expect(log.indexOf('agent_query')).toBeGreaterThan(log.indexOf('agent_resolve'));
    const created = ids[1]!;
    expect(resolved[0]!.outcome).toEqual({ state: 'saved', data: { pageId: created, revision: 2, state: 'daily', title: 'T' } });
    // Saved by then: the query reads it from the store, not from the page.
    expect((resolved[1]!.outcome.data as { live: unknown[] }).live).toEqual([]);
  });

  it('reads a page with its marked text and pages its attachments', async () => {
    const images = Array.from({ length: 70 }, (_, i) => image(i + 1));
    const { ask } = setup({ pages: [{ pageId: 'p', schemaVersion: 1, revision: 1, title: 'A', document: doc(para('x', 'p1'), ...images) }] });
    const page = (await ask({ type: 'read', id: 'p', scope: 'all' })).data as { text: string; state: string; from: unknown };
    expect(page.text.startsWith(`x\n[image ${image(1).attrs!.assetId as string}]\n`)).toBe(true);
    expect([page.state, page.from]).toEqual(['daily', null]);
    const listed = (await ask({ type: 'attachments', id: 'p', scope: 'all', offset: 0, limit: 64 })).data as Record<string, unknown>;
    expect([(listed.items as unknown[]).length, listed.more, listed.nextOffset]).toEqual([64, true, 64]);
    const rest = (await ask({ type: 'attachments', id: 'p', scope: 'all', offset: 64, limit: 64 })).data as Record<string, unknown>;
    expect([(rest.items as unknown[]).length, rest.more, rest.nextOffset]).toEqual([6, false, null]);
    expect((await ask({ type: 'image', id: 'p', scope: 'all', asset: image(2).attrs!.assetId })).state).toBe('read');
  });

  it('edits a page holding a pasted, picked or dropped picture, handing the store its own image form', async () => {
    // The picture intake makes image nodes with a null source, as the editor keeps them.
    const picture: JsonNode = { type: 'image', attrs: { blockId: 'i1', assetId: 'a'.repeat(64), src: null, alt: 'p.png', width: 288, height: 144 } };
    const { ask, validated } = setup({ pages: [{ pageId: 'a', schemaVersion: 1, revision: 3, title: 'A', document: doc(para('x', 'a1'), picture) }] });
    expect((await ask({ type: 'append', id: 'a', text: 'more' })).state).toBe('saved');
    expect((await ask({ type: 'task', id: 'a', revision: 4, block: 'a1', checked: true })).error?.category ?? 'none').not.toBe('invalidInput');
    const images = validated.flatMap((page) => (page.document.content ?? []).filter((node) => node.type === 'image'));
    expect(images.length).toBeGreaterThan(0);
    for (const node of images) {
      expect(node.attrs).toMatchObject({ blockId: 'i1', assetId: 'a'.repeat(64), alt: 'p.png', width: 288, height: 144 });
      expect(node.attrs).not.toHaveProperty('src');
    }
  });

  it('answers a refused validation with the store text behind one "Error: "', async () => {
    const outcome = await setup({ refuseValidation: '未知节点属性' }).ask({ type: 'append', id: 'a', text: 'more' });
    expect(outcome).toEqual({ state: 'notApplied', data: null, error: { category: 'invalidInput', message: 'Error: 未知节点属性' } });
  });

  it('attaches the host-prepared pictures and files once each, after what the page holds', async () => {
    const fileNode = (refId: string, blockId?: string): JsonNode => ({ type: 'file', attrs: blockId ? { blockId, refId } : { refId } });
    const info = (refId: string) => ({ refId, name: `${refId}.txt`, path: `/x/${refId}.txt`, available: true });
    // Attached to a page not on screen, so that no picture is loaded.
    const pages = [
      { pageId: 'a', schemaVersion: 1, revision: 3, title: 'A', document: doc(para('alpha', 'a1')) },
      { pageId: 'b', schemaVersion: 1, revision: 3, title: 'B', document: doc(para('beta', 'b1'), fileNode('r0', 'f0')) },
    ];
    const { send, resolved, progress, store } = setup({ pages, archived: ['old'] });
    const prepared = { nodes: [image(5), fileNode('r1'), fileNode('r0'), fileNode('r1')], files: [info('r1'), info('r0')] };
    await send({ type: 'attach', id: 'b', paths: ['/x/p.png', '/x/r1.txt'], referenceOnly: false }, 2000, prepared);
    const outcome = resolved.at(-1)!.outcome;
    expect(outcome.state).toBe('saved');
    const data = outcome.data as { revision: number; attachments: { added: { type: string; blockId: string | null }[]; duplicateRefIds: string[] } };
    expect(data.revision).toBe(4);
    expect(data.attachments.added.map((item) => item.type)).toEqual(['image', 'file']);
    expect(data.attachments.duplicateRefIds).toEqual(['r0', 'r1']);
    expect(progress.at(-1)!.error?.message).toBe('Applied; waiting for save. Query this request before retrying.');
    const saved = store.page('b')!.document.content ?? [];
    expect(saved.map((node) => [node.type, node.attrs?.assetId ?? node.attrs?.refId ?? null])).toEqual([
      ['paragraph', null],
      ['file', 'r0'],
      ['image', image(5).attrs!.assetId],
      ['file', 'r1'],
      // The editor leaves the caret's line after the inserted cards, as for a drop.
      ['paragraph', null],
    ]);
    // The listed identities are the page's own.
    expect(data.attachments.added.map((item) => item.blockId)).toEqual(saved.slice(2, 4).map((node) => node.attrs?.blockId));

    const refusals: [unknown, string, string, string][] = [
      [null, 'b', 'invalidInput', 'Error: Missing host-prepared attachments'],
      [prepared, 'old', 'archived', 'Error: Target is not an editable daily page'],
      [prepared, 'zz', 'notFound', 'Error: Target is not an editable daily page'],
    ];
    for (const [attachments, id, category, message] of refusals) {
      await send({ type: 'attach', id, paths: ['/x/p.png'], referenceOnly: false }, 2000, attachments);
      expect([id, resolved.at(-1)!.outcome]).toEqual([id, { state: 'notApplied', data: null, error: { category, message } }]);
    }
    expect(store.page('b')!.revision).toBe(4);
  });

  it('refuses with the category and the error text form', async () => {
    const terms = (n: number) => Array.from({ length: n }, (_, i) => `t${i}`).join(' ');
    const cases: [string, Options, AgentRequest['operation'], string, string][] = [
      ['composition', { composing: true }, { type: 'status' }, 'busy', 'Error: Complete the current input or operation, then retry'],
      ['33 terms', {}, { type: 'search', query: terms(33), scope: 'all', offset: 0, limit: 5 }, 'invalidInput', 'Error: Query or offset exceeds the limit'],
      ['limit 65', {}, { type: 'attachments', id: 'a', scope: 'all', offset: 0, limit: 65 }, 'invalidInput', 'Error: Invalid attachment pagination'],
      ['scope', {}, { type: 'read', id: 'a', scope: 'daily' }, 'invalidInput', 'Error: Invalid read scope'],
      ['missing', {}, { type: 'read', id: 'zz', scope: 'all' }, 'notFound', 'Error: Page not found'],
      ['archived append', { archived: ['old'] }, { type: 'append', id: 'old', text: 'x' }, 'archived', 'Error: Archived pages are read-only'],
      ['empty append', {}, { type: 'append', id: 'a', text: '' }, 'invalidInput', 'Error: Append text must not be empty'],
      ['stale', {}, { type: 'rename', id: 'a', revision: 2, title: 'B' }, 'conflict', 'Error: Page changed; read its current revision before editing'],
      ['image missing', {}, { type: 'image', id: 'a', scope: 'all', asset: 'ff' }, 'notFound', 'Error: Image is not referenced by this page snapshot'],
      ['stale archive', {}, { type: 'archive', id: 'a', revision: 2 }, 'conflict', 'Error: Page changed; read its current revision'],
      ['unarchive daily', {}, { type: 'unarchive', id: 'a', revision: 3 }, 'notFound', 'Error: Page is not in the expected collection'],
      ['restore missing', { archived: ['old'] }, { type: 'restore', id: 'old', revision: 1 }, 'notFound', 'Error: Page is not in the expected collection'],
    ];
    for (const [name, options, operation, category, message] of cases) {
      const outcome = await setup(options).ask(operation);
      expect([name, outcome]).toEqual([name, { state: 'notApplied', data: null, error: { category, message } }]);
    }
    expect((await setup().ask({ type: 'search', query: terms(32), scope: 'all', offset: 0, limit: 5 })).state).toBe('read');
  });

  it('hands reorder, archive, unarchive and restore to the organization step and answers what it did', async () => {
    const { ask, changes, log } = setup({ archived: ['old'], deleted: ['gone'] });
    expect(await ask({ type: 'archive', id: 'a', revision: 3 })).toEqual({
      state: 'saved',
      data: { pageId: 'a', revision: 4, state: 'archived', title: '', currentPage: 'a' },
    });
    expect(await ask({ type: 'reorder', ids: ['a'] })).toEqual({ state: 'saved', data: { reordered: true, count: 1, currentPage: 'a' } });
    const unarchived = await ask({ type: 'unarchive', id: 'old', revision: 1 });
    expect(unarchived.error ?? null).toBe(null);
    expect((await ask({ type: 'restore', id: 'gone', revision: 1 })).data).toMatchObject({ pageId: 'gone', state: 'archived' });
    expect(changes.map((c) => (c.kind === 'move' ? [c.id, c.revision, c.from, c.to] : [c.kind]))).toEqual([
      ['a', 3, 'daily', 'archived'],
      ['reorder'],
      ['old', 1, 'archived', 'daily'],
      ['gone', 1, 'deleted', 'restore'],
    ]);
    // Only the resolve goes back: no progress step for organization.
    expect(log).not.toContain('agent_progress');
  });

  it('answers a page brought back to the daily list with its saved summary', async () => {
    const back: Page = { pageId: 'old', schemaVersion: 1, revision: 2, title: 'Old', document: doc(para('o', 'o1')) };
    const { ask, store } = setup({
      archived: ['old'],
      organize: () => {
        store.loaded(back);
        return Promise.resolve({ page: { pageId: 'old', revision: 2, state: 'daily', title: 'Old' }, dailyCount: 2 });
      },
    });
    expect(await ask({ type: 'unarchive', id: 'old', revision: 1 })).toEqual({
      state: 'saved',
      data: { pageId: 'old', revision: 2, state: 'daily', title: 'Old', currentPage: 'a' },
    });
  });

  it('refuses an organization whose request expired, and passes a conflict on', async () => {
    const { send, resolved, changes } = setup();
    await send({ type: 'archive', id: 'a', revision: 3 }, 1000);
    expect(resolved.at(-1)!.outcome.error).toEqual({ category: 'busy', message: 'Error: Request expired before organization' });
    expect(changes).toEqual([]);
    const conflicting = setup({ organize: () => Promise.reject(new AgentFailure('conflict', '页面已改变，请刷新后重试')) });
    expect((await conflicting.ask({ type: 'reorder', ids: ['a'] })).error).toEqual({
      category: 'conflict',
      message: 'Error: 页面已改变，请刷新后重试',
    });
  });

  it('keeps every attachment: a replace that drops an image changes nothing', async () => {
    const { ask, store, log } = setup({ pages: [{ pageId: 'p', schemaVersion: 1, revision: 1, title: 'A', document: doc(para('x', 'p1'), image(1)) }] });
    const { revision } = (await ask({ type: 'read', id: 'p', scope: 'all' })).data as Page;
    log.length = 0;
    const outcome = await ask({ type: 'replace', id: 'p', revision, document: doc(para('y', 'p1')) });
    expect(outcome.error).toEqual({
      category: 'attachmentProtected',
      message: 'Error: Retain every existing attachment identity and reference; add attachments through attach',
    });
    expect(store.page('p')!.revision).toBe(revision);
    expect(log).not.toContain('agent_validate');
  });

  it('edits through the editor and saves the edit', async () => {
    const { ask, store } = setup();
    const outcome = await ask({ type: 'editText', id: 'a', revision: 3, block: 'a1', from: 0, to: 5, text: 'omega' });
    expect(outcome).toEqual({ state: 'saved', data: { pageId: 'a', revision: 4, state: 'daily', title: 'A' } });
    expect(markedText(store.page('a')!.document)).toBe('omega\n');
    const renamed = await ask({ type: 'rename', id: 'a', revision: 4, title: 'B' });
    expect(renamed.data).toEqual({ pageId: 'a', revision: 5, state: 'daily', title: 'B' });
  });

  it('sends the live text of unsaved pages only with a list or search', async () => {
    const file: JsonNode = { type: 'file', attrs: { blockId: 'f1', refId: 'ref-1' } };
    const pages = [
      { pageId: 'a', schemaVersion: 1, revision: 3, title: 'A', document: doc(para('alpha', 'a1')) },
      { pageId: 'b', schemaVersion: 1, revision: 2, title: 'B', document: doc(para('beta', 'b1'), file) },
    ];
    const { ask, store } = setup({ pages, failSave: true });
    expect((await ask({ type: 'search', query: 'beta', scope: 'all', offset: 0, limit: 5 })).data).toMatchObject({ live: [] });
    await ask({ type: 'append', id: 'b', text: 'more' });
    expect(store.page('b')!.revision).toBe(3);
    const listed = (await ask({ type: 'list', scope: 'all', offset: 0, limit: 5 })).data as { live: unknown[] };
    expect(listed.live).toEqual([{ pageId: 'b', title: 'B', revision: 3, text: 'beta\nmore\n', files: ['ref-1'] }]);
  });

  it('answers saveFailed when the applied change cannot be saved, and keeps the queue going', async () => {
    const { ask } = setup({ failSave: true });
    expect(await ask({ type: 'append', id: 'a', text: 'more' })).toEqual({
      state: 'appliedPendingSave',
      data: { pageId: 'a', revision: 4, state: 'daily', title: 'A' },
      error: { category: 'saveFailed', message: 'Applied in the live document; save failed. Do not append again.' },
    });
    expect((await ask({ type: 'status' })).state).toBe('read');
  });
});
