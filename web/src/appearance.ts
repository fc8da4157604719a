// The shared appearance of the pages: the default record, the appearance and icon commands, the
// appearance subscription, and following it on a document (theme, note font, animation switch).
import { listen, trackedInvoke, type UnlistenFn } from './framework';
import type { Appearance, Material, Theme } from './records';

export type SystemTheme = 'light' | 'dark';

/** What every page uses until the first stored appearance arrives. */
export const defaultAppearance: Readonly<Appearance> = Object.freeze({
  version: 1,
  revision: 0,
  theme: 'dark',
  material: 'black',
  opacity: 0.9,
  icon: Object.freeze({ kind: 'builtin', value: 'note' }),
  iconColor: null,
  iconMotion: 'none',
  iconSize: 24,
  fontFamily: '',
  fontSize: 14,
  compactWidth: 248,
  compactHeight: 32,
  sideLength: 80,
  animations: true,
  animationSpeed: 1,
  iconSpeed: 1,
} as Appearance);

/** The note font when the appearance names none. */
export const FALLBACK_NOTE_FONT = '"Segoe UI Variable", "Microsoft YaHei UI"';

/** The largest island icon that fits a collapsed body of this thickness in pixels. */
export function fitIconSize(thickness: number): number {
  return Math.min(32, Math.floor(thickness - 2));
}

export function readAppearance(): Promise<Appearance> {
  return trackedInvoke<Appearance>('appearance_get');
}

export function saveAppearance(appearance: Appearance, reselectMaterial: boolean): Promise<Appearance> {
  return trackedInvoke<Appearance>('appearance_set', { appearance, reselectMaterial });
}

/** The picture bytes of an imported icon asset or a library sheet. */
export function readIconAsset(id: string): Promise<ArrayBuffer> {
  return trackedInvoke<ArrayBuffer>('icon_asset', { id });
}

function isAppearance(value: unknown): value is Appearance {
  return typeof value === 'object' && value !== null && typeof (value as Appearance).revision === 'number';
}

/**
 * Delivers the stored appearance and every later change, never going back to a lower revision,
 * whichever of the change event and the first read arrives first. Fails with the read's error.
 */
export async function subscribeAppearance(callback: (appearance: Appearance) => void): Promise<UnlistenFn> {
  let highest = -Infinity;
  const deliver = (value: unknown) => {
    if (!isAppearance(value) || value.revision < highest) return;
    highest = value.revision;
    callback(value);
  };
  // Listening first, so that a change made between the read and the listener is not lost.
  const unlisten = await listen('appearance-changed', (record) => deliver(record.payload));
  try {
    deliver(await readAppearance());
  } catch (error) {
    await unlisten();
    throw error;
  }
  return unlisten;
}

/** The document theme of an appearance: liquid is light, glass dark, black follows the theme setting. */
export function documentTheme(material: Material, theme: Theme, system: SystemTheme): SystemTheme {
  if (material === 'liquid') return 'light';
  if (material === 'black') return theme === 'system' ? system : theme;
  return 'dark';
}

/** Marks the root element with an appearance, for the root style sheet and the views. */
export function applyAppearance(root: HTMLElement, appearance: Appearance, system: SystemTheme): void {
  root.dataset.theme = documentTheme(appearance.material, appearance.theme, system);
  root.style.setProperty('--note-font', appearance.fontFamily ? JSON.stringify(appearance.fontFamily) : FALLBACK_NOTE_FONT);
  root.style.setProperty('--note-font-size', `${appearance.fontSize}px`);
  root.style.setProperty('--note-title-size', `${appearance.fontSize + 3}px`);
  root.dataset.animations = String(appearance.animations);
}

const isSystemTheme = (value: unknown): value is SystemTheme => value === 'light' || value === 'dark';

/**
 * Keeps the root element on the current appearance and system theme. Failures are silent: the
 * last applied appearance (at first the default) stays. Answers the function that stops it.
 */
export function followAppearance(root: HTMLElement = document.documentElement): () => void {
  let appearance: Appearance = defaultAppearance;
  const media = matchMedia('(prefers-color-scheme: light)');
  let system: SystemTheme = media.matches ? 'light' : 'dark';
  // Counts system-theme changes, so that a late answer of the theme query cannot undo a newer one.
  let systemChanges = 0;
  let disposed = false;
  const unlisteners: UnlistenFn[] = [];
  const apply = () => applyAppearance(root, appearance, system);
  const setSystem = (theme: SystemTheme) => {
    system = theme;
    systemChanges++;
    apply();
  };
  // A listener that finishes registering after disposal is removed at once.
  const keep = (unlisten: UnlistenFn): boolean => {
    if (disposed) {
      void unlisten();
      return false;
    }
    unlisteners.push(unlisten);
    return true;
  };

  apply();
  const onMedia = () => setSystem(media.matches ? 'light' : 'dark');
  media.addEventListener('change', onMedia);

  subscribeAppearance((record) => {
    if (disposed) return;
    appearance = record;
    apply();
  }).then(keep, () => {});

  listen('appearance-system-theme', (record) => {
    if (!disposed && isSystemTheme(record.payload)) setSystem(record.payload);
  }).then((unlisten) => {
    if (!keep(unlisten)) return;
    const before = systemChanges;
    trackedInvoke('appearance_system_theme').then((theme) => {
      if (!disposed && systemChanges === before && isSystemTheme(theme)) setSystem(theme);
    }, () => {});
  }, () => {});

  return () => {
    disposed = true;
    media.removeEventListener('change', onMedia);
    for (const unlisten of unlisteners.splice(0)) void unlisten();
  };
}
