// Agent requests in the island page: the "agent-request" queue (one request at a time, in
// arrival order), each operation's checks and steps over the live pages, and the outcomes sent
// back through `agent_progress` and `agent_resolve`.
import type { Transaction } from '@tiptap/pm/state';
import { AgentEditError, ATTACHMENTS_PROTECTED, type EditOperation } from '../editor/agentEdit';
import { identifyDocument, type JsonNode } from '../editor/identity';
import { remember, uniqueFiles, type FileIntake } from '../editor/files';
import { textDocument } from '../shared/plain-text';
import type { Change } from '../records';
import { moveChange } from '../shared/organization';
import type { Page, PageStore } from '../store/pages';
import { overlayOf } from '../store/overlay';
import { storedDocument } from '../store/port';
import { errorText } from '../framework';

export type Category =
  | 'storageUnavailable'
  | 'busy'
  | 'invalidInput'
  | 'notFound'
  | 'conflict'
  | 'archived'
  | 'readOnly'
  | 'attachmentProtected'
  | 'pendingSave'
  | 'viewSyncFailed'
  | 'saveFailed';

export interface Failure {
  category: string;
  message: string;
}
export interface Outcome {
  state: 'read' | 'saved' | 'appliedPendingSave' | 'notApplied';
  data: unknown;
  error?: Failure | null;
}

export interface AgentRequest {
  requestId: string;
  expiresAt: number;
  operation: { type: string } & Record<string, unknown>;
  attachments?: unknown;
}

/** A refusal the page raises: its category and text. */
export class AgentFailure extends Error {
  constructor(
    readonly category: Category,
    message: string,
  ) {
    super(message);
  }
}

export const STORAGE_UNAVAILABLE = 'Storage unavailable';
export const FINISH_INPUT = 'Complete the current input or operation, then retry';
export const APP_BUSY = 'Application busy';
export const READ_ONLY = 'Notes are read-only';
export const QUERY_LIMIT = 'Query or offset exceeds the limit';
export const INVALID_SCOPE = 'Invalid read scope';
export const PAGE_NOT_FOUND = 'Page not found';
export const IMAGE_NOT_REFERENCED = 'Image is not referenced by this page snapshot';
export const INVALID_PAGINATION = 'Invalid attachment pagination';
export const NOT_SELECTABLE = 'Page cannot be selected now';
export const NOT_EDITABLE = 'Target is not an editable daily page';
export const STALE_REVISION = 'Page changed; read its current revision before editing';
export const MOVED_DURING_VALIDATION = 'Page changed during validation; read again';
export const EDIT_BUSY = 'Input or import in progress; retry';
export const EMPTY_APPEND = 'Append text must not be empty';
export const EDITOR_BUSY = 'Editor busy';
export const ARCHIVED_READ_ONLY = 'Archived pages are read-only';
export const APPEND_BUSY = 'Input changed while preparing append; retry';
export const TEXT_TOO_LONG = 'Text exceeds 512 KiB';
export const APPLIED_EDIT = 'Applied; waiting for save. Query this request before retrying.';
export const APPLIED_APPEND = 'Applied; waiting for save. Do not submit a new append.';
export const SAVE_FAILED = 'Applied in the live document; save failed. Do not append again.';
export const NOT_AVAILABLE = 'Operation is not available in this page yet';
export const MISSING_ATTACHMENTS = 'Missing host-prepared attachments';
export const IMPORT_CHANGED = 'Input changed during import; retry from the latest page';
export const NOT_IN_COLLECTION = 'Page is not in the expected collection';
export const STALE_ORGANIZATION = 'Page changed; read its current revision';
export const ORGANIZATION_EXPIRED = 'Request expired before organization';

const MAX_QUERY_BYTES = 512;
const MAX_TERMS = 32;
const MAX_OFFSET = 1_000_000;
const MAX_ATTACHMENT_PAGE = 64;
const MAX_TEXT_BYTES = 524_288;

/** The part of the note editor the requests use. */
export interface AgentEditor {
  canSwitch(): boolean;
  isImporting(): boolean;
  preparePage(pageId: string): unknown;
  prepareEdit(pageId: string, operation: EditOperation): Transaction;
  applyEdit(pageId: string, tr: Transaction): void;
  prepareDocument(blocks: JsonNode[]): JsonNode;
  prepareAppend(pageId: string, blocks: JsonNode[]): JsonNode;
  appendBlocks(pageId: string, blocks: JsonNode[]): void;
}

