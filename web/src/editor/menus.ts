// The rules of the editor's menus: the insert items and the slash menu's filter, block
// conversions, the format toolbar's pressed states and colours, menu placement, and the rules
// for opening web links. The menu elements apply these; nothing here touches the page.
import type { EditorState } from '@tiptap/pm/state';
import type { MarkType, Node as PMNode } from '@tiptap/pm/model';
import { newBlockId, type JsonNode } from './identity';
import { safeWebLink } from './schema';

export const NO_MATCHING_TYPE = '没有匹配的内容类型';
export const KEEPS_STRUCTURE = '此块保留原结构，可删除或拖动。';
export const ONLY_WEB_LINKS = '仅支持 http / https 网页链接';
export const BROWSER_FAILED = '无法打开默认浏览器，请检查系统默认应用';

export type InsertId =
  | 'paragraph'
  | 'taskList'
  | 'file'
  | 'image'
  | 'heading'
  | 'bulletList'
  | 'orderedList'
  | 'horizontalRule'
  | 'page'
  | 'link';

export interface InsertItem {
  id: InsertId;
  label: string;
  search: string;
  icon: string;
}

export const INSERT_ITEMS: readonly InsertItem[] = [
  { id: 'paragraph', label: '文字', search: 'text wenzi', icon: 'text' },
  { id: 'taskList', label: '待办', search: 'todo daiban', icon: 'task' },
  { id: 'file', label: '文件', search: 'file wenjian', icon: 'file' },
  { id: 'image', label: '图片', search: 'image tupian', icon: 'image' },
  { id: 'heading', label: '正文小标题', search: 'heading biaoti', icon: 'heading' },
  { id: 'bulletList', label: '无序列表', search: 'bullet wuxu', icon: 'bullet-list' },
  { id: 'orderedList', label: '有序列表', search: 'ordered youxu', icon: 'ordered-list' },
  { id: 'horizontalRule', label: '分隔线', search: 'divider fenge', icon: 'divider' },
  { id: 'page', label: '新建便笺', search: 'page', icon: 'page' },
  { id: 'link', label: '链接到便笺', search: 'link', icon: 'pages' },
];

/** The items offered: all ten with block identities, else without the two note-link ones. */
export function offeredItems(identified: boolean): InsertItem[] {
  return INSERT_ITEMS.filter((item) => identified || (item.id !== 'page' && item.id !== 'link'));
}

/** The slash menu's items for a query (already lower case): label, a space and search words hold it. */
export function slashItems(query: string, identified: boolean): InsertItem[] {
  return offeredItems(identified).filter((item) => `${item.label} ${item.search}`.includes(query));
}

export interface SlashMenu {
  from: number;
  to: number;
  query: string;
}

/** The slash menu after a transaction: null closes it; `dismissed` is the last one closed by Escape. */
export function nextSlashMenu(
  opened: SlashMenu | null,
  dismissed: { from: number; query: string } | null,
): { menu: SlashMenu | null; dismissed: { from: number; query: string } | null } {
  if (!opened) return { menu: null, dismissed: null };
  if (dismissed && dismissed.from === opened.from && dismissed.query === opened.query) return { menu: null, dismissed };
  return { menu: opened, dismissed };
}

/** The chosen index after a key: ArrowDown and ArrowUp wrap around the items. */
export function moveChoice(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  return (index + step + count) % count;
}

// ---- block conversion ----

export type ConvertTarget = 'paragraph' | 'taskList' | 'heading' | 'bulletList' | 'orderedList';
export const CONVERT_TARGETS: readonly ConvertTarget[] = ['paragraph', 'taskList', 'heading', 'bulletList', 'orderedList'];

const LISTS = new Set(['taskList', 'bulletList', 'orderedList']);

/** Whether a top-level block can be converted: text blocks, and lists of one paragraph per item. */
export function canConvert(block: JsonNode): boolean {
  if (block.type === 'paragraph' || block.type === 'heading') return true;
  if (!LISTS.has(block.type)) return false;
  const items = block.content ?? [];
  return items.length > 0 && items.every((item) => item.content?.length === 1 && item.content[0]?.type === 'paragraph');
}

/** The blocks a convertible block becomes; new block ids on every converted block. */
export function convertBlock(block: JsonNode, target: ConvertTarget): JsonNode[] {
  const fromList = LISTS.has(block.type);
  const sources: { content: JsonNode[] | undefined; checked: boolean }[] = fromList
    ? (block.content ?? []).map((item) => ({
        content: item.content?.[0]?.content,
        checked: block.type === 'taskList' && item.attrs?.checked === true,
      }))
    : [{ content: block.content, checked: false }];
  const paragraph = (content: JsonNode[] | undefined): JsonNode => ({
    type: 'paragraph',
    attrs: { blockId: newBlockId() },
    ...(content && content.length > 0 ? { content } : {}),
  });
  if (target === 'paragraph') return sources.map((source) => paragraph(source.content));
  if (target === 'heading') {
    return sources.map((source) => ({
      type: 'heading',
      attrs: { level: 2, blockId: newBlockId() },
      ...(source.content && source.content.length > 0 ? { content: source.content } : {}),
    }));
  }
  const task = target === 'taskList';
  return [
    {
      type: target,
      attrs: { blockId: newBlockId(), ...(target === 'orderedList' ? { start: 1 } : {}) },
      content: sources.map((source) => ({
        type: task ? 'taskItem' : 'listItem',
        attrs: { blockId: newBlockId(), ...(task ? { checked: source.checked } : {}) },
        content: [paragraph(source.content)],
      })),
    },
  ];
}

