// The island page's side of agent requests: the host the agent request queue works through,
// built over the island's state, and the extension that hands it each "agent-request".
import { invoke } from '../framework';
import { AgentFailure, AgentRequests, type AgentRequest } from '../agent/requests';
import { applyOrganization, OrganizationConflict } from './organize';
import type { IslandExtension, IslandHost } from './extension';

export function agentExtension(page: IslandHost): IslandExtension {
  const requests = new AgentRequests({
    get store() {
      return page.directory!.persistence;
    },
    call: (command, args) => invoke(command, args),
    storageFailed: () => page.storageFailed,
    writable: () => page.writable,
    held: () => page.exiting || page.organizing,
    switching: () => page.switching,
    dropping: () => page.dropPhase !== 'idle',
    composing: () => page.composition.protects(),
    editor: () => page.editor,
    waitForEditor: () => page.waitForEditor(),
    readDirectory: () => page.loadPageStorage().then(() => {}),
    dailyIds: () => page.directory?.items.map((item) => item.pageId) ?? [],
    currentPage: () => page.currentPageId,
    ensure: (pageId) => page.directory!.ensure(pageId),
    addPage: (pageId) => {
      const directory = page.directory;
      if (!directory || directory.has(pageId)) return;
      directory.items = [...directory.items, { pageId, title: directory.persistence.page(pageId)?.title ?? '', summary: '' }];
      page.publish();
    },
    titlesChanged: () => page.publish(),
    switchToPage: (pageId) => page.switchToPage(page.directory?.indexOf(pageId) ?? -1, true),
    organize: async (change) => {
      try {
        const outcome = await applyOrganization(page, change, true);
        return { page: outcome.page, dailyCount: outcome.index.pages.length };
      } catch (error) {
        if (error instanceof OrganizationConflict) throw new AgentFailure('conflict', error.message);
        throw error;
      }
    },
    setBusy: (busy) => (page.agentBusy = busy),
    reportIdle: () => page.reportIdle(),
    now: () => Date.now(),
  });
  return { events: { 'agent-request': (_, payload) => void requests.take(payload as AgentRequest) } };
}