/** What an organization change answers the requests: the moved page and the daily pages. */
export interface OrganizedPages {
  page: { pageId: string; revision: number; state: string; title: string } | null;
  dailyCount: number;
}

/** What the island page lends the requests. */
export interface AgentHost {
  store: PageStore;
  call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  storageFailed(): boolean;
  writable(): boolean;
  /** Exiting or organizing. */
  held(): boolean;
  /** A page switch, a drop session or a protected composition is under way. */
  switching(): boolean;
  dropping(): boolean;
  composing(): boolean;
  editor(): AgentEditor | null;
  waitForEditor(): Promise<AgentEditor>;
  /** The page directory is read (once). */
  readDirectory(): Promise<void>;
  /** The daily pages' ids, in order. */
  dailyIds(): string[];
  currentPage(): string;
  ensure(pageId: string): Promise<void>;
  /** A new page is added at the end of the directory. */
  addPage(pageId: string): void;
  /** Titles shown in the island follow the store. */
  titlesChanged(): void;
  switchToPage(pageId: string): Promise<boolean>;
  /**
   * The page's organization step, silently: saves everything, applies the change (made after
   * the save when it is a function) and takes the outcome's directory. A refusal based on an
   * old list or revision is raised as a "conflict" failure.
   */
  organize(change: Change | (() => Change)): Promise<OrganizedPages>;
  setBusy(busy: boolean): void;
  reportIdle(): void;
  now(): number;
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');
const utf8Length = (text: string) => new TextEncoder().encode(text).length;
const fail = (category: Category, message: string): never => {
  throw new AgentFailure(category, message);
};

/** The document's text with line feeds after blocks and markers for images and files. */
export function markedText(node: JsonNode): string {
  let out = '';
  const walk = (n: JsonNode) => {
    if (n.type === 'text') out += n.text ?? '';
    else if (n.type === 'hardBreak') out += '\n';
    else if (n.type === 'image') out += `[image ${textOf(n.attrs?.assetId)}]\n`;
    else if (n.type === 'file') out += `[file ${textOf(n.attrs?.refId)}]\n`;
    n.content?.forEach(walk);
    if (n.type === 'paragraph' || n.type === 'heading' || n.type === 'horizontalRule') out += '\n';
  };
  walk(node);
  return out;
}

export interface AttachmentItem {
  type: 'image' | 'file';
  blockId: string | null;
  assetId?: string;
  refId?: string;
}

/** Each image and file node of the nodes, in document order. */
export function attachmentList(nodes: JsonNode[]): AttachmentItem[] {
  const out: AttachmentItem[] = [];
  const walk = (n: JsonNode) => {
    const blockId = typeof n.attrs?.blockId === 'string' ? n.attrs.blockId : null;
    if (n.type === 'image') out.push({ type: 'image', blockId, assetId: n.attrs?.assetId as string });
    else if (n.type === 'file') out.push({ type: 'file', blockId, refId: n.attrs?.refId as string });
    n.content?.forEach(walk);
  };
  nodes.forEach(walk);
  return out;
}

const triples = (nodes: JsonNode[]) =>
  attachmentList(nodes)
    .map((item) => JSON.stringify([item.type, item.blockId, item.type === 'image' ? (item.assetId ?? null) : (item.refId ?? null)]))
    .sort();

/** Refuses a new document unless it keeps every attachment of the old one and adds only `added`. */
export function checkAttachments(before: JsonNode, after: JsonNode, added: JsonNode[] = []): void {
  const expected = [...triples([before]), ...triples(added)].sort();
  const actual = triples([after]);
  if (expected.length !== actual.length || expected.some((entry, i) => entry !== actual[i])) {
    fail('attachmentProtected', ATTACHMENTS_PROTECTED);
  }
}

/** The text as identified plain-text blocks. */
export function textBlocks(text: string): JsonNode[] {
  if (utf8Length(text) > MAX_TEXT_BYTES) fail('invalidInput', TEXT_TOO_LONG);
  return identifyDocument(textDocument(text)).content ?? [];
}

/** The outcome of an error: its category when the page raised it, its text form as the message. */
export function failureOutcome(error: unknown): Outcome {
  const category = error instanceof AgentFailure || error instanceof AgentEditError ? error.category : 'storageUnavailable';
  return { state: 'notApplied', data: null, error: { category, message: String(error) } };
}

const summary = (page: Page) => ({ pageId: page.pageId, revision: page.revision, state: 'daily', title: page.title });

interface Run {
  /** A change is in the live page but not saved yet. */
  applied: Page | null;
}

export class AgentRequests {
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly host: AgentHost) {}

