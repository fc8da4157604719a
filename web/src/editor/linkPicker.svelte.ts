// The note-link picker's search: the daily pages while nothing is typed, else the host's
// note-link query with paging; the chosen option; and choosing, which the editor confirms.
// Every load takes a serial, so that answers of older loads are dropped.
import { errorText } from '../framework';
import { PAGE_CHANGED_CHOOSE_AGAIN, type CandidateList, type LinkCandidate } from './menuControl.svelte';

export const QUERY_MAX = 128;

export interface PickerSource {
  sourcePageId: () => string;
  queryLinks: (source: string, query: string, archived: boolean, offset: number) => Promise<CandidateList>;
  directory: () => readonly { pageId: string; title: string; summary?: string }[];
  /** Inserts the link; false when the candidate or the insertion point changed. */
  choose: (candidate: LinkCandidate) => Promise<boolean>;
}

export class LinkPicker {
  query = $state('');
  archived = $state(false);
  items = $state<LinkCandidate[]>([]);
  more = $state(false);
  loading = $state(false);
  choosing = $state(false);
  error = $state('');
  chosen = $state(0);

  private serial = 0;

  constructor(private readonly source: PickerSource) {}

  /** Loads anew (`more` appends the next page); `keepChosen` keeps the chosen page on a directory change. */
  async load(more = false, keepChosen = false): Promise<void> {
    const mine = ++this.serial;
    const query = this.query.trim();
    const sourceId = this.source.sourcePageId();
    this.error = '';
    if (query === '' && !this.archived) {
      const kept = keepChosen ? this.items[this.chosen]?.pageId : undefined;
      this.items = this.source
        .directory()
        .filter((item) => item.pageId !== sourceId)
        .map((item) => ({ pageId: item.pageId, title: item.title, summary: item.summary ?? '', revision: 0, state: 'daily' }));
      this.more = false;
      this.loading = false;
      const at = kept === undefined ? -1 : this.items.findIndex((item) => item.pageId === kept);
      this.chosen = at >= 0 ? at : 0;
      return;
    }
    if (!more) {
      this.chosen = 0;
      this.items = [];
    }
    this.loading = true;
    try {
      const answer = await this.source.queryLinks(sourceId, query, this.archived, more ? this.items.length : 0);
      if (mine !== this.serial) return;
      this.items = more ? [...this.items, ...answer.items] : answer.items;
      this.more = answer.more;
    } catch (error) {
      if (mine === this.serial) this.error = errorText(error);
    } finally {
      if (mine === this.serial) this.loading = false;
    }
  }

  /** Moves the chosen option; past the end it loads more first when more exist. */
  async move(step: 1 | -1): Promise<void> {
    const count = this.items.length;
    if (step === 1 && this.chosen >= count - 1 && this.more && !this.loading) {
      await this.load(true);
      if (this.items.length > count) this.chosen = count;
      return;
    }
    if (count === 0) return;
    this.chosen = (this.chosen + step + count) % count;
  }

  async choose(index = this.chosen): Promise<void> {
    const candidate = this.items[index];
    if (!candidate || this.choosing || this.loading) return;
    this.choosing = true;
    try {
      const done = await this.source.choose(candidate);
      if (!done) {
        await this.load();
        this.error = PAGE_CHANGED_CHOOSE_AGAIN;
      }
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.choosing = false;
    }
  }
}
