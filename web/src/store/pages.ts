// The page store of the island page: the pages it has opened and the window preferences, their
// revisions, the debounced save pipeline (one save at a time, each receipt checked) and the
// status {error, dirty, saving} it publishes.
import type { JsonNode } from '../editor/identity';
import { MAX_DOCUMENT_BYTES, STORE_REFUSED, STORE_TOO_LARGE } from '../editor/limits';

// Whether the store refused the page for its size rather than for something a retry can mend.
function refusedForSize(error: unknown, page: Page): boolean {
  const text = error instanceof Error ? error.message : String(error);
  if (text === STORE_TOO_LARGE) return true;
  return text === STORE_REFUSED && new TextEncoder().encode(JSON.stringify(page.document)).length > MAX_DOCUMENT_BYTES;
}

export interface Page {
  pageId: string;
  schemaVersion: number;
  revision: number;
  title: string;
  document: JsonNode;
}

/** The stored preferences; the store only compares and saves them. */
export type Settings = Record<string, unknown> & { currentPage?: string };

export interface SaveReceipt {
  requestId: string;
  pageId: string;
  revision: number;
}

export interface StorePort {
  save(requestId: string, page: Page): Promise<SaveReceipt>;
  settings(settings: Settings): Promise<unknown>;
}

export interface StoreStatus {
  error: string;
  dirty: number;
  saving: boolean;
}

export const PAGE_NOT_SAVED = '未能保存，请暂时保持 Quillet 打开。内容仍在本页，可重试。';
/** A page the store refuses for its size: no retry can save it until it is made smaller. */
export const PAGE_TOO_LARGE = '本页超出保存上限（2 万个节点或 2 MiB），无法保存。请删减内容，删减后会自动保存。';
export const SETTINGS_NOT_SAVED = '窗口偏好尚未保存，请保持 Quillet 打开并重试。';
export const UNSAVED_CHANGES = 'Unsaved changes';
export const UNSAVED_PREFERENCES = 'Unsaved preferences';
export const SOURCE_CHANGED = '来源页版本已改变';
export const INVALID_RECEIPT = 'Invalid save receipt';

export const DEBOUNCE_MS = 400;
export const DEADLINE_MS = 2000;

const SETTINGS_KEY = 'settings';

