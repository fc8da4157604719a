// The note-link view of the editor (a button that names the target page and opens it) and the
// titles of every note link of the shown page: the island's own titles of daily pages first,
// else the notes database's state of the target.
import type { NodeViewRenderer } from '@tiptap/core';
import { glyph } from '../shared/glyphs';
import { noteTitleState, readNoteLinkMetadata, titlesOf, type NoteLinkMeta, type NoteTitle } from './files';

export const OPEN_NOTE_LINK = 'open-note-link';

/** The node view of a note link. */
export const noteLinkView: NodeViewRenderer = ({ node }) => {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'note-link';
  button.contentEditable = 'false';
  const label = document.createElement('span');
  button.append(glyph('note', 16), label);
  const apply = (attrs: Record<string, unknown>) => {
    button.dataset.noteLink = typeof attrs.targetPageId === 'string' ? attrs.targetPageId : '';
    button.dataset.blockId = typeof attrs.blockId === 'string' ? attrs.blockId : '';
  };
  apply(node.attrs);
  button.addEventListener('click', (event) => {
    if (event.defaultPrevented) return;
    button.dispatchEvent(new CustomEvent(OPEN_NOTE_LINK, { detail: button.dataset.noteLink, bubbles: true }));
  });
  return {
    dom: button,
    update: (updated) => {
      if (updated.type !== node.type) return false;
      apply(updated.attrs);
      return true;
    },
    stopEvent: (event) => /^(key|pointer|mouse|click)/.test(event.type),
    ignoreMutation: () => true,
  };
};

/** Keeps the titles of the note-link buttons inside `root` current. */
export class NoteLinkTitles {
  private looked = new Map<string, NoteTitle>();
  private key = '';
  private serial = 0;

  constructor(
    private readonly root: HTMLElement,
    private readonly dailyTitles: () => ReadonlyMap<string, string>,
    private readonly metadata: (ids: string[]) => Promise<NoteLinkMeta[]> = (ids) => readNoteLinkMetadata(ids),
  ) {}

  /** Shows the titles again; `reload` reads the database even when the ids did not change. */
  refresh(reload = false): void {
    const daily = this.dailyTitles();
    const buttons = [...this.root.querySelectorAll<HTMLButtonElement>('button[data-note-link]')];
    const ids = [...new Set(buttons.map((b) => b.dataset.noteLink ?? '').filter((id) => id !== '' && !daily.has(id)))].sort();
    const key = ids.join('\n');
    if (ids.length > 0 && (reload || key !== this.key)) {
      const mine = ++this.serial;
      this.looked = new Map();
      const failed = () => new Map(ids.map((id) => [id, noteTitleState('error')]));
      this.metadata(ids).then(
        (answer: unknown) => {
          if (mine !== this.serial) return;
          // An answer that is no list counts as a failed read.
          this.looked = Array.isArray(answer) ? titlesOf(ids, answer as NoteLinkMeta[]) : failed();
          this.show();
        },
        () => {
          if (mine !== this.serial) return;
          this.looked = failed();
          this.show();
        },
      );
    }
    this.key = key;
    this.show();
  }

  private show(): void {
    const daily = this.dailyTitles();
    for (const button of this.root.querySelectorAll<HTMLButtonElement>('button[data-note-link]')) {
      const id = button.dataset.noteLink ?? '';
      const title = daily.has(id) ? noteTitleState('daily', daily.get(id)) : (this.looked.get(id) ?? noteTitleState('loading'));
      button.dataset.state = title.state;
      button.title = title.state === 'daily' || title.state === 'archived' ? title.title : '';
      button.setAttribute('aria-disabled', title.state === 'missing' || title.state === 'deleted' ? 'true' : 'false');
      const span = button.querySelector('span');
      if (span && span.textContent !== title.title) span.textContent = title.title;
    }
  }
}
