// The rules of the appearance page: the island styles and which one a record shows, the icon
// colour swatches and the colour text rules, the icon speeds and the icon-size limit.
import { fitIconSize } from '../appearance';
import type { Appearance, Icon } from '../records';

export type StyleId = 'dark' | 'light' | 'glass' | 'liquid';

export interface IslandStyle {
  id: StyleId;
  name: string;
  patch: Partial<Appearance>;
}

export const STYLES: readonly IslandStyle[] = [
  { id: 'dark', name: '黑色', patch: { material: 'black', theme: 'dark' } },
  { id: 'light', name: '浅色', patch: { material: 'black', theme: 'light' } },
  { id: 'glass', name: '毛玻璃', patch: { material: 'glass', theme: 'dark', opacity: 0.9 } },
  { id: 'liquid', name: '液态玻璃', patch: { material: 'liquid', theme: 'dark', opacity: 0.9 } },
];

/** The style a record shows; black with the system theme counts as dark. */
export function styleOf(appearance: Pick<Appearance, 'material' | 'theme'>): StyleId {
  if (appearance.material === 'black') return appearance.theme === 'light' ? 'light' : 'dark';
  return appearance.material;
}

export const THEME_DEFAULTS: Partial<Appearance> = { theme: 'dark', material: 'black', opacity: 0.9 };
export const DEFAULT_ICON: Icon = { kind: 'builtin', value: 'note' };
export const ICON_DEFAULTS: Partial<Appearance> = { icon: DEFAULT_ICON, iconColor: null, iconMotion: 'none', iconSize: 24, iconSpeed: 1 };

export const SWATCHES: readonly { name: string; value: string }[] = [
  { name: '珊瑚红', value: '#E56676' },
  { name: '杏橙', value: '#DC8A4B' },
  { name: '向日葵', value: '#E9B846' },
  { name: '苔绿', value: '#58A880' },
  { name: '湖蓝', value: '#39A9C7' },
  { name: '晴蓝', value: '#5486DB' },
  { name: '鸢尾紫', value: '#9381D6' },
];

export const COLOR_TEXT_INVALID = '请输入 3 位或 6 位 HEX 色值，例如 #5486DB。';

/** A colour text read: null is the automatic colour; an error leaves the stored colour. */
export type ColorResult = { ok: true; color: string | null } | { ok: false; error: string };

export function parseColorText(text: string): ColorResult {
  const trimmed = text.trim();
  const rest = trimmed.startsWith('#') ? trimmed.slice(1) : trimmed;
  // A lone "#" is not the automatic colour: only an empty field is.
  if (trimmed === '' && rest === '') return { ok: true, color: null };
  if (/^[0-9a-f]{3}$/iu.test(rest)) {
    return { ok: true, color: `#${[...rest].map((digit) => digit + digit).join('').toUpperCase()}` };
  }
  if (/^[0-9a-f]{6}$/iu.test(rest)) return { ok: true, color: `#${rest.toUpperCase()}` };
  return { ok: false, error: COLOR_TEXT_INVALID };
}

/** Relative brightness of #RRGGBB, 0 to 1; null (automatic) and unreadable colours count as dark. */
export function luminance(color: string | null): number {
  const match = color === null ? null : /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/iu.exec(color);
  if (!match) return 0;
  const [r = 0, g = 0, b = 0] = match.slice(1).map((channel) => parseInt(channel, 16) / 255);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** A chosen still icon in this colour sits on a dark disc, so that it stays visible. */
export const isLightColor = (color: string | null): boolean => luminance(color) > 0.68;

export const ICON_SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;

export const speedLabel = (speed: number): string => `${speed}×${speed === 1 ? ' · 标准' : ''}`;

export const ICON_SIZE_MIN = 16;

/** The largest icon size the range offers for this collapsed thickness. */
export const iconSizeLimit = (compactHeight: number): number => fitIconSize(compactHeight);

/** The icon size shown: the dragged value while one is kept, never over the limit. */
export function shownIconSize(dragged: number | null, stored: number, compactHeight: number): number {
  return Math.min(dragged ?? stored, iconSizeLimit(compactHeight));
}

export type IconTab = 'animated' | 'builtin' | 'custom';

export const ICON_TABS: readonly { id: IconTab; name: string }[] = [
  { id: 'animated', name: '动画图标' },
  { id: 'builtin', name: '静态图标' },
  { id: 'custom', name: '我的图标' },
];

/** The tab that shows the stored icon's source. */
export function tabOfIcon(icon: Icon): IconTab {
  if (icon.kind === 'builtin') return 'builtin';
  if (icon.kind === 'animated') return 'animated';
  return 'custom';
}
