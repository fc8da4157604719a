// The lab sample page's side of the sample protocol: a simulated note whose collapses the
// native save substitute confirms, with intents that make late answers harmless.

export const SAMPLE_PAGE_ID = 'sample-page';

export const TEXT = {
  saveFailed: '模拟保存失败，请重试。内容仍在本页。',
  receiptStale: '保存回执已失效，请重试。内容仍在本页。',
  saveUnconfirmed: '无法确认模拟保存，请重试。内容仍在本页。',
  expandFailed: '窗口状态更新失败，请重试。内容仍在本页。',
} as const;

export interface Snapshot {
  schemaVersion: number;
  pageId: string;
  revision: number;
  title: string;
  text: string;
}

export type SampleMode = 'expanded' | 'collapsed';

export interface SampleState {
  mode: SampleMode;
  intent: number;
  savedRevision: number | null;
}

export type SampleAction =
  | { type: 'collapse'; intent: number; requestId: string; snapshot: Snapshot }
  | { type: 'expand'; intent: number };

export interface DispatchResult {
  outcome: 'saved' | 'expanded' | 'stale' | 'failed';
  state: SampleState;
  requestId: string | null;
  pageId: string | null;
  revision: number | null;
}

export type SampleStatus = 'dirty' | 'saving' | 'saved' | 'error';

export interface SampleView {
  snapshot: Snapshot;
  mode: SampleMode;
  status: SampleStatus;
  error: string | null;
}

export function defaultSnapshot(): Snapshot {
  return {
    schemaVersion: 1,
    pageId: SAMPLE_PAGE_ID,
    revision: 0,
    title: '留一点空间，给想法',
    text: '今天，先记下一件小事。\n\nA little room for your thoughts.\n把光标放在这里，试着写点什么。',
  };
}

const sameSnapshot = (a: Snapshot, b: Snapshot) =>
  a.schemaVersion === b.schemaVersion && a.pageId === b.pageId && a.revision === b.revision && a.title === b.title && a.text === b.text;

export class SampleController {
  private intent: number;
  private view: SampleView;

  constructor(
    private readonly dispatch: (action: SampleAction) => Promise<DispatchResult>,
    private readonly publish: (view: SampleView) => void,
    snapshot: Snapshot | null,
    state: SampleState | null,
  ) {
    const start = { ...(snapshot ?? defaultSnapshot()) };
    this.intent = state?.intent ?? 0;
    this.view = {
      snapshot: start,
      mode: 'expanded',
      status: state?.savedRevision === start.revision ? 'saved' : 'dirty',
      error: null,
    };
    this.announce();
  }

  current(): SampleView {
    return { ...this.view, snapshot: { ...this.view.snapshot } };
  }

  edit(field: 'title' | 'text', value: string): void {
    if (this.view.snapshot[field] === value) return;
    const wasSaving = this.view.status === 'saving';
    this.view.snapshot = { ...this.view.snapshot, [field]: value, revision: this.view.snapshot.revision + 1 };
    this.view.status = 'dirty';
    this.view.mode = 'expanded';
    this.view.error = null;
    this.announce();
    // A save being confirmed is overtaken by the edit.
    if (wasSaving) void this.expand();
  }

  async collapse(): Promise<void> {
    const intent = ++this.intent;
    const sent = { ...this.view.snapshot };
    const requestId = `sample-${intent}-${sent.revision}`;
    this.view.status = 'saving';
    this.announce();
    let result: DispatchResult;
    try {
      result = await this.dispatch({ type: 'collapse', intent, requestId, snapshot: sent });
    } catch {
      if (intent === this.intent) this.fail(TEXT.saveUnconfirmed);
      return;
    }
    if (intent !== this.intent || !sameSnapshot(sent, this.view.snapshot)) return;
    const confirmed =
      result.outcome === 'saved' &&
      result.requestId === requestId &&
      result.pageId === sent.pageId &&
      result.revision === sent.revision &&
      result.state.intent === intent &&
      result.state.savedRevision === sent.revision &&
      result.state.mode === 'collapsed';
    if (!confirmed) {
      this.fail(result.outcome === 'failed' ? TEXT.saveFailed : TEXT.receiptStale);
      return;
    }
    this.view.mode = 'collapsed';
    this.view.status = 'saved';
    this.announce();
  }

  async expand(): Promise<void> {
    const intent = ++this.intent;
    this.view.mode = 'expanded';
    if (this.view.status === 'saving') this.view.status = 'dirty';
    this.announce();
    try {
      await this.dispatch({ type: 'expand', intent });
    } catch {
      if (intent === this.intent) this.fail(TEXT.expandFailed);
    }
  }

  private fail(text: string): void {
    this.view.mode = 'expanded';
    this.view.status = 'error';
    this.view.error = text;
    this.announce();
  }

  private announce(): void {
    this.publish(this.current());
  }
}
