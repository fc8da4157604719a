// The island's half of searching: opening and closing the search window beside the search
// button, following its visibility and sessions, answering its requests to show a found page
// (or bring an archived one back), and giving the focus back when it closes.
import { tick } from 'svelte';
import { errorText, invoke } from '../framework';
import type { Page } from '../records';
import { moveChange } from '../shared/organization';
import { applyOrganization } from './organize';
import type { IslandExtension, IslandHost } from './extension';

export const SEARCH_CLOSED = '搜索窗口已关闭';
export const RESTORED_ELSEWHERE = '页面已移回，请重新选择';
export const OPEN_FAILED = '未能打开便笺，请重试';
export const NOT_DAILY = '页面已移出日常便笺，请重新搜索';

type SearchAction =
  | { type: 'prepare' }
  | { type: 'navigate'; id: string; state: string; revision: number; query: string }
  | { type: 'restore'; id: string; revision: number };
interface SearchTarget {
  page: Page;
  files: Record<string, string>;
}

/** The search state the island keeps besides `searchOpen`. */
export class SearchHandOff {
  session = 0;
  returnTo: HTMLElement | null = null;
  /** The search button's rectangle in page pixels, when it is shown. */
  anchor: () => { x: number; y: number; width: number; height: number } | null = () => null;
  /** Closes an open pager panel before the search opens. */
  closePanels: () => void = () => {};

  constructor(private readonly page: IslandHost) {}

  async open(archive: string | null = null): Promise<void> {
    const page = this.page;
    if (!page.expanded || !page.canSwitch() || page.switching || page.dropPhase !== 'idle' || page.editor?.isImporting()) return;
    if (!page.searchOpen) {
      page.selectionHandled = false;
      this.returnTo = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
      this.closePanels();
      page.editor?.prepareSearch();
    }
    page.cancelFocus();
    page.searchOpen = true;
    try {
      await invoke('search_open', { archive, anchor: this.anchor() });
    } catch (error) {
      page.searchOpen = false;
      page.errorText = errorText(error);
      await this.returnFocus();
    }
  }

  async close(reset = false, focus = false): Promise<void> {
    this.page.searchOpen = false;
    await invoke('search_close', { reset, focus }).catch((error: unknown) => (this.page.errorText = errorText(error)));
  }

  visibility(payload: { opened: boolean; session: number }): void {
    if (payload.session < this.session) return;
    if (this.page.searchOpen && payload.session !== this.session) this.page.stopPageSwitch();
    this.page.searchOpen = payload.opened;
    this.session = payload.session;
  }

  async returnFocus(): Promise<void> {
    await tick();
    const target = this.returnTo;
    if (target?.isConnected && !target.closest('[inert]')) target.focus({ preventScroll: true });
    else this.page.editor?.focus();
  }

  async request(payload: { id: number; session: number; action: SearchAction }): Promise<void> {
    const page = this.page;
    const { id, session, action } = payload;
    const live = () => page.searchOpen && session === this.session;
    let error: string | null = null;
    try {
      if (!live()) throw new Error(SEARCH_CLOSED);
      await page.directory?.persistence.flush();
      if (!live()) throw new Error(SEARCH_CLOSED);
      if (action.type !== 'prepare') {
        const state = action.type === 'restore' ? 'archived' : action.state;
        const target = await invoke<SearchTarget>('note_search_target', { id: action.id, state, revision: action.revision });
        if (!live()) throw new Error(SEARCH_CLOSED);
        page.selectionHandled = true;
        if (action.type === 'restore') {
          await applyOrganization(page, moveChange({ pageId: action.id, revision: action.revision }, 'archived', 'daily'), false);
          if (session !== this.session) throw new Error(RESTORED_ELSEWHERE);
          page.searchOpen = false;
          await tick();
          page.editor?.focus();
        } else if (!(await this.openResult(target, action.query))) {
          throw new Error(OPEN_FAILED);
        }
        const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        await invoke('search_close', { reset: false, focus: true });
        focused?.focus({ preventScroll: true });
      }
    } catch (failure) {
      error = errorText(failure);
      page.selectionHandled = false;
    }
    await invoke('search_resolve', { id, outcome: { error } }).catch(() => {});
  }

  /** Switches to the found page and shows where the query matched. */
  async openResult(target: SearchTarget, query: string): Promise<boolean> {
    const page = this.page;
    const position = page.directory?.indexOf(target.page.pageId) ?? -1;
    if (position < 0) throw new Error(NOT_DAILY);
    if (!(await page.switchToPage(position))) return false;
    page.searchOpen = false;
    await tick();
    const terms = searchTerms(query);
    const title = (page.titles[position] ?? target.page.title).toLowerCase();
    if (terms.some((term) => title.includes(term))) {
      page.editor?.scrollToTop();
      page.highlightTitle();
    } else {
      page.editor?.locateSearch(terms, target.files);
    }
    return true;
  }
}

/** The query trimmed, lower-cased and split at white space. */
export const searchTerms = (query: string) =>
  query
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((term) => term !== '');

export function searchExtension(page: IslandHost, search: SearchHandOff): IslandExtension {
  return {
    events: {
      'search-visibility': (_, payload) => search.visibility(payload as { opened: boolean; session: number }),
      'search-return-focus': (_, payload) => {
        if (payload === search.session && !page.searchOpen && !page.selectionHandled) void search.returnFocus();
      },
      'search-request': (_, payload) => void search.request(payload as { id: number; session: number; action: SearchAction }),
    },
  };
}
