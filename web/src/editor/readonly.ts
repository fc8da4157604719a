// The rules of the read-only rendering of a page document: text styles with the editor's
// colours drawn in ink colours, heading levels, list starts, and the live note-link titles a
// read-only view learns from the notes database and from the island page's broadcasts.
import type { JsonNode } from './identity';
import { noteTitleState, readNoteLinkMetadata, titlesOf, type NoteLinkMeta, type NoteTitle } from './files';

export const NOTE_LINK_CHANNEL = 'quillet-note-links';

const INKS: Record<string, string> = {
  '#a8c7fa': 'var(--ink-blue, #2861a8)',
  '#a8dab5': 'var(--ink-green, #286b46)',
  '#fdd663': 'var(--ink-yellow, #856215)',
  '#f6aea9': 'var(--ink-red, #a33d4d)',
};

/** The colour a stored text colour is drawn in: the four editor colours become inks. */
export function inkOf(colour: string): string {
  return INKS[colour.toLowerCase()] ?? colour;
}

/** The inline style of a text node's marks (links are plain text). */
export function textStyle(marks: JsonNode['marks']): string {
  const styles: string[] = [];
  const lines: string[] = [];
  for (const mark of marks ?? []) {
    if (mark.type === 'bold') styles.push('font-weight: 600');
    else if (mark.type === 'italic') styles.push('font-style: italic');
    else if (mark.type === 'underline') lines.push('underline');
    else if (mark.type === 'strike') lines.push('line-through');
    else if (mark.type === 'textStyle' && typeof mark.attrs?.color === 'string' && mark.attrs.color !== '') {
      styles.push(`color: ${inkOf(mark.attrs.color)}`);
    }
  }
  if (lines.length > 0) styles.push(`text-decoration: ${lines.join(' ')}`);
  return styles.join('; ');
}

export function headingLevel(attrs: JsonNode['attrs']): number {
  const level = attrs?.level;
  if (typeof level !== 'number' || !Number.isFinite(level)) return 2;
  return Math.min(6, Math.max(1, Math.trunc(level)));
}

/** An ordered list's start: its own when a positive whole number, else 1. */
export function listStart(attrs: JsonNode['attrs']): number {
  const start = attrs?.start;
  return typeof start === 'number' && Number.isInteger(start) && start >= 1 ? start : 1;
}

export interface TitleChannel {
  listen(handler: (data: unknown) => void): void;
  postMessage(message: unknown): void;
  close(): void;
}

function broadcastTitles(): TitleChannel | null {
  if (typeof BroadcastChannel !== 'function') return null;
  const channel = new BroadcastChannel(NOTE_LINK_CHANNEL);
  return {
    listen: (handler) => (channel.onmessage = (event: MessageEvent) => handler(event.data)),
    postMessage: (message) => channel.postMessage(message),
    close: () => channel.close(),
  };
}

export interface LiveTitleDeps {
  channel: () => TitleChannel | null;
  metadata: (ids: string[]) => Promise<NoteLinkMeta[]>;
}

const defaultDeps: LiveTitleDeps = {
  channel: broadcastTitles,
  metadata: (ids) => readNoteLinkMetadata(ids),
};

/**
 * One run of the title lookup for a set of targets: asks the island page over the channel and
 * the database, the island's live titles winning; `onreload` is called when the island says
 * the targets changed state (the owner then starts a new run). `show` receives every update.
 */
export function runLiveTitles(
  targets: string[],
  show: (titles: Map<string, NoteTitle>) => void,
  onreload: () => void,
  deps: LiveTitleDeps = defaultDeps,
): () => void {
  if (targets.length === 0) return () => {};
  let ended = false;
  const shown = new Map<string, NoteTitle>();
  const live = new Map<string, NoteTitle>();
  const channel = deps.channel();
  if (channel) {
    channel.listen((data) => {
      if (ended || !data || typeof data !== 'object') return;
      const message = data as { refreshAll?: unknown; refresh?: unknown; titles?: unknown };
      if (message.refreshAll === true || (Array.isArray(message.refresh) && message.refresh.some((id) => targets.includes(id as string)))) {
        onreload();
        return;
      }
      if (!Array.isArray(message.titles)) return;
      for (const entry of message.titles as unknown[]) {
        if (!Array.isArray(entry) || typeof entry[0] !== 'string' || typeof entry[1] !== 'string' || !targets.includes(entry[0])) continue;
        const title = noteTitleState('daily', entry[1]);
        live.set(entry[0], title);
        shown.set(entry[0], title);
      }
      show(new Map(shown));
    });
    channel.postMessage({ request: targets });
  }
  show(new Map());
  deps.metadata(targets).then(
    (answer) => {
      if (ended) return;
      for (const [id, title] of titlesOf(targets, answer)) shown.set(id, live.get(id) ?? title);
      show(new Map(shown));
    },
    () => {
      if (ended) return;
      for (const id of targets) shown.set(id, noteTitleState('error'));
      show(new Map(shown));
    },
  );
  return () => {
    ended = true;
    channel?.close();
  };
}