  /** Queues a request; it is handled after every request that arrived before it. */
  take(request: AgentRequest): Promise<void> {
    const next = this.queue.then(() => this.handle(request));
    this.queue = next.catch(() => {});
    return next;
  }

  private async handle(request: AgentRequest): Promise<void> {
    const host = this.host;
    const run: Run = { applied: null };
    let outcome: Outcome;
    let busySet = false;
    try {
      if (host.storageFailed()) fail('storageUnavailable', STORAGE_UNAVAILABLE);
      const editor = host.editor();
      if ((editor && !editor.canSwitch()) || host.switching() || host.dropping() || editor?.isImporting() || host.composing()) {
        fail('busy', FINISH_INPUT);
      }
      await host.readDirectory();
      if (editor && !editor.canSwitch()) fail('busy', APP_BUSY);
      host.setBusy(true);
      busySet = true;
      outcome = await this.operate(request, run);
    } catch (error) {
      outcome = run.applied
        ? { state: 'appliedPendingSave', data: summary(run.applied), error: { category: 'saveFailed', message: SAVE_FAILED } }
        : failureOutcome(error);
    }
    if (busySet) host.setBusy(false);
    await host.call('agent_resolve', { requestId: request.requestId, outcome }).catch(() => {});
    host.reportIdle();
  }

  private async operate(request: AgentRequest, run: Run): Promise<Outcome> {
    const host = this.host;
    const op = request.operation;
    const text = (key: string) => (typeof op[key] === 'string' ? (op[key]) : '');
    const count = (key: string) => (typeof op[key] === 'number' ? (op[key]) : 0);
    switch (op.type) {
      case 'status':
        return read({ currentPage: host.currentPage(), writable: host.writable(), editorReady: host.editor() !== null, storageReady: true });
      case 'list':
      case 'search':
        return read(await this.query(op.type === 'search' ? text('query') : '', text('scope'), count('offset'), count('limit')));
      case 'read':
      case 'attachments':
      case 'image':
        return read(await this.readPage(op.type, text('id'), text('scope') || 'all', op));
      case 'open':
        return read(await this.open(text('id')));
      case 'expand':
        return read({ expanded: true, focused: await this.reveal() });
      case 'collapse':
        await host.store.flush();
        await host.call('motion_action', { action: { type: 'target', expanded: false } });
        return read({ expanded: false });
      case 'rename':
      case 'replace':
      case 'editText':
      case 'replaceBlock':
      case 'task':
        return this.edit(request, run);
      case 'create':
      case 'append':
        return this.append(request, run);
      case 'attach':
        return this.attach(request, run);
      case 'reorder':
      case 'archive':
      case 'unarchive':
      case 'restore':
        return this.organize(request);
      default:
        // Icon imports are the host's alone and never reach the page.
        throw new Error(NOT_AVAILABLE);
    }
  }

  private async query(query: string, scope: string, offset: number, limit: number): Promise<unknown> {
    const terms = query.split(/\s+/).filter((term) => term !== '');
    if (utf8Length(query) > MAX_QUERY_BYTES || terms.length > MAX_TERMS || offset > MAX_OFFSET) fail('invalidInput', QUERY_LIMIT);
    // Saved pages are answered from the store's index; only unsaved ones need their live text.
    const live = this.host.store.drafts().map(overlayOf);
    return this.host.call('agent_query', { query, scope, offset, limit, live });
  }

