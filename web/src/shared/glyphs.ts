// The interface glyphs: line pictures in the current text colour for buttons and rows of every
// page. The artwork is Lucide's (a stroke icon set on a 24-unit grid).
import {
  Archive,
  ArchiveArrowDown,
  Baseline,
  Bold,
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  ChevronUp,
  Copy,
  Ellipsis,
  File,
  Files,
  FileText,
  Folder,
  GripVertical,
  Heading,
  Image,
  Info,
  Italic,
  Keyboard,
  Link,
  List,
  ListOrdered,
  Lock,
  Minus,
  Palette,
  PanelLeft,
  Plus,
  RotateCcwClock,
  Search,
  SeparatorHorizontal,
  Settings,
  Smile,
  Square,
  SquareCheck,
  SquaresExclude,
  StickyNote,
  Strikethrough,
  Trash,
  Type,
  Underline,
  X,
  Zap,
  type IconNode,
} from 'lucide';

const art = {
  settings: Settings,
  appearance: Palette,
  window: PanelLeft,
  note: StickyNote,
  keyboard: Keyboard,
  tools: Zap,
  lock: Lock,
  info: Info,
  search: Search,
  close: X,
  chevron: ChevronRight,
  back: ChevronLeft,
  archive: ArchiveArrowDown,
  'archive-view': Archive,
  trash: Trash,
  restore: RotateCcwClock,
  check: Check,
  more: Ellipsis,
  grip: GripVertical,
  up: ChevronUp,
  down: ChevronDown,
  plus: Plus,
  page: File,
  pages: Files,
  image: Image,
  smile: Smile,
  copy: Copy,
  text: Type,
  task: SquareCheck,
  file: FileText,
  heading: Heading,
  'bullet-list': List,
  'ordered-list': ListOrdered,
  divider: SeparatorHorizontal,
  'text-color': Baseline,
  bold: Bold,
  italic: Italic,
  underline: Underline,
  strike: Strikethrough,
  minimize: Minus,
  maximize: Square,
  'restore-window': SquaresExclude,
  folder: Folder,
  link: Link,
} satisfies Record<string, IconNode>;

export type GlyphName = keyof typeof art;

export const GLYPH_NAMES = Object.keys(art) as GlyphName[];

const GRID = 24;
// 1.8 units of a 22-unit grid; dots would vanish at that width, so they get 2.8.
const STROKE = (1.8 * GRID) / 22;
const DOT_STROKE = (2.8 * GRID) / 22;
const DOTTED = new Set<GlyphName>(['grip', 'more']);

const SVG = 'http://www.w3.org/2000/svg';

/** The attributes of a glyph's picture element: size × size px, hidden from assistive technology. */
export function glyphAttributes(name: GlyphName, size = 16): Record<string, string> {
  return {
    width: String(size),
    height: String(size),
    viewBox: `0 0 ${GRID} ${GRID}`,
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': String(DOTTED.has(name) ? DOT_STROKE : STROKE),
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
    focusable: 'false',
    'data-icon': name,
  };
}

/** The shapes of a glyph, each a tag and its attributes. */
export function glyphShapes(name: GlyphName): IconNode {
  return art[name];
}

/** The glyph as a picture element, for code that builds menus without components. */
export function glyph(name: GlyphName, size = 16): SVGSVGElement {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [key, value] of Object.entries(glyphAttributes(name, size))) svg.setAttribute(key, value);
  for (const [tag, shape] of art[name]) {
    const element = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(shape)) {
      if (value !== undefined) element.setAttribute(key, String(value));
    }
    svg.append(element);
  }
  return svg;
}
