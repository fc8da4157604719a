// The island's side of note links: the link search with the live text of unsaved pages, the
// check that a chosen target is still where the list said, following a link, and creating a
// new linked page (the source page and the new page are stored by one command).
import { tick } from 'svelte';
import { errorText, trackedInvoke } from '../framework';
import type { CandidateList, LinkCandidate, Produced } from '../editor/menuControl.svelte';
import { overlayOf } from '../store/overlay';
import type { Page } from '../store/pages';
import type { IslandPage } from './page.svelte';

export { overlayOf, type Overlay } from '../store/overlay';

export const FINISH_FIRST = '请先完成当前操作';
export const CONFIRMING = '正在确认新便笺是否已保存…';
/** How long the confirmation of a failed creation is asked for before the creation counts as failed. */
export const CONFIRM_LIMIT_MS = 30_000;

type Call = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
const call: Call = (command, args) => trackedInvoke(command, args);

export function queryLinks(page: IslandPage, run: Call = call) {
  return (source: string, query: string, archived: boolean, offset: number): Promise<CandidateList> => {
    const live = page.directory?.persistence.drafts().map(overlayOf) ?? [];
    return run<CandidateList>('note_link_query', { source, query, archived, offset, live });
  };
}

/** Where a linked page is now: the stored state, "daily" for a new page not yet saved, else "missing". */
export async function linkedPageState(page: IslandPage, pageId: string, run: Call = call): Promise<string> {
  const [first] = await run<{ state: string }[]>('note_link_metadata', { ids: [pageId] });
  if (first) return first.state;
  const store = page.directory?.persistence;
  const held = store?.page(pageId);
  const unsaved = held !== undefined && store?.drafts().some((draft) => draft.pageId === pageId);
  return page.directory?.has(pageId) && unsaved ? 'daily' : 'missing';
}

export function onChooseNote(page: IslandPage, run: Call = call) {
  return async (candidate: LinkCandidate): Promise<boolean> => (await linkedPageState(page, candidate.pageId, run)) === candidate.state;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function onCreateNote(page: IslandPage, run: Call = call) {
  return async (source: string, target: string, block: string, produce: () => Produced): Promise<void> => {
    const directory = page.directory;
    const store = directory?.persistence;
    const editor = page.editor;
    const quiet =
      directory && store && editor && page.writable && page.canSwitch() && !page.switching && page.dropPhase === 'idle' && !editor.isImporting();
    if (!quiet || source !== page.currentPageId) throw new Error(FINISH_FIRST);
    page.organizing = true;
    editor.setReadOnly(true);
    page.operationEpoch += 1;
    page.switchIntent += 1;
    try {
      const saved = await store.flushPage(source);
      const produced = produce();
      const linked: Page = { ...saved, document: produced.document, revision: saved.revision + 1 };
      const request = { page: await page.savedForm(linked), target, block };
      try {
        await run('note_link_create', { ...request, base: saved.revision });
      } catch (error) {
        // The page may have been created all the same: ask until the store answers, for a while;
        // a store that never answers must not hold the island (and its exit) for ever.
        let wait = 200;
        let waited = 0;
        let confirmed: boolean | null = null;
        while (confirmed === null && waited < CONFIRM_LIMIT_MS) {
          page.pageMessage = CONFIRMING;
          await pause(wait);
          waited += wait;
          wait = Math.min(wait * 2, 2000);
          confirmed = await run<boolean>('note_link_confirm', request).catch(() => null);
        }
        page.pageMessage = '';
        if (!confirmed) throw new Error(errorText(error));
      }
      store.confirmLinkedPage(linked, saved.revision);
      produced.apply();
      store.loaded({ pageId: target, title: '', revision: 1, schemaVersion: 1, document: { type: 'doc', content: [{ type: 'paragraph' }] } });
      directory.items = [...directory.items, { pageId: target, title: '', summary: '' }];
      page.publish();
    } finally {
      page.organizing = false;
      // An update being prepared or the exit keeps the editor read-only.
      editor.setReadOnly(page.updatePreparing !== null || page.exiting);
    }
    const position = directory.indexOf(target);
    if (await page.switchToPage(position)) {
      await tick();
      document.querySelector<HTMLInputElement>('input.title')?.focus();
    }
  };
}