  private async readPage(kind: string, id: string, scope: string, op: Record<string, unknown>): Promise<unknown> {
    const host = this.host;
    if (scope !== 'all' && scope !== 'deleted') fail('invalidInput', INVALID_SCOPE);
    let page: Page;
    let state: string;
    let from: unknown = null;
    if (scope === 'all' && host.dailyIds().includes(id)) {
      page = await this.livePage(id);
      state = 'daily';
    } else {
      const found = await host.call<{ page: Page; state: string; from: unknown } | null>('agent_document', { id, deleted: scope === 'deleted' });
      if (!found) return fail('notFound', PAGE_NOT_FOUND);
      ({ page, state, from } = found);
    }
    const items = attachmentList([page.document]);
    if (kind === 'read') return { ...page, state, text: markedText(page.document), from };
    if (kind === 'image') {
      const asset = op.asset;
      if (!items.some((item) => item.type === 'image' && item.assetId === asset)) fail('notFound', IMAGE_NOT_REFERENCED);
      return { pageId: page.pageId, revision: page.revision, state, assetId: asset };
    }
    const offset = typeof op.offset === 'number' ? op.offset : 0;
    const limit = typeof op.limit === 'number' ? op.limit : 0;
    if (offset > MAX_OFFSET || limit < 1 || limit > MAX_ATTACHMENT_PAGE) fail('invalidInput', INVALID_PAGINATION);
    const more = items.length > offset + limit;
    return { pageId: page.pageId, revision: page.revision, state, items: items.slice(offset, offset + limit), more, nextOffset: more ? offset + limit : null };
  }

  private async open(id: string): Promise<unknown> {
    const host = this.host;
    if (host.dailyIds().includes(id)) {
      if (!(await host.switchToPage(id))) fail('busy', NOT_SELECTABLE);
      await host.store.flush(false);
      return { pageId: id, state: 'daily', opened: true, focused: await this.reveal() };
    }
    const found = await host.call<{ state: string } | null>('agent_document', { id });
    if (found?.state !== 'archived') fail('notFound', PAGE_NOT_FOUND);
    await host.call('settings_open', { section: 'archived', pageId: id });
    return { pageId: id, state: 'archived', opened: true };
  }

  private async reveal(): Promise<boolean> {
    const answer = await this.host.call<{ focused?: boolean } | null>('system_action', { action: 'reveal', bestEffortFocus: true });
    return answer?.focused === true;
  }

  // The store's copy of a daily page, with the editor holding its state.
  private async livePage(id: string): Promise<Page> {
    await this.host.ensure(id);
    (await this.host.waitForEditor()).preparePage(id);
    const page = this.host.store.page(id);
    if (!page) return fail('notFound', PAGE_NOT_FOUND);
    return structuredClone(page);
  }

  private async organize(request: AgentRequest): Promise<Outcome> {
    const host = this.host;
    const op = request.operation;
    const id = textOf(op.id);
    if (!host.writable()) fail('readOnly', READ_ONLY);
    let change: Change | (() => Change);
    if (op.type === 'reorder') {
      change = { kind: 'reorder', ids: Array.isArray(op.ids) ? op.ids.map(textOf) : [] };
    } else {
      const [from, to] = ({ archive: ['daily', 'archived'], unarchive: ['archived', 'daily'], restore: ['deleted', 'restore'] } as const)[
        op.type as 'archive' | 'unarchive' | 'restore'
      ];
      let revision: number;
      if (op.type === 'archive' && host.dailyIds().includes(id)) {
        await host.ensure(id);
        revision = host.store.page(id)?.revision ?? 0;
      } else {
        const found = await host.call<{ page: Page; state: string } | null>('agent_document', { id, deleted: op.type === 'restore' });
        if (found?.state !== from) return fail('notFound', NOT_IN_COLLECTION);
        revision = found.page.revision;
      }
      if (revision !== op.revision) fail('conflict', STALE_ORGANIZATION);
      // A daily page is saved first; the move names the revision that save leaves.
      change = () => moveChange({ pageId: id, revision: host.store.page(id)?.revision ?? revision }, from, to);
    }
    if (request.expiresAt <= host.now()) fail('busy', ORGANIZATION_EXPIRED);
    const organized = await host.organize(change);
    if (op.type !== 'reorder' && op.type !== 'archive' && organized.page?.state === 'daily') {
      await host.ensure(id);
      (await host.waitForEditor()).preparePage(id);
      const saved = await host.store.flushPage(id);
      return { state: 'saved', data: { ...summary(saved), currentPage: host.currentPage() } };
    }
    const data = organized.page ?? { reordered: true, count: organized.dailyCount };
    return { state: 'saved', data: { ...data, currentPage: host.currentPage() } };
  }

