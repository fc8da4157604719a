// The update commands and the update-state subscription, and the answer of a page to the
// installer's request to save before an update (every page but the island page answers it here).
import {
  beginFailureWatch,
  endFailureWatch,
  invoke,
  listen,
  settlePendingCalls,
  type UnlistenFn,
} from './framework';
import type { UpdateState } from './records';

export function readUpdateStatus(): Promise<UpdateState> {
  return invoke<UpdateState>('update_status');
}

export function checkUpdate(): Promise<UpdateState> {
  return invoke<UpdateState>('update_check');
}

export function setAutomaticUpdates(enabled: boolean): Promise<UpdateState> {
  return invoke<UpdateState>('update_automatic', { enabled });
}

export function downloadUpdate(): Promise<UpdateState> {
  return invoke<UpdateState>('update_download');
}

export function installUpdate(): Promise<UpdateState> {
  return invoke<UpdateState>('update_install');
}

/** Tells the installer whether this page's work is saved for the save request `id`. */
export async function sendSaveReceipt(id: number, saved: boolean): Promise<void> {
  await invoke('update_saved', { id, saved });
}

export function subscribeUpdateState(callback: (state: UpdateState) => void): Promise<UnlistenFn> {
  return listen<UpdateState>('update-state', (record) => callback(record.payload));
}

/** What update preparation needs of the settings pages' preferences store. */
export interface SavingStore {
  readonly saving: boolean;
  readonly error: string | null;
}

export interface UpdatePrepareOptions {
  /** The element made inert while the page prepares. */
  app: HTMLElement | null;
  /** The settings window's preferences store, whose pending save is waited for. */
  preferences?: () => Promise<SavingStore>;
}

const STEP_MS = 40;
// A key that confirms an input-method candidate arrives just after the composition ends.
const COMPOSITION_TAIL_MS = 80;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Answers each "update-prepare" with a save receipt once no input-method composition is active
 * and every tracked call has settled; a newer request cancels an older one without an answer.
 * The page stays inert from then until "update-ended" names the request. Resolves, once both
 * listeners are in place, with the function that removes them.
 */
export async function answerUpdatePrepare(options: UpdatePrepareOptions): Promise<() => Promise<void>> {
  const { app, preferences } = options;
  let composing = false;
  let tail: ReturnType<typeof setTimeout> | undefined;
  let current: number | null = null;

  const onStart = () => {
    clearTimeout(tail);
    composing = true;
  };
  const onEnd = () => {
    clearTimeout(tail);
    tail = setTimeout(() => (composing = false), COMPOSITION_TAIL_MS);
  };
  document.addEventListener('compositionstart', onStart, true);
  document.addEventListener('compositionend', onEnd, true);

  async function prepare(id: number): Promise<void> {
    current = id;
    beginFailureWatch();
    while (composing) {
      await pause(STEP_MS);
      if (current !== id) return;
    }
    try {
      if (app) app.inert = true;
      await settlePendingCalls();
      if (preferences) {
        const store = await preferences();
        while (store.saving && current === id) await pause(STEP_MS);
        if (store.error) throw new Error(store.error);
      }
      if (current !== id) return;
      await sendSaveReceipt(id, true);
    } catch {
      if (current === id) await sendSaveReceipt(id, false).catch(() => {});
    }
  }

  const unlisteners = await Promise.all([
    listen('update-prepare', (record) => {
      if (typeof record.payload === 'number') void prepare(record.payload);
    }),
    listen('update-ended', (record) => {
      if (current === null || record.payload !== current) return;
      current = null;
      if (app) app.inert = false;
      endFailureWatch();
    }),
  ]);

  return async () => {
    document.removeEventListener('compositionstart', onStart, true);
    document.removeEventListener('compositionend', onEnd, true);
    clearTimeout(tail);
    await Promise.all(unlisteners.map((unlisten) => unlisten()));
  };
}
