// The user's icon library on the page side: its commands, what a new entry holds, when an entry is
// the island icon, how a sheet's frames are placed and played, and the checks made before a call.
import { readIconAsset } from '../appearance';
import { trackedInvoke } from '../framework';
import type { Icon, LibraryEntry, LibrarySaveResult, Sheet } from '../records';

export const LIBRARY_TEXTS = {
  entryUnreadable: '图标无法读取，请重新选择。',
  sheetUnreadable: '图标素材无法读取，请重新导入。',
  assetUnreadable: '当前图标无法读取，暂时显示默认便笺图标。可以重新导入或恢复默认。',
  assetUndisplayable: '当前图标无法显示，请重新导入。',
  fileTooLarge: '请选择不超过 8 MB 的素材。',
  notOneEmoji: '请输入一个完整 Emoji。',
  loading: '正在读取图标…',
  deleteFailed: '删除未完成。',
  saveFailed: '未能保存，原图标保持不变。',
  copyFailed: '未能复制，请重试。',
} as const;

/** The largest file the library imports; the native side refuses larger bodies too. */
export const MAX_IMPORT_BYTES = 8_388_608;
export const IMPORT_TYPES = '.png,.jpg,.jpeg,.bmp,.webp,.gif,.svg';
export const NAME_MAX = 64;
export const PLACEMENT_LIMIT = 0.75;
export const SCALE_MIN = 0.25;
export const SCALE_MAX = 3;

export const listLibrary = (): Promise<LibraryEntry[]> => trackedInvoke<LibraryEntry[]>('icon_library_list');
export const getLibraryEntry = (id: string): Promise<LibraryEntry> => trackedInvoke<LibraryEntry>('icon_library_get', { id });
export const importLibrarySheet = (bytes: ArrayBuffer): Promise<Sheet> => trackedInvoke<Sheet>('icon_library_import', bytes);
export const saveLibraryEntry = (entry: LibraryEntry, revision: number | null): Promise<LibrarySaveResult> =>
  trackedInvoke<LibrarySaveResult>('icon_library_save', { entry, revision });
export const deleteLibraryEntry = (id: string, revision: number): Promise<LibrarySaveResult> =>
  trackedInvoke<LibrarySaveResult>('icon_library_delete', { id, revision });

export function newEntry(name = ''): LibraryEntry {
  return { id: '', name, assetId: null, emoji: null, columns: 1, delays: [100], scale: 1, x: 0, y: 0, tint: null, poster: 0, revision: 0 };
}

/** Whether the island icon shows this entry: by its id, its sheet or its emoji. */
export function entryInUse(entry: LibraryEntry, icon: Icon): boolean {
  return (
    (icon.kind === 'library' && icon.value === entry.id) ||
    (icon.kind === 'asset' && entry.assetId !== null && icon.value === entry.assetId) ||
    (icon.kind === 'emoji' && entry.emoji !== null && icon.value === entry.emoji)
  );
}

export const frameCount = (entry: Pick<LibraryEntry, 'delays'>): number => entry.delays.length;

export const sheetRows = (entry: Pick<LibraryEntry, 'columns' | 'delays'>): number =>
  Math.max(1, Math.ceil(frameCount(entry) / Math.max(1, entry.columns)));

/** The shift of a sheet (in % of its own size) that shows frame i in the square. */
export function frameShift(i: number, columns: number, frames: number): { x: number; y: number } {
  const c = Math.max(1, columns);
  const rows = Math.max(1, Math.ceil(frames / c));
  // -0 reads as 0 in a style; keep it plain.
  return { x: -((i % c) * 100) / c || 0, y: (-100 * Math.floor(i / c)) / rows || 0 };
}

export const shiftTransform = (shift: { x: number; y: number }): string => `translate(${shift.x}%, ${shift.y}%)`;

export interface SheetAnimation {
  keyframes: Keyframe[];
  /** ms at speed 1. */
  duration: number;
}

