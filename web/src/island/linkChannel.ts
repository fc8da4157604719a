// The island's end of the note-links channel between windows: it answers other windows' title
// requests for daily pages, announces each title that changed since its last announcement, and
// tells the read-only views when link targets moved or may have been purged.
import { NOTE_LINK_CHANNEL } from '../editor/readonly';

export interface Port {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
  close(): void;
}

const openPort = (): Port | null => (typeof BroadcastChannel === 'function' ? new BroadcastChannel(NOTE_LINK_CHANNEL) : null);

export class NoteLinkChannel {
  private port: Port | null = null;
  private posted = new Map<string, string>();

  /** `titles`: the title of every daily page, by page id. */
  constructor(
    private readonly titles: () => ReadonlyMap<string, string>,
    private readonly open: () => Port | null = openPort,
  ) {}

  start(): void {
    if (this.port) return;
    this.port = this.open();
    if (!this.port) return;
    this.port.onmessage = (event) => this.received(event.data);
    this.announce();
  }

  close(): void {
    this.port?.close();
    this.port = null;
  }

  /** Posts the pairs whose title differs from the last ones posted, new pages included. */
  announce(): void {
    if (!this.port) return;
    const now = new Map(this.titles());
    const changed = [...now].filter(([id, title]) => this.posted.get(id) !== title);
    this.posted = now;
    if (changed.length > 0) this.port.postMessage({ titles: changed });
  }

  /** These pages changed collection or content through an organization change. */
  refresh(pageIds: string[]): void {
    this.port?.postMessage({ refresh: [...pageIds] });
  }

  /** Link targets may have been purged. */
  refreshAll(): void {
    this.port?.postMessage({ refreshAll: true });
  }

  private received(data: unknown): void {
    const request = (data as { request?: unknown } | null)?.request;
    if (!Array.isArray(request)) return;
    const titles = this.titles();
    const pairs = request.flatMap((id) => (typeof id === 'string' && titles.has(id) ? [[id, titles.get(id)!]] : []));
    this.port?.postMessage({ titles: pairs });
  }
}