  private async dailyTarget(id: string, archivedCategory: Category, archivedText: string, otherText: string): Promise<void> {
    if (this.host.dailyIds().includes(id)) return;
    const found = await this.host.call<{ state: string } | null>('agent_document', { id }).catch(() => null);
    if (found?.state === 'archived') fail(archivedCategory, archivedText);
    fail('notFound', otherText);
  }

  private async validate(page: Page): Promise<void> {
    try {
      await this.host.call('agent_validate', { page: { ...page, document: storedDocument(page.document) } });
    } catch (error) {
      // The command's own text: its failure form adds the one "Error: " in front.
      throw new AgentFailure('invalidInput', errorText(error));
    }
  }

  // The quiet check: nothing else may be changing the page right now.
  private quiet(request: AgentRequest, message: string, switchMatters = true): void {
    const host = this.host;
    const editor = host.editor();
    const calm =
      host.writable() &&
      !host.held() &&
      editor !== null &&
      editor.canSwitch() &&
      !host.composing() &&
      !(switchMatters && host.switching()) &&
      !host.dropping() &&
      !editor.isImporting() &&
      request.expiresAt > host.now();
    if (!calm) fail('busy', message);
  }

  // Reports the applied change, saves the page completely and answers its saved summary.
  private async save(request: AgentRequest, run: Run, pageId: string, message: string): Promise<Outcome> {
    const host = this.host;
    const applied = host.store.page(pageId);
    if (!applied) return fail('storageUnavailable', STORAGE_UNAVAILABLE);
    run.applied = structuredClone(applied);
    await host
      .call('agent_progress', {
        requestId: request.requestId,
        outcome: { state: 'appliedPendingSave', data: summary(run.applied), error: { category: 'pendingSave', message } },
      })
      .catch(() => {});
    const saved = await host.store.flushPage(pageId);
    return { state: 'saved', data: summary(saved) };
  }

  // The live page an edit or attach changes: writable notes and a daily page only.
  private async editablePage(request: AgentRequest): Promise<{ id: string; page: Page }> {
    const op = request.operation;
    const id = typeof op.id === 'string' ? op.id : '';
    if (!this.host.writable()) fail('readOnly', READ_ONLY);
    await this.dailyTarget(id, 'archived', NOT_EDITABLE, NOT_EDITABLE);
    return { id, page: await this.livePage(id) };
  }

  private async edit(request: AgentRequest, run: Run): Promise<Outcome> {
    const host = this.host;
    const op = request.operation;
    const { id, page } = await this.editablePage(request);
    const editor = await host.waitForEditor();
    if (op.revision !== page.revision) fail('conflict', STALE_REVISION);
    let candidate = page.document;
    if (op.type === 'replace') candidate = op.document as JsonNode;
    else if (op.type === 'replaceBlock') candidate = replaceBlocks(page.document, op.block as string, op.node as JsonNode);
    if (!candidate || typeof candidate !== 'object') fail('invalidInput', 'Expected a complete document');
    checkAttachments(page.document, candidate);
    await this.validate({ ...page, document: candidate });
    let tr: Transaction | null = null;
    const title = op.type === 'rename' ? textOf(op.title) : page.title;
    if (op.type !== 'rename') {
      tr = editor.prepareEdit(id, op as unknown as EditOperation);
      await this.validate({ ...page, revision: page.revision + 1, title, document: tr.doc.toJSON() as JsonNode });
    } else {
      await this.validate({ ...page, revision: page.revision + 1, title });
    }
    if (host.store.page(id)?.revision !== page.revision) fail('conflict', MOVED_DURING_VALIDATION);
    this.quiet(request, EDIT_BUSY);
    if (tr) editor.applyEdit(id, tr);
    else host.store.edit(id, { title });
    host.titlesChanged();
    return this.save(request, run, id, APPLIED_EDIT);
  }

