// The island page's organization step: everything is saved first, the native side applies the
// change (`organization_apply`), and the directory, store and editor take the outcome's list
// and current page. Agent requests run it silently; a refusal based on an old list or revision
// then reaches the agent as a conflict. The settings window's requests ("organization-request")
// run it too, and their outcome goes back through `organization_resolve`.
import { tick } from 'svelte';
import { errorText, invoke } from '../framework';
import type { Change, PageState } from '../records';
import { moveChange } from '../shared/organization';
import type { StorageIndex } from '../store/port';
import type { IslandExtension, IslandHost, UndoOffer } from './extension';

export const FINISH_BEFORE_ORGANIZING = '请先完成输入或图片导入，再整理页面。';
export const UNDO_ARCHIVED = '已归档';
export const UNDO_DELETED = '已移到最近删除';
/** How long the undo toast stays offered. */
export const UNDO_MS = 8000;

export interface MovedPage {
  pageId: string;
  revision: number;
  state: string;
  title: string;
}

export interface OrganizationOutcome {
  index: StorageIndex;
  undo: string | null;
  changedIds: string[];
  open: string | null;
  page: MovedPage | null;
}

/** A refusal of the native side that means the change was based on an old state. */
export class OrganizationConflict extends Error {}

const STALE_TEXTS = ['页面列表已改变', '页面已改变', '页面归属已改变'];

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Applies `change` (made after the save when it is a function) and answers the outcome. */
export async function applyOrganization(page: IslandHost, change: Change | (() => Change), silent: boolean): Promise<OrganizationOutcome> {
  const directory = page.directory;
  if (!directory || !page.canSwitch(false, silent) || page.switching || page.dropPhase !== 'idle' || page.editor?.isImporting()) {
    throw new Error(FINISH_BEFORE_ORGANIZING);
  }
  let opened = false;
  page.organizing = true;
  page.operationEpoch += 1;
  page.switchIntent += 1;
  page.editor?.setReadOnly(true);
  try {
    await directory.persistence.flush();
    const made = typeof change === 'function' ? change() : change;
    await directory.ensure(directory.current);
    let outcome: OrganizationOutcome;
    try {
      outcome = await invoke<OrganizationOutcome>('organization_apply', { change: made, silent });
    } catch (error) {
      const text = errorMessage(error);
      if (silent && STALE_TEXTS.some((stale) => text.includes(stale))) throw new OrganizationConflict(text);
      throw error;
    }
    page.linkEpoch += 1;
    page.noteLinks.refresh(outcome.changedIds);
    directory.persistence.forget(outcome.changedIds);
    directory.items = [...outcome.index.pages];
    const current = outcome.index.settings.currentPage ?? directory.items[0]?.pageId ?? '';
    directory.current = current;
    directory.persistence.preferences({ ...directory.persistence.currentSettings(), currentPage: current });
    if (current) await directory.ensure(current);
    page.editor?.invalidatePages(outcome.changedIds);
    if (current) page.editor?.activatePage(current);
    page.publish();
    page.pageMessage = '';
    offerUndo(page, outcome.undo ? { token: outcome.undo, label: made.kind === 'move' && made.to === 'archived' ? UNDO_ARCHIVED : UNDO_DELETED } : null);
    if (outcome.open) {
      opened = true;
      await page.sendMotion({ type: 'target', expanded: true });
      await page.loadEditor().catch(() => {});
      await tick();
      if (!(page.searchOpen && page.selectionHandled)) {
        await invoke('organization_focus').catch((error: unknown) => (page.errorText = errorMessage(error)));
      }
    }
    return outcome;
  } finally {
    page.organizing = false;
    page.editor?.setReadOnly(false);
    if (opened && !page.searchOpen) page.requestFocus();
  }
}

const undoTimers = new WeakMap<IslandHost, ReturnType<typeof setTimeout>>();

/** Replaces the undo offer; an offer is withdrawn after a while. */
export function offerUndo(page: IslandHost, offer: UndoOffer | null): void {
  clearTimeout(undoTimers.get(page));
  page.undoOffer = offer;
  if (offer) undoTimers.set(page, setTimeout(() => (page.undoOffer = null), UNDO_MS));
}

/** Applies a change of the user's; a failure goes to the status line and answers false. */
export async function tryOrganization(page: IslandHost, change: Change | (() => Change)): Promise<boolean> {
  try {
    await applyOrganization(page, change, false);
    return true;
  } catch (error) {
    page.pageMessage = errorText(error);
    return false;
  }
}

/** Moves a daily page to the archive or the recently deleted pages. */
export async function movePage(page: IslandHost, pageId: string, to: Extract<PageState, 'archived' | 'deleted'>): Promise<boolean> {
  const directory = page.directory;
  if (!directory) {
    page.pageMessage = FINISH_BEFORE_ORGANIZING;
    return false;
  }
  try {
    await directory.ensure(pageId);
  } catch (error) {
    page.pageMessage = errorText(error);
    return false;
  }
  return tryOrganization(page, () => {
    const stored = directory.persistence.page(pageId);
    return moveChange({ pageId, revision: stored?.revision ?? 1 }, 'daily', to);
  });
}

/** Applies the settings window's requests and answers each with its undo token or its error. */
export function organizationExtension(page: IslandHost): IslandExtension {
  const handle = async (payload: unknown) => {
    const { id, change } = payload as { id: number; change: Change };
    let outcome: { undo: string | null; error: string | null };
    try {
      outcome = { undo: (await applyOrganization(page, change, false)).undo, error: null };
    } catch (error) {
      outcome = { undo: null, error: errorMessage(error) };
    }
    await invoke('organization_resolve', { id, outcome }).catch((error: unknown) => (page.errorText = errorMessage(error)));
    page.reportIdle();
  };
  return { events: { 'organization-request': (_, payload) => void handle(payload) } };
}
