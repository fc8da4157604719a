// The island icon's built-in still symbols: their ids, names and artwork, single-colour line
// drawings on a 24-unit grid that take the current text colour or the chosen icon colour.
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