  // Appends the nodes the host took in from the request's files, file references once each.
  private async attach(request: AgentRequest, run: Run): Promise<Outcome> {
    const host = this.host;
    const { id, page } = await this.editablePage(request);
    const prepared = hostIntake(request.attachments);
    if (!prepared) return fail('invalidInput', MISSING_ATTACHMENTS);
    const nodes = identifyDocument({ type: 'doc', content: structuredClone(prepared.nodes) }).content ?? [];
    const { accepted, duplicates } = uniqueFiles(page.document, nodes);
    const editor = await host.waitForEditor();
    const document = accepted.length > 0 ? editor.prepareAppend(id, accepted) : page.document;
    checkAttachments(page.document, document, accepted);
    await this.validate({ ...page, revision: page.revision + 1, document });
    if (host.store.page(id)?.revision !== page.revision) fail('busy', IMPORT_CHANGED);
    this.quiet(request, IMPORT_CHANGED);
    remember({ nodes: accepted, files: prepared.files });
    if (accepted.length > 0) editor.appendBlocks(id, accepted);
    host.titlesChanged();
    const outcome = await this.save(request, run, id, APPLIED_EDIT);
    if (outcome.state !== 'saved') return outcome;
    const data = { ...(outcome.data as Record<string, unknown>), attachments: { added: attachmentList(accepted), duplicateRefIds: duplicates } };
    return { ...outcome, data };
  }

  private async append(request: AgentRequest, run: Run): Promise<Outcome> {
    const host = this.host;
    const op = request.operation;
    const creating = op.type === 'create';
    const text = typeof op.text === 'string' ? op.text : '';
    if (!host.writable()) fail('readOnly', READ_ONLY);
    if (!creating && text === '') fail('invalidInput', EMPTY_APPEND);
    const editor = await host.waitForEditor();
    if (!host.writable() || host.held() || !editor.canSwitch() || host.switching() || host.dropping() || editor.isImporting()) {
      fail('busy', EDITOR_BUSY);
    }
    const blocks = textBlocks(text);
    let page: Page;
    let document: JsonNode;
    if (creating) {
      page = {
        pageId: crypto.randomUUID(),
        schemaVersion: 1,
        revision: 1,
        title: typeof op.title === 'string' ? op.title : '',
        document: { type: 'doc', content: textBlocks('') },
      };
      document = editor.prepareDocument(blocks);
    } else {
      const id = typeof op.id === 'string' ? op.id : '';
      await this.dailyTarget(id, 'archived', ARCHIVED_READ_ONLY, PAGE_NOT_FOUND);
      await host.ensure(id);
      page = structuredClone(host.store.page(id)!);
      document = editor.prepareAppend(id, blocks);
    }
    await this.validate({ ...page, revision: page.revision + 1, document });
    this.quiet(request, APPEND_BUSY, false);
    if (!creating && host.store.page(page.pageId)?.revision !== page.revision) fail('busy', APPEND_BUSY);
    if (creating) {
      // The new page takes the whole text as its document: the same as its one empty block
      // followed by the text's blocks.
      host.store.seed(page);
      host.addPage(page.pageId);
      host.store.edit(page.pageId, { document });
    } else {
      editor.appendBlocks(page.pageId, blocks);
    }
    host.titlesChanged();
    return this.save(request, run, page.pageId, APPLIED_APPEND);
  }
}

const read = (data: unknown): Outcome => ({ state: 'read', data });

// The nodes and file records the host took in for an attach, when the request carries them.
function hostIntake(value: unknown): FileIntake | null {
  const intake = value as Partial<FileIntake> | null | undefined;
  return intake && Array.isArray(intake.nodes) && Array.isArray(intake.files) ? (intake as FileIntake) : null;
}

// A copy in which every node with the block id, at any depth, is the given node.
function replaceBlocks(node: JsonNode, blockId: string, replacement: JsonNode): JsonNode {
  if (node.attrs?.blockId === blockId) return structuredClone(replacement);
  if (!node.content) return node;
  return { ...node, content: node.content.map((child) => replaceBlocks(child, blockId, replacement)) };
}

export interface AgentEvents {
  listen(event: string, handler: (record: { payload: unknown }) => void): Promise<() => Promise<void>>;
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

/**
 * Takes "agent-request" events into the queue and then tells the agent host the page handles
 * them; answers the listener's removal.
 */
export async function startAgentRequests(requests: AgentRequests, events: AgentEvents): Promise<() => Promise<void>> {
  const unlisten = await events.listen('agent-request', ({ payload }) => void requests.take(payload as AgentRequest));
  await events.call('agent_ready', { closing: false });
  return unlisten;
}
