// The island icon's two built-in catalogues: the still symbols (single-colour line drawings on a
// 24-unit grid that take the current text colour or the chosen icon colour) and the animated
// figures with their groups, loop times, step orders and pictures.
import pictures from 'virtual:pictures';
import { DRAWN_FRAMES } from './figures';
import {
  Bike,
  Bookmark,
  BookOpen,
  Briefcase,
  Camera,
  Cat,
  Cloud,
  Code,
  Coffee,
  Dog,
  Flame,
  Flower,
  Gamepad2,
  Ghost,
  Gift,
  Globe,
  Headphones,
  Heart,
  House,
  Laptop,
  Leaf,
  Lightbulb,
  Moon,
  Mountain,
  Palette,
  PawPrint,
  PenLine,
  Rabbit,
  Rocket,
  Shield,
  Sprout,
  Star,
  StickyNote,
  Utensils,
  Zap,
  type IconNode,
} from 'lucide';

export interface BuiltinIcon {
  id: string;
  name: string;
  art: IconNode;
}

const entry = (id: string, name: string, art: IconNode): BuiltinIcon => ({ id, name, art });

export const BUILTIN_ICONS: readonly BuiltinIcon[] = [
  entry('note', '便笺', StickyNote),
  entry('book', '阅读', BookOpen),
  entry('bookmark', '书签', Bookmark),
  entry('briefcase', '工作', Briefcase),
  entry('code', '代码', Code),
  entry('laptop', '电脑', Laptop),
  entry('bulb', '灵感', Lightbulb),
  entry('pen', '书写', PenLine),
  entry('palette', '创作', Palette),
  entry('camera', '摄影', Camera),
  entry('headphones', '音乐', Headphones),
  entry('coffee', '咖啡', Coffee),
  entry('utensils', '用餐', Utensils),
  entry('home', '家', House),
  entry('gift', '礼物', Gift),
  entry('heart', '爱心', Heart),
  entry('star', '星星', Star),
  entry('moon', '月亮', Moon),
  entry('cloud', '云朵', Cloud),
  entry('leaf', '叶子', Leaf),
  entry('flower', '花朵', Flower),
  entry('plant', '绿植', Sprout),
  entry('mountain', '山野', Mountain),
  entry('globe', '世界', Globe),
  entry('bike', '骑行', Bike),
  entry('cat', '猫咪', Cat),
  entry('dog', '小狗', Dog),
  entry('rabbit', '兔子', Rabbit),
  entry('paw', '爪印', PawPrint),
  entry('flame', '火苗', Flame),
  entry('bolt', '闪电', Zap),
  entry('gamepad', '游戏', Gamepad2),
  entry('ghost', '幽灵', Ghost),
  entry('rocket', '启程', Rocket),
  entry('shield', '守护', Shield),
];

const byId = new Map(BUILTIN_ICONS.map((icon) => [icon.id, icon]));
const NOTE = BUILTIN_ICONS[0] as BuiltinIcon;

/** The symbol of an id; an unknown id draws the note. */
export function builtinIcon(id: string): BuiltinIcon {
  return byId.get(id) ?? NOTE;
}

export type FigureGroup = '手绘小伙伴' | '墨迹系列' | 'RunCat';

export interface AnimatedFigure {
  id: string;
  name: string;
  group: FigureGroup;
  /** One loop at speed 1. */
  seconds: number;
  /** Frame indices in play order; their count is the number of steps. */
  steps: readonly number[];
  /** mask: one colour, the text colour; color: the picture's own colours. */
  rendering: 'mask' | 'color';
  outlined: boolean;
  /** The sheet of all steps side by side, or null when the figure has separate frames. */
  sheet: string | null;
  /** The frame pictures by frame index (figures without a sheet). */
  frames: readonly string[];
}

const SHEET_STEPS = Array.from({ length: 48 }, (_, i) => i);
const upTo = (count: number) => Array.from({ length: count }, (_, i) => i);
const picture = (name: string): string => pictures[name] ?? '';

function studio(id: string, name: string, seconds: number, rendering: 'mask' | 'color', outlined = false): AnimatedFigure {
  return { id, name, group: '手绘小伙伴', seconds, steps: SHEET_STEPS, rendering, outlined, sheet: picture(id), frames: [] };
}

function ink(id: string, name: string, seconds: number, steps: readonly number[]): AnimatedFigure {
  const frames = id === 'flame' ? DRAWN_FRAMES.flame : upTo(8).map((i) => picture(`${id}_${i}`));
  return { id, name, group: '墨迹系列', seconds, steps, rendering: 'mask', outlined: false, sheet: null, frames };
}

function runner(id: 'cat' | 'parrot' | 'horse', name: string, seconds: number): AnimatedFigure {
  const frames = DRAWN_FRAMES[id];
  return { id, name, group: 'RunCat', seconds, steps: upTo(frames.length), rendering: 'mask', outlined: false, sheet: null, frames };
}

export const ANIMATED_ICONS: readonly AnimatedFigure[] = [
  studio('studio-cat', '好奇黑猫', 1.8, 'mask'),
  studio('studio-sleep', '晚安小猫', 2.8, 'mask'),
  studio('studio-tabby', '伸懒腰橘猫', 2, 'color'),
  studio('studio-music', '蓝耳机小猫', 1.44, 'color'),
  studio('studio-book', '读书小猫', 2.4, 'color'),
  studio('studio-flame', '暖暖火苗', 0.96, 'color'),
  studio('studio-chick', '绒绒小鸡', 1.44, 'color'),
  studio('studio-penguin', '摇摆企鹅', 1.32, 'color'),
  studio('studio-star', '抱星小猫', 1.8, 'color', true),
  studio('studio-ghost', '幽灵抱猫', 2.16, 'color'),
  studio('studio-bag', '探袋小猫', 2.4, 'color', true),
  studio('studio-paw', '举爪小猫', 1.44, 'mask'),
  studio('studio-lavender', '小幽灵', 1.8, 'color'),
  studio('studio-siamese', '探头暹罗', 2.4, 'color'),
  ink('ink-cat', '墨墨跑跑', 0.84, [0, 1, 2, 3, 5, 6, 4, 7]),
  ink('box-cat', '纸箱小猫', 3.2, [0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 0, 0]),
  ink('music-cat', '听歌小猫', 2.1, [0, 0, 1, 1, 2, 3, 2, 4, 4, 5, 6, 6, 7, 7]),
  ink('star-cat', '追星小猫', 3.2, [0, 0, 0, 1, 2, 3, 3, 3, 4, 5, 5, 6, 7, 7, 7, 0]),
  ink('work-cat', '打字小猫', 1.8, [0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7]),
  ink('blob', '小团子', 1.6, upTo(8)),
  ink('flame', '小火苗', 1.2, upTo(8)),
  ink('chick', '小鸡', 1.2, upTo(8)),
  ink('penguin', '小企鹅', 1.4, upTo(8)),
  runner('cat', '跑动小猫', 0.55),
  runner('parrot', '小鹦鹉', 0.85),
  runner('horse', '小马', 0.6),
];

const figures = new Map(ANIMATED_ICONS.map((figure) => [figure.id, figure]));
const RUNNING_CAT = figures.get('cat') as AnimatedFigure;

/** The figure of an id; an unknown id draws the running cat. */
export function animatedIcon(id: string): AnimatedFigure {
  return figures.get(id) ?? RUNNING_CAT;
}
