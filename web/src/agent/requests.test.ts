import { afterEach, describe, expect, it } from 'vitest';
import { NoteEditor } from '../editor/noteEditor';
import type { JsonNode } from '../editor/identity';
import { PageStore, type Page } from '../store/pages';
import { AgentRequests, markedText, type AgentHost, type AgentRequest, type Outcome } from './requests';

const para = (text: string, blockId: string): JsonNode => ({ type: 'paragraph', attrs: { blockId }, content: [{ type: 'text', text }] });
const image = (n: number): JsonNode => ({ type: 'image', attrs: { blockId: `img${n}`, assetId: n.toString(16).padStart(64, '0') } });
const doc = (...content: JsonNode[]): JsonNode => ({ type: 'doc', content });

const made: NoteEditor[] = [];
afterEach(() => made.splice(0).forEach((e) => e.destroy()));

interface Options {
  archived?: string[];
  composing?: boolean;
  failSave?: boolean;
  pages?: Page[];
}

// The requests over a real editor and page store; native commands are answered here and logged.
function setup({ archived = [], composing = false, failSave = false, pages }: Options = {}) {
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
    if (command === 'agent_validate') validated.push(structuredClone(args.page as Page));
    if (command === 'agent_query') return Promise.resolve({ items: [], query: args.query, live: args.live });
    if (command === 'agent_document') {
      const id = args.id as string;
      return Promise.resolve(archived.includes(id) ? { page: { pageId: id, revision: 1, title: '', document: doc() }, state: 'archived', from: null } : null);
    }
    return Promise.resolve(null);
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
    setBusy: (busy) => log.push(busy ? 'busy' : 'idle'),
    reportIdle: () => {},
    now: () => 1000,
  };
  const requests = new AgentRequests(host);
  let serial = 0;
  const send = (operation: AgentRequest['operation']) => requests.take({ requestId: `r${++serial}`, expiresAt: 2000, operation });
  const ask = async (operation: AgentRequest['operation']) => {
    await send(operation);
    return resolved.at(-1)!.outcome;
  };
  return { ask, send, log, resolved, progress, validated, store, editor, ids };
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
    const live = (resolved[1]!.outcome.data as { live: { pageId: string; text: string }[] }).live;
    expect(live.find((p) => p.pageId === created)?.text).toBe('hello\n');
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
      ['not here yet', {}, { type: 'archive', id: 'a', revision: 3 }, 'storageUnavailable', 'Error: Operation is not available in this page yet'],
    ];
    for (const [name, options, operation, category, message] of cases) {
      const outcome = await setup(options).ask(operation);
      expect([name, outcome]).toEqual([name, { state: 'notApplied', data: null, error: { category, message } }]);
    }
    expect((await setup().ask({ type: 'search', query: terms(32), scope: 'all', offset: 0, limit: 5 })).state).toBe('read');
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
