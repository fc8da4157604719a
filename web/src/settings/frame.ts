// The settings window's fixed facts and rules: the categories, the search index and its matching,
// the view a URL or a "settings-navigate" opens, and which section module a view needs.

export type CategoryId = 'appearance' | 'general' | 'position' | 'editing' | 'interaction' | 'tools' | 'privacy' | 'about';
export type CollectionId = 'archived' | 'deleted';
export type SubPage = 'licenses';
export type SectionModule = 'appearance' | 'updates' | 'licenses' | 'tools' | 'reader';

export interface Category {
  id: CategoryId;
  name: string;
  glyph: 'appearance' | 'settings' | 'window' | 'note' | 'keyboard' | 'tools' | 'lock' | 'info';
}

export const CATEGORIES: readonly Category[] = [
  { id: 'appearance', name: '外观', glyph: 'appearance' },
  { id: 'general', name: '通用', glyph: 'settings' },
  { id: 'position', name: '位置与窗口', glyph: 'window' },
  { id: 'editing', name: '便笺与编辑', glyph: 'note' },
  { id: 'interaction', name: '交互与快捷键', glyph: 'keyboard' },
  { id: 'tools', name: '快捷动作与工具', glyph: 'tools' },
  { id: 'privacy', name: '隐私与数据', glyph: 'lock' },
  { id: 'about', name: '关于与更新', glyph: 'info' },
];

const categoryName = new Map(CATEGORIES.map((category) => [category.id, category.name]));

export function nameOfCategory(id: CategoryId): string {
  return categoryName.get(id) ?? '';
}

export interface SearchRow {
  id: string;
  name: string;
  category: CategoryId;
  keywords: string;
}

const row = (id: string, name: string, category: CategoryId, keywords: string): SearchRow => ({ id, name, category, keywords });

/** Every findable setting, in the order results are listed. */
export const SEARCH_INDEX: readonly SearchRow[] = [
  row('agent', '复制 Agent 安装提示词', 'tools', 'AI CLI Skill 技能 连接 配置 安装 更新 提示词 Codex Claude'),
  row('find', '搜索便笺', 'interaction', 'Find Ctrl F 查找 搜索 正文 标题 文件名 归档'),
  row('font', '便笺字体与字号', 'editing', '字体 字号 大小 正文 标题 系统 恢复默认'),
  row('motion', '动画开关与速度', 'interaction', '动画 开合 速度 过渡 减少动态效果 恢复默认'),
  row('compact', '灵动岛收起尺寸', 'position', '宽度 高度 厚度 长度 大小 顶部 侧边 恢复默认'),
  row('licenses', '开源许可', 'about', 'RunCat Phosphor Apache MIT 授权 版权'),
  row('startup', '开机启动', 'general', '登录 Windows 自动 启动'),
  row('daily', '日常使用', 'general', '展开 灵动岛 点击 置顶 浮窗 自动保存 本地'),
  row('theme', '灵动岛外观', 'appearance', '浅色 深色 黑色 配色 外观'),
  row('material', '玻璃材质', 'appearance', '纯色 毛玻璃 液态玻璃 模糊 通透 回退 背景'),
  row(
    'icon',
    '灵动岛图标',
    'appearance',
    '内置图标 静态 动画 图片 SVG emoji 表情 自定义 默认 月亮 小猫 爪印 星星 爱心 花朵 导入 颜色 配色 HEX 取色 自动 书签 工作 代码 咖啡 游戏 幽灵 火苗',
  ),
  row('icon-size', '图标大小', 'appearance', '灵动岛 图标尺寸 缩放 放大 缩小'),
  row(
    'icon-motion',
    '图标重复动画',
    'appearance',
    'Quillet RunCat 手绘 墨迹 黑猫 晚安 橘猫 伸懒腰 蓝耳机 读书 暖暖 火苗 绒绒 小鸡 摇摆 企鹅 抱星 幽灵 小幽灵 淡紫 探袋 举爪 暹罗 探头 蓝眼睛 Siamese 墨墨 跑动 小猫 纸箱 听歌 追星 打字 小团子 小火苗 小鸡 小企鹅 鹦鹉 小马 循环 速度 动效 静止 减少动态效果',
  ),
  row('window', '展开便笺尺寸', 'position', '停靠位置 顶部 左侧 右侧 记忆 尺寸 宽度 高度'),
  row('docking', '贴边与置顶', 'position', '拖动 贴边 收起 自由 调整 大小 屏幕 浮窗 全屏'),
  row('saving', '书写与保存', 'editing', '自动保存 待办 完成 划线 原位 粘贴到便笺 匹配样式 基本格式 列表'),
  row('blocks', '内容块', 'editing', '插入 斜杠 图片 加号 调整 顺序 六点 把手 /'),
  row('reveal-shortcut', '唤出 / 收起快捷键', 'interaction', '全局 热键 键盘 快捷键 展开 绑定 冲突'),
  row('collect-shortcut', '剪贴板快速收集快捷键', 'interaction', '全局 热键 键盘 快捷键 收集 文字 图片 新页 绑定 冲突'),
  row('keys', '常用按键', 'interaction', 'Ctrl , Esc Shift F10 Alt 打开设置 关闭 浮层 圆点 菜单'),
  row('clipboard-shortcut', '唤出剪贴板历史快捷键', 'interaction', '全局 热键 键盘 Ctrl 反引号 Backquote Ditto 绑定 冲突'),
  row(
    'clipboard-keys',
    '剪贴板历史操作',
    'interaction',
    'Enter Shift Ctrl C 1–9 0 粘贴到原应用 粘贴对应序号 数字粘贴 纯文本粘贴 仅复制 预览 F4 Esc 连按 热键',
  ),
  row('clipboard-limit', '剪贴板历史条数上限', 'privacy', '保留 数量 容量 500 100 5000 Ditto 清理 淘汰'),
  row('pages', '页面圆点', 'interaction', '分页 切页 拖动 整理 排序 归档 取消'),
  row('links', '复制链接后提示打开', 'tools', '链接 监听 关闭 开关 默认 浏览器 URL 域名 五秒 5秒'),
  row('collect', '剪贴板快速收集', 'tools', '快速 收集 文字 图片 末尾 新页 托盘'),
  row('insert', '粘贴与拖入', 'tools', '截图 本地 图片 拖入 粘贴 Ctrl V'),
  row('archived', '已归档', 'privacy', '归档 长期 保留 查阅 搜索 移回 恢复'),
  row('deleted', '最近删除', 'privacy', '删除 30天 三十天 恢复 回收 清理'),
  row('storage', '本地存储', 'privacy', '应用数据 便笺 图片 剪贴板历史 私有 目录 数据 隐私 账号 保存 路径'),
  row('updates', '软件更新', 'about', '自动 检查 下载 更新 重启 安装'),
  row('version', '应用信息', 'about', '关于 Quillet 版本 Windows 平台 更新'),
];

