// The settings sections that only show fixed facts: each a heading and rows of a label and a value
// made of texts, key caps and glyphs.

export type Piece = { text: string } | { key: string } | { glyph: 'grip' };

export interface InfoRow {
  label: string;
  /** The row's own anchor, when it is a search target of its own. */
  id?: string;
  value: Piece[];
}

export interface InfoSection {
  id: string;
  heading: string;
  /** Paragraphs of the heading's help tip and the tip's label. */
  tip?: { label: string; paragraphs: string[] };
  rows: InfoRow[];
}

const text = (value: string): Piece => ({ text: value });
const keys = (...names: string[]): Piece[] => names.map((key) => ({ key }));

export const INFO_SECTIONS = {
  daily: {
    id: 'setting-daily',
    heading: '日常使用',
    rows: [
      { label: '展开便笺', value: [text('点击灵动岛')] },
      { label: '置顶悬浮', value: [text('拖离屏幕边缘')] },
      { label: '自动保存', value: [text('始终开启')] },
    ],
  },
  saving: {
    id: 'setting-saving',
    heading: '书写与保存',
    rows: [
      { label: '自动保存', value: [text('始终开启')] },
      { label: '完成的待办', value: [text('原位保留')] },
      { label: '粘贴到便笺', value: [text('匹配样式，保留基本格式')] },
    ],
  },
  blocks: {
    id: 'setting-blocks',
    heading: '内容块',
    rows: [
      { label: '插入内容', value: [...keys('/'), text('或行旁 ＋')] },
      { label: '调整顺序', value: [{ glyph: 'grip' }, text('拖动行旁把手')] },
    ],
  },
  clipboardKeys: {
    id: 'setting-clipboard-keys',
    heading: '剪贴板历史操作',
    tip: {
      label: '更多剪贴板历史操作',
      paragraphs: ['连续按唤出快捷键选下一条，停顿满 1 秒后再按收起。', 'F4 预览完整内容。', 'Esc 依次关闭预览、清空搜索、关闭浮层。'],
    },
    rows: [
      { label: '粘贴到原应用', value: keys('Enter') },
      { label: '以纯文本粘贴', value: keys('Shift', 'Enter') },
      { label: '仅复制', value: keys('Ctrl', 'C') },
      { label: '粘贴对应序号', value: keys('Ctrl', '1–9 / 0') },
    ],
  },
  keys: {
    id: 'setting-keys',
    heading: '常用按键',
    rows: [
      { label: '搜索便笺', id: 'setting-find', value: keys('Ctrl', 'F') },
      { label: '打开设置', value: keys('Ctrl', ',') },
      { label: '关闭当前浮层', value: keys('Esc') },
      { label: '圆点操作菜单', value: keys('Shift', 'F10') },
      { label: '移动已聚焦的圆点', value: keys('Alt', '←', '→') },
    ],
  },
  pages: {
    id: 'setting-pages',
    heading: '页面圆点',
    rows: [
      { label: '切换页面', value: [text('点击圆点')] },
      { label: '排序 / 归档', value: [text('拖动圆点')] },
    ],
  },
  insert: {
    id: 'setting-insert',
    heading: '放进当前便笺',
    rows: [
      { label: '粘贴文字、图片或文件', value: keys('Ctrl', 'V') },
      { label: '本地图片或文件', value: [text('拖入便笺')] },
    ],
  },
} satisfies Record<string, InfoSection>;
