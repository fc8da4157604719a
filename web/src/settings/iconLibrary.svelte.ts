// The state of the icon library manager ("我的图标"): the listed entries, the entry being edited,
// the delete confirmation, and the imports, saves and deletes with their texts. Serial numbers
// keep only the latest list and the latest import.
import { errorText } from '../framework';
import type { Appearance, LibraryEntry, LibrarySaveResult, Sheet } from '../records';
import {
  LIBRARY_TEXTS,
  MAX_IMPORT_BYTES,
  deleteLibraryEntry,
  frameCount,
  importLibrarySheet,
  importName,
  isOneEmoji,
  listLibrary,
  newEntry,
  saveLibraryEntry,
} from '../shared/iconLibrary';

export interface LibraryBackend {
  list(): Promise<LibraryEntry[]>;
  import(bytes: ArrayBuffer): Promise<Sheet>;
  save(entry: LibraryEntry, revision: number | null): Promise<LibrarySaveResult>;
  remove(id: string, revision: number): Promise<LibrarySaveResult>;
}

const nativeBackend: LibraryBackend = { list: listLibrary, import: importLibrarySheet, save: saveLibraryEntry, remove: deleteLibraryEntry };

/** What the manager needs of the appearance store. */
export interface AppearanceStore {
  readonly value: Appearance;
  readonly ready: boolean;
  readonly saving: boolean;
  accept(record: Appearance): void;
  save(patch: Partial<Appearance>): Promise<void>;
}

/** A file as the manager reads it. */
export interface ChosenFile {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export class LibraryManager {
  entries = $state<LibraryEntry[]>([]);
  loaded = $state(false);
  busy = $state(false);
  error = $state('');
  editing = $state<LibraryEntry | null>(null);
  playing = $state(false);
  saving = $state(false);
  confirming = $state<LibraryEntry | null>(null);
  #lists = 0;
  #imports = 0;

  constructor(
    private readonly store: AppearanceStore,
    private readonly backend: LibraryBackend = nativeBackend,
  ) {}

  get disabled(): boolean {
    return this.busy || this.store.saving || !this.store.ready;
  }

  /** Lists the library; an answer is dropped when a later list was asked for meanwhile. */
  async load(): Promise<void> {
    const serial = ++this.#lists;
    try {
      const entries = await this.backend.list();
      if (serial !== this.#lists) return;
      this.entries = entries;
      this.loaded = true;
    } catch (error) {
      if (serial === this.#lists) this.error = errorText(error);
    }
  }

  /** Imports a file into the entry being edited, or into a new entry named after the file. */
  async importFile(file: ChosenFile): Promise<void> {
    const serial = ++this.#imports;
    this.error = '';
    if (file.size > MAX_IMPORT_BYTES) {
      this.error = LIBRARY_TEXTS.fileTooLarge;
      return;
    }
    this.busy = true;
    try {
      const sheet = await this.backend.import(await file.arrayBuffer());
      if (serial !== this.#imports) return;
      const base = this.editing ?? newEntry(importName(file.name));
      this.editing = { ...base, assetId: sheet.assetId, columns: sheet.columns, delays: sheet.delays, emoji: null, scale: 1, x: 0, y: 0, poster: 0 };
      this.playing = true;
      this.confirming = null;
    } catch (error) {
      if (serial === this.#imports) this.error = errorText(error);
    } finally {
      if (serial === this.#imports) this.busy = false;
    }
  }

  /** Opens the editor on a new emoji entry; answers the panel's message for a text that is no emoji. */
  addEmoji(text: string): string | null {
    if (!isOneEmoji(text)) return LIBRARY_TEXTS.notOneEmoji;
    this.error = '';
    this.confirming = null;
    this.editing = { ...newEntry('Emoji'), emoji: text };
    this.playing = true;
    return null;
  }

  edit(entry: LibraryEntry): void {
    this.confirming = null;
    this.editing = structuredClone($state.snapshot(entry));
    this.playing = true;
  }

  /** Closes the editor; an import still running is dropped. */
  cancelEdit(): void {
    this.#imports++;
    this.busy = false;
    this.editing = null;
  }

  use(entry: LibraryEntry): Promise<void> {
    return this.store.save({ icon: { kind: 'library', value: entry.id } });
  }

  /** Saves the edited entry and makes it the island icon. */
  async save(): Promise<void> {
    const editing = this.editing;
    if (!editing || editing.name.trim() === '' || this.saving) return;
    this.saving = true;
    this.busy = true;
    this.error = '';
    try {
      const entry = { ...$state.snapshot(editing), name: editing.name.trim() };
      const result = await this.backend.save(entry, this.store.value.revision);
      this.store.accept(result.appearance);
      this.editing = null;
      void this.load();
    } catch (error) {
      this.error = LIBRARY_TEXTS.saveFailed + errorText(error);
    } finally {
      this.saving = false;
      this.busy = false;
    }
  }

  askDelete(entry: LibraryEntry): void {
    this.confirming = entry;
  }

  cancelDelete(): void {
    this.confirming = null;
  }

  async confirmDelete(): Promise<void> {
    const entry = this.confirming;
    if (!entry) return;
    this.busy = true;
    this.error = '';
    try {
      const result = await this.backend.remove(entry.id, this.store.value.revision);
      this.store.accept(result.appearance);
      this.confirming = null;
      void this.load();
    } catch (error) {
      this.error = LIBRARY_TEXTS.deleteFailed + errorText(error);
    } finally {
      this.busy = false;
    }
  }

  /** The speed select shows while the edited entry or the island's library icon has frames to play. */
  get speedShown(): boolean {
    if (this.editing && frameCount(this.editing) > 1) return true;
    const icon = this.store.value.icon;
    if (icon.kind !== 'library') return false;
    const used = this.entries.find((entry) => entry.id === icon.value);
    return used !== undefined && frameCount(used) > 1;
  }
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

const GAP = 8;
const MARGIN = 10;
const BOTTOM_ROOM = 18;

/**
 * Where the add-icon panel goes: right of the tile, else left of it, else below it (or above when
 * below would come within 18 px of the bottom), kept 10 px inside the window. null when the tile
 * has left the visible part of the settings content.
 */
export function panelPlacement(
  tile: Box,
  panel: Pick<Box, 'width' | 'height'>,
  content: Box | null,
  window: { width: number; height: number },
): { left: number; top: number } | null {
  if (content && (tile.bottom <= content.top || tile.top >= content.bottom || tile.right <= content.left || tile.left >= content.right)) return null;
  let left: number;
  let top = tile.top;
  if (tile.right + GAP + panel.width <= window.width - MARGIN) left = tile.right + GAP;
  else if (tile.left - GAP - panel.width >= MARGIN) left = tile.left - GAP - panel.width;
  else {
    left = tile.left;
    top = tile.bottom + GAP + panel.height <= window.height - BOTTOM_ROOM ? tile.bottom + GAP : tile.top - GAP - panel.height;
  }
  return {
    left: Math.max(MARGIN, Math.min(left, window.width - MARGIN - panel.width)),
    top: Math.max(MARGIN, Math.min(top, window.height - MARGIN - panel.height)),
  };
}