/** The anchor of a search row in the content. */
export const anchorId = (rowId: string): string => `setting-${rowId}`;

const haystacks = new Map(
  SEARCH_INDEX.map((entry) => [entry, `${entry.name} ${entry.keywords} ${nameOfCategory(entry.category)}`.toLocaleLowerCase()]),
);

/** The rows whose name, keywords and category name hold every term of the query, in index order. */
export function searchSettings(query: string): SearchRow[] {
  const terms = query
    .trim()
    .toLocaleLowerCase()
    .split(/\s+/u)
    .filter((term) => term !== '');
  if (terms.length === 0) return [];
  return SEARCH_INDEX.filter((entry) => {
    const text = haystacks.get(entry) ?? '';
    return terms.every((term) => text.includes(term));
  });
}

/** The selection after an arrow key, wrapping around; unchanged without results. */
export function moveSelection(selected: number, count: number, step: 1 | -1): number {
  if (count === 0) return selected;
  return (((selected + step) % count) + count) % count;
}

/** The place a URL or a navigation request asks for. */
export interface Destination {
  category: CategoryId;
  subPage: SubPage | null;
  collection: CollectionId | null;
  pageId: string | null;
}

/** Where a section name leads: collections, the licences, about and general; else appearance. */
export function destinationOf(section: string | null | undefined, pageId: string | null = null): Destination {
  if (section === 'archived' || section === 'deleted') return { category: 'privacy', subPage: null, collection: section, pageId };
  if (section === 'licenses') return { category: 'about', subPage: 'licenses', collection: null, pageId: null };
  if (section === 'about' || section === 'general') return { category: section, subPage: null, collection: null, pageId: null };
  return { category: 'appearance', subPage: null, collection: null, pageId: null };
}

/** Reads a "settings-navigate" payload: {section, pageId}, or a plain section string. */
export function navigationOf(payload: unknown): Destination {
  if (typeof payload === 'string') return destinationOf(payload);
  if (typeof payload === 'object' && payload !== null) {
    const { section, pageId } = payload as { section?: unknown; pageId?: unknown };
    return destinationOf(typeof section === 'string' ? section : null, typeof pageId === 'string' ? pageId : null);
  }
  return destinationOf(null);
}

/** The section module the view needs loaded, if any. */
export function moduleOfView(category: CategoryId, subPage: SubPage | null): SectionModule | null {
  if (category === 'appearance') return 'appearance';
  if (category === 'tools') return 'tools';
  if (category === 'about') return subPage ?? 'updates';
  return null;
}

/** What Esc does in the settings window, from the state it finds. */
export type EscapeStep = 'close-menu' | 'clear-search' | 'close-page' | 'clear-collection-search' | 'close-collection' | 'close-sub-page' | 'close-window';

export interface EscapeState {
  menuOpen: boolean;
  searchText: string;
  query: string;
  pageOpen: boolean;
  collection: CollectionId | null;
  collectionQuery: string;
  subPage: SubPage | null;
}

export function escapeStep(state: EscapeState): EscapeStep {
  if (state.menuOpen) return 'close-menu';
  if (state.searchText !== '' || state.query !== '') return 'clear-search';
  if (state.pageOpen) return 'close-page';
  if (state.collection !== null && state.collectionQuery !== '') return 'clear-collection-search';
  if (state.collection !== null) return 'close-collection';
  if (state.subPage !== null) return 'close-sub-page';
  return 'close-window';
}

export const TEXTS = {
  sectionLoadFailed: '设置内容未能加载，请重试。',
  windowActionFailed: '无法操作窗口，请重试。',
} as const;
