// The island as the gate of the system's requests: collecting the clipboard into a new daily
// page (a queue of at most eight, each snapshot fetched when queued and applied in turn), the
// tray's and shortcuts' toggle and reveal, and the link prompt's latest state.
import { tick } from 'svelte';
import { errorText, trackedInvoke } from '../framework';
import type { CollectSnapshot } from './collectDocument';
import type { IslandExtension, IslandHost, LinkPromptState } from './extension';

export const COLLECT_FINISH_FIRST = '请完成当前输入或操作后再收集';
export const COLLECT_BUSY = '正在收集，请稍后再试';
export const COLLECT_CHANGED = '操作已变化，本次收集已取消';
export const COLLECTED_ASIDE = '已收集到新页';
export const COLLECTED_NOT_SHOWN = '已收集到新页，点击便笺继续编辑';
/** How many collects may wait at once. */
export const COLLECT_LIMIT = 8;

const withoutErrorPrefix = (error: unknown) => errorText(error).replace(/^Error: /, '');

/** A collect is refused while anything else is half done; this is what "else" means here. */
function busy(page: IslandHost): boolean {
  return page.switching || page.dropPhase !== 'idle' || (page.editor?.isImporting() ?? false);
}

export class Collector {
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly page: IslandHost) {}

  /** Queues a collect of the clipboard as it was at `sequence`; settles when it is applied or refused. */
  collect(sequence: number): Promise<void> {
    const page = this.page;
    if (!page.directory || !page.canSwitch(true) || busy(page)) {
      page.showNotice(COLLECT_FINISH_FIRST);
      return Promise.resolve();
    }
    if (page.queuedCollects >= COLLECT_LIMIT) {
      page.showNotice(COLLECT_BUSY);
      return Promise.resolve();
    }
    page.clearNotice();
    const epoch = page.operationEpoch;
    const valid = () => page.operationEpoch === epoch && page.isQuiet(true) && !busy(page);
    const pageId = crypto.randomUUID();
    const fetched = trackedInvoke<CollectSnapshot>('collect_snapshot', { sequence });
    // The turn's own failure is shown; a fetch that failed is only read in its turn.
    fetched.catch(() => {});
    page.queuedCollects += 1;
    const turn = this.chain.then(() =>
      this.apply(pageId, fetched, epoch, valid).catch((error: unknown) => page.showNotice(withoutErrorPrefix(error))),
    );
    this.chain = turn.finally(() => {
      page.queuedCollects -= 1;
      page.checkHideReceipt();
    });
    return this.chain;
  }

  private async apply(pageId: string, fetched: Promise<CollectSnapshot>, epoch: number, valid: () => boolean): Promise<void> {
    const page = this.page;
    const { collectionDocument } = await import('./collectDocument');
    const document = collectionDocument(await fetched);
    if (!valid()) throw new Error(COLLECT_CHANGED);
    await page.loadEditor();
    const directory = page.directory;
    if (!valid() || !directory) throw new Error(COLLECT_CHANGED);
    const store = directory.persistence;
    page.collecting = true;
    page.editor?.setReadOnly(true);
    try {
      await store.flush();
      if (page.operationEpoch !== epoch) throw new Error(COLLECT_CHANGED);
      store.seed({ pageId, schemaVersion: 1, revision: 1, title: '', document });
      const saving = store.flush().catch(() => {});
      directory.items = [...directory.items, { pageId, title: '', summary: '' }];
      page.publish();
      await saving;
      if (page.operationEpoch !== epoch) {
        page.showNotice(COLLECTED_ASIDE);
        return;
      }
      page.switchIntent += 1;
      await directory.select(pageId);
      page.editor?.activatePage(pageId);
      page.currentIndex = directory.items.length - 1;
      page.pageMessage = '';
      page.clearNotice();
      await trackedInvoke('system_action', { action: 'reveal' }).catch(() => page.showNotice(COLLECTED_NOT_SHOWN));
      await tick();
      if (page.operationEpoch === epoch && page.writable) {
        page.requestFocus();
        page.slide = { serial: page.slide.serial + 1, direction: 1 };
      }
    } finally {
      page.collecting = false;
      if (page.writable) page.editor?.setReadOnly(false);
    }
  }
}

/** The tray's and shortcuts' toggle and reveal: carried out only while nothing is half done. */
export async function systemRequest(page: IslandHost, request: unknown): Promise<void> {
  if (request === 'collect') {
    await trackedInvoke('system_action', { action: 'collect' }).catch(() => {});
    return;
  }
  if (request !== 'toggle' && request !== 'reveal') return;
  page.operationEpoch += 1;
  page.interruptDrop();
  if (page.canSwitch() && !page.switching) {
    await trackedInvoke('system_action', { action: request }).catch((error: unknown) => (page.errorText = errorText(error)));
  }
  page.reportIdle();
}

export function collectExtension(page: IslandHost): IslandExtension {
  const collector = new Collector(page);
  return {
    events: {
      'system-collect-request': (_, sequence) => {
        if (typeof sequence !== 'number') return;
        void collector
          .collect(sequence)
          .then(() => trackedInvoke('link_collection_done'))
          .catch(() => {})
          .finally(() => page.reportIdle());
      },
      'system-request': (_, request) => void systemRequest(page, request),
      'link-prompt': (_, state) => page.applyLinkPrompt(state as LinkPromptState),
    },
  };
}