/**
 * The loop of a sheet: each frame held from the sum of the delays before it to the next one, and
 * a last keyframe at the end showing the last frame. null when there is nothing to play.
 */
export function sheetAnimation(entry: Pick<LibraryEntry, 'columns' | 'delays'>): SheetAnimation | null {
  const n = frameCount(entry);
  const total = entry.delays.reduce((sum, delay) => sum + delay, 0);
  if (n < 2 || total <= 0) return null;
  const keyframes: Keyframe[] = [];
  let before = 0;
  for (let i = 0; i < n; i++) {
    keyframes.push({ offset: before / total, transform: shiftTransform(frameShift(i, entry.columns, n)), easing: 'steps(1, end)' });
    before += entry.delays[i] ?? 0;
  }
  keyframes.push({ offset: 1, transform: shiftTransform(frameShift(n - 1, entry.columns, n)) });
  return { keyframes, duration: total };
}

/** The placement of the art in its square: moved by x and y squares, scaled about its centre. */
export const placement = (entry: Pick<LibraryEntry, 'x' | 'y' | 'scale'>): string =>
  `translate(${entry.x * 100}%, ${entry.y * 100}%) scale(${entry.scale})`;

export const clampPlacement = (value: number): number => Math.min(PLACEMENT_LIMIT, Math.max(-PLACEMENT_LIMIT, value));

const NUDGE = 0.02;
const SHIFT_NUDGE = 0.1;
const NUDGES: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

/** Where an arrow key moves the art (null for other keys): 0.02 a press, 0.1 with Shift. */
export function nudged(at: { x: number; y: number }, key: string, shift: boolean): { x: number; y: number } | null {
  const way = NUDGES[key];
  if (!way) return null;
  const step = shift ? SHIFT_NUDGE : NUDGE;
  return { x: clampPlacement(at.x + way[0] * step), y: clampPlacement(at.y + way[1] * step) };
}

/** Where a drag moves the art: the place at the press plus the pointer's way in stage widths. */
export const dragged = (at: { x: number; y: number }, dx: number, dy: number, width: number): { x: number; y: number } => ({
  x: clampPlacement(at.x + dx / width),
  y: clampPlacement(at.y + dy / width),
});

const PICTOGRAPH = /\p{Extended_Pictographic}|\p{Regional_Indicator}|\u20E3/u;

/** Whether a text is one whole emoji: one grapheme cluster with a pictograph, flag letter or keycap. */
export function isOneEmoji(text: string): boolean {
  const graphemes = [...new Intl.Segmenter('zh-CN', { granularity: 'grapheme' }).segment(text)];
  return graphemes.length === 1 && PICTOGRAPH.test(text);
}

/** The name of an entry made from a file: the file name without its last extension, at most 64 characters. */
export function importName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const stem = dot > 0 ? fileName.slice(0, dot) : dot === 0 ? '' : fileName;
  const cut = [...stem].slice(0, NAME_MAX).join('');
  return cut === '' ? '我的图标' : cut;
}

/** A picture URL that can be released; decode() fails for bytes that are no picture. */
export async function pictureUrl(bytes: ArrayBuffer): Promise<string> {
  const url = URL.createObjectURL(new Blob([bytes]));
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return url;
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
}

/**
 * Fetches and decodes an icon picture (an imported asset or a library sheet). Answers the
 * function that drops it: its URL is released and a late answer is ignored.
 */
export function fetchPicture(id: string, ready: (url: string) => void, failed: () => void): () => void {
  let gone = false;
  let made: string | null = null;
  readIconAsset(id)
    .then((bytes) => pictureUrl(bytes))
    .then(
      (picture) => {
        if (gone) {
          URL.revokeObjectURL(picture);
          return;
        }
        made = picture;
        ready(picture);
      },
      () => {
        if (!gone) failed();
      },
    );
  return () => {
    gone = true;
    if (made !== null) URL.revokeObjectURL(made);
  };
}
