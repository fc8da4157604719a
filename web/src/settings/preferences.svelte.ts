// The settings window's one store of the stored appearance: accepts records by revision, merges
// patches into a single save loop, and raises resetEpoch on a failed save so views show the record.
import { defaultAppearance, saveAppearance, subscribeAppearance } from '../appearance';
import { errorText, type UnlistenFn } from '../framework';
import type { Appearance } from '../records';

export const READ_FAILED = '无法读取设置。';
export const SAVE_FAILED = '未能保存，仍保留之前的设置。';

export interface PreferencesBackend {
  save(appearance: Appearance, reselectMaterial: boolean): Promise<Appearance>;
  subscribe(callback: (appearance: Appearance) => void): Promise<UnlistenFn>;
}

const nativeBackend: PreferencesBackend = { save: saveAppearance, subscribe: subscribeAppearance };

export class Preferences {
  value = $state<Appearance>(structuredClone({ ...defaultAppearance, icon: { ...defaultAppearance.icon } }));
  ready = $state(false);
  saving = $state(false);
  error = $state('');
  resetEpoch = $state(0);
  #pending: Partial<Appearance> = {};
  #subscribers = 0;
  #unlisten: Promise<UnlistenFn | null> | null = null;

  constructor(private readonly backend: PreferencesBackend = nativeBackend) {}

  /** Takes a record unless it is older than the current one; equal revisions replace it. */
  accept(record: Appearance): void {
    if (record.revision < this.value.revision) return;
    this.value = record;
  }

  /** Follows the stored record while at least one view is subscribed; answers the release. */
  subscribe(): () => void {
    if (this.#subscribers++ === 0) {
      this.#unlisten = this.backend
        .subscribe((record) => {
          this.accept(record);
          this.ready = true;
        })
        .catch((error: unknown) => {
          this.error = READ_FAILED + errorText(error);
          return null;
        });
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (--this.#subscribers > 0) return;
      const unlisten = this.#unlisten;
      this.#unlisten = null;
      void unlisten?.then((stop) => stop?.());
    };
  }

  /** Queues a patch; one loop writes everything pending, one write at a time. */
  save(patch: Partial<Appearance>): Promise<void> {
    this.#pending = { ...this.#pending, ...patch };
    if (this.saving) return this.#loop ?? Promise.resolve();
    this.#loop = this.#run();
    return this.#loop;
  }

  #loop: Promise<void> | null = null;

  async #run(): Promise<void> {
    this.saving = true;
    this.error = '';
    try {
      while (Object.keys(this.#pending).length > 0) {
        const patch = this.#pending;
        this.#pending = {};
        try {
          this.accept(await this.backend.save({ ...$state.snapshot(this.value), ...patch }, 'material' in patch));
        } catch (error) {
          this.error = SAVE_FAILED + errorText(error);
          this.resetEpoch++;
        }
      }
    } finally {
      this.saving = false;
      this.#loop = null;
    }
  }
}

let shared: Preferences | undefined;

/** The page's store. */
export function preferences(): Preferences {
  shared ??= new Preferences();
  return shared;
}
