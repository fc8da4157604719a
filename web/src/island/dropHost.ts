// Connects the drop session to the island page and to the window's drag events.
import { trackedInvoke } from '../framework';
import { importFiles } from '../editor/files';
import { DropSession, PAGE_GONE, SWITCH_INCOMPLETE, type DropTarget } from './drop';
import type { IslandPage } from './page.svelte';

const dotAt = (x: number, y: number) => document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-page]')?.dataset.page ?? null;

export function dropSession(page: IslandPage, pagerDragging: () => boolean): DropSession {
  return new DropSession({
    import: (files, stillValid) => importFiles(files, stillValid),
    disabled: () =>
      !page.writable ||
      page.exiting ||
      page.organizing ||
      page.collecting ||
      page.storageFailed ||
      !page.layout ||
      page.lifecycle.phase === 'hidden' ||
      !page.canSwitch() ||
      (page.editor?.isImporting() ?? false) ||
      pagerDragging(),
    snapshot: () => ({ pageId: page.currentPageId, expanded: page.expanded }),
    page: async (pageId) => {
      const position = page.directory?.indexOf(pageId) ?? -1;
      if (position < 0) throw new Error(PAGE_GONE);
      if (!(await page.switchToPage(position))) throw new Error(SWITCH_INCOMPLETE);
    },
    stopPageSwitch: () => page.stopPageSwitch(),
    validPage: (pageId) => page.directory?.has(pageId) ?? false,
    expanded: async (flag) => {
      if (flag) await trackedInvoke('lifecycle_drag', { active: true });
      else await trackedInvoke('motion_action', { action: { type: 'target', expanded: false } });
    },
    end: async () => {
      await trackedInvoke('lifecycle_drag', { active: false });
    },
    editor: () => (page.editorReady ? page.editor : null),
    ready: () => page.waitForEditor(),
    change: (state) => {
      page.dropPhase = state.phase;
      page.dropMessage = state.message;
      page.dropHover = state.hoverPage;
    },
  }, dotAt);
}

function targetOf(event: Event): DropTarget {
  const element = event.target instanceof Element ? event.target : null;
  return {
    dot: element?.closest<HTMLElement>('[data-page]')?.dataset.page ?? null,
    editorArea: element?.closest('.editor-scroll') != null,
    collapsedIsland: element?.closest('.collapsed') != null,
    note: element?.closest('.note') != null,
    dragStrip: element?.closest('.drag-strip') != null,
    strip: element?.closest<HTMLElement>('.pager .dots') ?? null,
  };
}

/** Listens to the window's drags, drops, Escape, focus loss and the document's visibility. */
export function installDrop(session: DropSession, composing: (event: KeyboardEvent) => boolean): () => void {
  const over = (event: DragEvent) => session.over(event, targetOf(event));
  const leave = (event: DragEvent) => session.left(event.relatedTarget instanceof Node && document.contains(event.relatedTarget));
  const drop = (event: DragEvent) => void session.drop(event, targetOf(event));
  const end = () => session.dragEnd();
  const key = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || !session.escape(composing(event))) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const blur = () => session.blurred();
  const start = (event: DragEvent) => session.dragStart(event.defaultPrevented);
  const visibility = () => document.hidden && session.hidden();
  const captured = [
    ['dragenter', over],
    ['dragover', over],
    ['dragleave', leave],
    ['drop', drop],
    ['dragend', end],
    ['keydown', key],
    ['blur', blur],
  ] as const;
  for (const [name, handler] of captured) window.addEventListener(name, handler as EventListener, true);
  window.addEventListener('dragstart', start);
  document.addEventListener('visibilitychange', visibility);
  return () => {
    session.dispose();
    for (const [name, handler] of captured) window.removeEventListener(name, handler as EventListener, true);
    window.removeEventListener('dragstart', start);
    document.removeEventListener('visibilitychange', visibility);
  };
}
