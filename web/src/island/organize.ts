// The island page's organization step: everything is saved first, the native side applies the
// change (`organization_apply`), and the directory, store and editor take the outcome's list
// and current page. Agent requests run it silently; a refusal based on an old list or revision
// then reaches the agent as a conflict. The settings window's requests ("organization-request")
// run it too, and their outcome goes back through `organization_resolve`.
import { invoke } from '../framework';
import type { Change } from '../records';
import type { StorageIndex } from '../store/port';
import type { IslandExtension, IslandPage } from './page.svelte';

export const FINISH_BEFORE_ORGANIZING = '请先完成输入或图片导入，再整理页面。';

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
export async function applyOrganization(page: IslandPage, change: Change | (() => Change), silent: boolean): Promise<OrganizationOutcome> {
  const directory = page.directory;
  if (!directory || !page.canSwitch(false, silent) || page.switching || page.dropPhase !== 'idle' || page.editor?.isImporting()) {
    throw new Error(FINISH_BEFORE_ORGANIZING);
  }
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
    return outcome;
  } finally {
    page.organizing = false;
    page.editor?.setReadOnly(false);
  }
}

/** Applies the settings window's requests and answers each with its undo token or its error. */
export function organizationExtension(page: IslandPage): IslandExtension {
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