/** The empty block the insert menu puts after a block. */
export function emptyBlock(id: InsertId): JsonNode | null {
  const paragraph = (): JsonNode => ({ type: 'paragraph' });
  switch (id) {
    case 'paragraph':
      return paragraph();
    case 'heading':
      return { type: 'heading', attrs: { level: 2 } };
    case 'taskList':
      return { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: false }, content: [paragraph()] }] };
    case 'bulletList':
    case 'orderedList':
      return { type: id, content: [{ type: 'listItem', content: [paragraph()] }] };
    case 'horizontalRule':
      return { type: 'horizontalRule' };
    default:
      return null;
  }
}

// ---- format toolbar ----

export type Pressed = boolean | 'mixed';

export interface FormatButton {
  mark: 'bold' | 'italic' | 'underline' | 'strike';
  label: string;
  title: string;
}

export const FORMAT_BUTTONS: readonly FormatButton[] = [
  { mark: 'bold', label: '加粗', title: '加粗（Ctrl+B）' },
  { mark: 'italic', label: '斜体', title: '斜体（Ctrl+I）' },
  { mark: 'underline', label: '下划线', title: '下划线（Ctrl+U）' },
  { mark: 'strike', label: '删除线', title: '删除线' },
];

export interface Colour {
  label: string;
  colour: string | null;
  swatch: string;
}

export const COLOURS: readonly Colour[] = [
  { label: '默认', colour: null, swatch: 'currentColor' },
  { label: '蓝色', colour: '#a8c7fa', swatch: 'var(--ink-blue)' },
  { label: '绿色', colour: '#a8dab5', swatch: 'var(--ink-green)' },
  { label: '黄色', colour: '#fdd663', swatch: 'var(--ink-yellow)' },
  { label: '粉色', colour: '#f6aea9', swatch: 'var(--ink-red)' },
];

/** A mark button's pressed state: the stored marks for an empty selection, else over the selected text. */
export function pressedState(state: EditorState, type: MarkType): Pressed {
  const { from, to, empty, $from } = state.selection;
  if (empty) return type.isInSet(state.storedMarks ?? $from.marks()) !== undefined;
  let all = true;
  let some = false;
  state.doc.nodesBetween(from, to, (node: PMNode) => {
    if (!node.isText) return true;
    if (type.isInSet(node.marks)) some = true;
    else all = false;
    return false;
  });
  if (!some) return false;
  return all ? true : 'mixed';
}

// ---- placement ----

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where a menu of the given size goes below an anchor, inside the area with 4-pixel margins. */
export function placeMenu(area: Box, anchor: Box, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(area.left + 4, Math.min(anchor.left, area.right - width - 4)),
    top: Math.max(area.top + 4, Math.min(anchor.bottom + 6, area.bottom - height - 4)),
  };
}

/** The note-link picker's box: `toastTop` is the top of an organization toast, when one shows. */
export function placePicker(
  area: Box,
  insertion: Box,
  pickerHeight: number,
  toastTop: number | null,
): { left: number; top: number; width: number; maxHeight: number } {
  const width = Math.min(264, Math.max(80, area.right - area.left - 8));
  const limit = toastTop !== null && toastTop - 4 < area.bottom ? toastTop - 4 : area.bottom;
  const maxHeight = Math.min(274, Math.max(60, limit - area.top - 8));
  return {
    width,
    maxHeight,
    left: Math.max(area.left + 4, Math.min(insertion.left, area.right - width - 4)),
    top: Math.max(area.top + 4, Math.min(insertion.bottom + 4, limit - pickerHeight - 4)),
  };
}

// ---- links ----

export interface LinkClick {
  button: number;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Whether a click on a link opens it: only a primary click with Ctrl alone, outside a composition. */
export function clickOpensLink(click: LinkClick, composing: boolean): boolean {
  return click.button === 0 && click.ctrlKey && !click.shiftKey && !click.altKey && !composing;
}

/**
 * Opens a link's address in the default browser. Answers the text for the error line ("" when
 * the browser was asked); `open` is the command call.
 */
export async function openWebLink(href: string, open: (url: string) => Promise<unknown>): Promise<string> {
  const url = safeWebLink(href);
  if (url === null) return ONLY_WEB_LINKS;
  try {
    await open(url);
    return '';
  } catch {
    return BROWSER_FAILED;
  }
}
