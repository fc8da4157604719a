// The rules of the window, note font and motion settings: the collapsed-size ranges, the font
// choices, the fields filled from the main window's controls and when a size may be applied.
import type { Appearance } from '../records';

export type Edge = 'top' | 'left' | 'right';

export interface WindowControls {
  memory: { monitor: string; edge: Edge; floating: boolean; width: number; height: number };
  monitors: string[];
  sidePosition: number;
  maxWidth: number;
  maxHeight: number;
}

export type WindowChange = { type: 'size'; width: number; height: number } | { type: 'dock'; monitor: string; edge: Edge; sidePosition: number };

export const APPLY_FAILED = '未能应用，原窗口设置保持不变。';

export const COMPACT_RANGES: readonly { key: 'compactWidth' | 'compactHeight' | 'sideLength'; label: string; min: number; max: number }[] = [
  { key: 'compactWidth', label: '顶部宽度', min: 200, max: 400 },
  { key: 'compactHeight', label: '岛体厚度', min: 20, max: 48 },
  { key: 'sideLength', label: '侧边长度', min: 64, max: 160 },
];

export const COMPACT_DEFAULTS: Partial<Appearance> = { compactWidth: 248, compactHeight: 32, sideLength: 80 };
export const FONT_DEFAULTS: Partial<Appearance> = { fontFamily: '', fontSize: 14 };
export const MOTION_DEFAULTS: Partial<Appearance> = { animations: true, animationSpeed: 1, iconSpeed: 1 };

export const DOCK_EDGES: readonly { id: Edge; name: string }[] = [
  { id: 'top', name: '顶部居中' },
  { id: 'left', name: '左侧' },
  { id: 'right', name: '右侧' },
];

export const SIZE_DEFAULT = { width: 440, height: 480 } as const;
export const MIN_WIDTH = 320;
export const MIN_HEIGHT = 280;
// The bounds offered while the window's own are not known yet.
export const FALLBACK_MAX_WIDTH = 640;
export const FALLBACK_MAX_HEIGHT = 720;

/** The font select's options: system default, a stored font no longer installed, then the families. */
export function fontOptions(families: readonly string[], stored: string): { value: string; label: string }[] {
  const options = [{ value: '', label: '系统默认' }];
  if (stored !== '' && !families.includes(stored)) options.push({ value: stored, label: `${stored}（当前不可用）` });
  for (const family of families) options.push({ value: family, label: family });
  return options;
}

/** The preview's font family: the chosen name quoted, else the system list. */
export function previewFont(family: string): string {
  return family ? JSON.stringify(family) : '"Segoe UI Variable", "Microsoft YaHei UI", sans-serif';
}

export interface WindowFields {
  width: number;
  height: number;
  monitor: string;
  edge: Edge;
  sidePosition: number;
}

export function fieldsOf(controls: WindowControls): WindowFields {
  return {
    width: Math.round(controls.memory.width),
    height: Math.round(controls.memory.height),
    monitor: controls.memory.monitor,
    edge: controls.memory.edge,
    sidePosition: Math.round(controls.sidePosition),
  };
}

/** Whether "应用尺寸" may send the edited size. */
export function canApplySize(controls: WindowControls | null, busy: boolean, width: number, height: number): boolean {
  if (!controls || busy) return false;
  return width >= MIN_WIDTH && width <= controls.maxWidth && height >= MIN_HEIGHT && height <= controls.maxHeight;
}

export function monitorLabel(index: number, current: boolean): string {
  return `屏幕 ${index + 1}${current ? ' · 当前' : ''}`;
}