/** Equality of JSON values whatever the order of their keys. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const right = b as Record<string, unknown>;
  return keys.every((key) => Object.hasOwn(right, key) && deepEqual((a as Record<string, unknown>)[key], right[key]));
}

export class PageStore {
  private readonly pages = new Map<string, Page>();
  private readonly saved = new Map<string, number>();
  private readonly errors = new Map<string, string>();
  private debounce: ReturnType<typeof setTimeout> | undefined;
  private deadline: ReturnType<typeof setTimeout> | undefined;
  private running: Promise<void> | null = null;
  private serial = 0;
  private paused = false;
  private settings: Settings;
  private settingsRevision = 0;
  private savedSettingsRevision = 0;

  constructor(
    pages: Page[],
    settings: Settings,
    private readonly port: StorePort,
    private readonly changed: (status: StoreStatus) => void = () => {},
  ) {
    for (const page of pages) {
      this.pages.set(page.pageId, structuredClone(page));
      this.saved.set(page.pageId, page.revision);
    }
    this.settings = structuredClone(settings);
    this.publish();
  }

  page(pageId: string): Page | undefined {
    return this.pages.get(pageId);
  }

  /** The pages with changes not yet stored. */
  drafts(): Page[] {
    return [...this.pages.values()].filter((page) => this.isDirty(page));
  }

  currentSettings(): Settings {
    return structuredClone(this.settings);
  }

  status(): StoreStatus {
    return {
      error: this.errors.values().next().value ?? '',
      dirty: this.drafts().length + (this.settingsRevision !== this.savedSettingsRevision ? 1 : 0),
      saving: this.running !== null,
    };
  }

  /** Holds a page read from storage, as stored, unless one is held already. */
  loaded(page: Page): void {
    if (this.pages.has(page.pageId)) return;
    this.pages.set(page.pageId, structuredClone(page));
    this.saved.set(page.pageId, page.revision);
    this.publish();
  }

  /** Holds a new page that was never stored, unless one is held already. */
  seed(page: Page): void {
    if (this.pages.has(page.pageId)) return;
    this.pages.set(page.pageId, structuredClone(page));
    this.schedule();
  }

  /** Applies changes of a page's fields; an edit that changes nothing is no edit. */
  edit(pageId: string, changes: Partial<Pick<Page, 'title' | 'document'>>): void {
    const page = this.pages.get(pageId);
    if (!page) return;
    const entries = Object.entries(changes) as [keyof Page, unknown][];
    if (entries.every(([key, value]) => deepEqual(page[key], value))) return;
    Object.assign(page, structuredClone(changes));
    page.revision += 1;
    this.schedule();
  }

  preferences(settings: Settings): void {
    if (JSON.stringify(settings) === JSON.stringify(this.settings)) return;
    this.settings = structuredClone(settings);
    this.settingsRevision += 1;
    this.schedule();
  }

  forget(pageIds: string[]): void {
    for (const id of pageIds) {
      this.pages.delete(id);
      this.saved.delete(id);
      this.errors.delete(id);
    }
    this.publish();
  }

  pause(): void {
    this.paused = true;
    this.clearTimers();
  }

  resume(): void {
    this.paused = false;
    this.schedule();
  }

  dispose(): void {
    this.clearTimers();
  }

  /** Saves what is unsaved now: the dirty pages (unless told not to), then the preferences. */
  async flush(includePages = true): Promise<void> {
    this.clearTimers();
    if (this.running) {
      await this.running;
      return this.flush(includePages);
    }
    await this.run(() => this.drain(includePages));
  }

  /** Saves one page until its held revision is stored; answers the copy saved last. */
  async flushPage(pageId: string): Promise<Page> {
    while (this.running) await this.running.catch(() => {});
    const held = this.pages.get(pageId);
    if (!held) throw new Error(`Page ${pageId} is not open`);
    let copy = structuredClone(held);
    await this.run(async () => {
      for (let page = this.pages.get(pageId); page && this.isDirty(page); page = this.pages.get(pageId)) {
        copy = structuredClone(page);
        await this.commit(copy);
      }
    });
    return copy;
  }

  /** Takes a page that a linked-page creation stored itself, when it was built on `base`. */
  confirmLinkedPage(page: Page, base: number): void {
    const held = this.pages.get(page.pageId);
    if (!held || held.revision !== base) throw new Error(SOURCE_CHANGED);
    this.pages.set(page.pageId, structuredClone(page));
    this.saved.set(page.pageId, page.revision);
    this.errors.delete(page.pageId);
    this.publish();
  }

  private isDirty(page: Page): boolean {
    return this.saved.get(page.pageId) !== page.revision;
  }

  private publish(): void {
    this.changed(this.status());
  }

  private clearTimers(): void {
    clearTimeout(this.debounce);
    clearTimeout(this.deadline);
    this.debounce = undefined;
    this.deadline = undefined;
  }

  private schedule(): void {
    if (this.paused && this.settingsRevision === this.savedSettingsRevision) {
      this.publish();
      return;
    }
    const fire = () => {
      this.flush(!this.paused).catch(() => {});
    };
    clearTimeout(this.debounce);
    this.debounce = setTimeout(fire, DEBOUNCE_MS);
    this.deadline ??= setTimeout(fire, DEADLINE_MS);
    this.publish();
  }

  private async run(body: () => Promise<void>): Promise<void> {
    const running = body();
    this.running = running;
    this.publish();
    try {
      await running;
    } finally {
      this.running = null;
      this.publish();
    }
  }

  private async drain(includePages: boolean): Promise<void> {
    for (;;) {
      const dirty = includePages ? this.drafts()[0] : undefined;
      if (dirty) {
        await this.commit(structuredClone(dirty));
        continue;
      }
      if (this.settingsRevision === this.savedSettingsRevision) return;
      const revision = this.settingsRevision;
      try {
        await this.port.settings(structuredClone(this.settings));
      } catch {
        this.errors.set(SETTINGS_KEY, SETTINGS_NOT_SAVED);
        this.publish();
        throw new Error(UNSAVED_PREFERENCES);
      }
      this.savedSettingsRevision = revision;
      if (this.settingsRevision === revision) this.errors.delete(SETTINGS_KEY);
      this.publish();
    }
  }

  // Saves one copy of a page; the page stays dirty when it was edited meanwhile.
  private async commit(copy: Page): Promise<void> {
    this.serial += 1;
    const requestId = `save-${this.serial}-${copy.pageId}-${copy.revision}`;
    try {
      const receipt = await this.port.save(requestId, structuredClone(copy));
      if (receipt?.requestId !== requestId || receipt.pageId !== copy.pageId || receipt.revision !== copy.revision) {
        throw new Error(INVALID_RECEIPT);
      }
    } catch (error) {
      if (this.pages.has(copy.pageId)) this.errors.set(copy.pageId, refusedForSize(error, copy) ? PAGE_TOO_LARGE : PAGE_NOT_SAVED);
      this.publish();
      throw new Error(UNSAVED_CHANGES);
    }
    const held = this.pages.get(copy.pageId);
    if (held) {
      this.saved.set(copy.pageId, copy.revision);
      if (held.revision === copy.revision) this.errors.delete(copy.pageId);
    }
    this.publish();
  }
}
