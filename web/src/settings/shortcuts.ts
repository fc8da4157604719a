// The global shortcuts' texts: the bindings, the shortcut text a key press gives, and the key
// labels a shortcut text is shown with.

export type BindingKey = 'reveal' | 'collect' | 'clipboard';
export type Bindings = Record<BindingKey, string>;

export interface SystemStatus {
  bindings: Bindings;
  active: unknown;
  errors: string[];
  autostart: boolean;
  autostartAllowed: boolean;
  collections: unknown;
  startup: unknown;
}

export const BINDINGS: readonly { key: BindingKey; title: string; name: string; note?: string }[] = [
  { key: 'reveal', title: '唤出 / 收起便笺', name: '唤出快捷键' },
  { key: 'collect', title: '剪贴板快速收集', name: '收集快捷键' },
  { key: 'clipboard', title: '唤出剪贴板历史', name: '历史快捷键', note: '找回并粘贴复制过的内容' },
];

export const SHORTCUT_TEXTS = {
  saved: '已保存并生效',
  applyFailed: '未能应用，之前的有效设置保持不变。',
  startFailed: '无法开始录制，请重试。',
  needsModifier: '请按下含 Ctrl、Alt、Shift 或 Win 的组合键',
} as const;

const NAMED_KEYS = new Set([
  'Space', 'Tab', 'Enter', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp', 'PageDown',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Backquote', 'Backslash', 'BracketLeft',
  'BracketRight', 'Comma', 'Equal', 'Minus', 'Period', 'Quote', 'Semicolon', 'Slash', 'Pause',
  'PrintScreen', 'ScrollLock', 'CapsLock', 'NumLock', 'NumpadAdd', 'NumpadSubtract',
  'NumpadMultiply', 'NumpadDivide', 'NumpadDecimal', 'NumpadEnter', 'NumpadEqual',
]);

function bindableCode(code: string): boolean {
  if (/^(Key[A-Z]|Digit[0-9]|Numpad[0-9])$/u.test(code)) return true;
  const f = /^F([0-9]{1,2})$/u.exec(code);
  if (f) return Number(f[1]) >= 1 && Number(f[1]) <= 24;
  return NAMED_KEYS.has(code);
}

type Held = Pick<KeyboardEvent, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>;

/** The modifiers held, in the stored order. */
export function heldModifiers(event: Held): string[] {
  const held: string[] = [];
  if (event.ctrlKey) held.push('Ctrl');
  if (event.altKey) held.push('Alt');
  if (event.shiftKey) held.push('Shift');
  if (event.metaKey) held.push('Super');
  return held;
}

/** The shortcut text of a key press, or null without a modifier or for a key that cannot bind. */
export function shortcutText(event: Held & Pick<KeyboardEvent, 'code'>): string | null {
  const held = heldModifiers(event);
  if (held.length === 0 || !bindableCode(event.code)) return null;
  return [...held, event.code].join('+');
}

const LABELS: Record<string, string> = {
  control: 'Ctrl',
  ctrl: 'Ctrl',
  alt: 'Alt',
  shift: 'Shift',
  super: 'Win',
  meta: 'Win',
  space: 'Space',
  arrowup: '↑',
  arrowdown: '↓',
  arrowleft: '←',
  arrowright: '→',
  backquote: '`',
  backslash: '\\',
  bracketleft: '[',
  bracketright: ']',
  comma: ',',
  equal: '=',
  minus: '\u2212',
  period: '.',
  quote: "'",
  semicolon: ';',
  slash: '/',
  numpadadd: 'Num +',
  numpadsubtract: 'Num \u2212',
  numpadmultiply: 'Num ×',
  numpaddivide: 'Num /',
  numpaddecimal: 'Num .',
  numpadenter: 'Num Enter',
  numpadequal: 'Num =',
};

function keyLabel(part: string): string {
  const named = LABELS[part.toLowerCase()];
  if (named) return named;
  let match = /^Key(.)$/iu.exec(part);
  if (match) return match[1] ?? part;
  match = /^Digit(\d)$/iu.exec(part);
  if (match) return match[1] ?? part;
  match = /^Numpad(\d)$/iu.exec(part);
  if (match) return `Num ${match[1] ?? ''}`;
  return part;
}

/** The key caps of a shortcut text; none for "". */
export function keyLabels(text: string): string[] {
  return text === '' ? [] : text.split('+').map(keyLabel);
}
