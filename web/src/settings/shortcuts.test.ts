import { describe, expect, it } from 'vitest';
import { heldModifiers, keyLabels, shortcutText } from './shortcuts';

const press = (code: string, held: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  code,
  ctrlKey: held.ctrl ?? false,
  altKey: held.alt ?? false,
  shiftKey: held.shift ?? false,
  metaKey: held.meta ?? false,
});

describe('shortcut recording texts', () => {
  it.each([
    [press('F9', { ctrl: true, alt: true }), 'Ctrl+Alt+F9'],
    [press('Backquote', { ctrl: true }), 'Ctrl+Backquote'],
    [press('KeyK', { meta: true, shift: true, alt: true, ctrl: true }), 'Ctrl+Alt+Shift+Super+KeyK'],
    [press('Numpad7', { alt: true }), 'Alt+Numpad7'],
    [press('F24', { shift: true }), 'Shift+F24'],
    [press('F9'), null],
    [press('F25', { ctrl: true }), null],
    [press('ControlLeft', { ctrl: true }), null],
    [press('IntlRo', { ctrl: true }), null],
  ])('%j gives %j', (event, text) => {
    expect(shortcutText(event)).toBe(text);
  });

  it('shows the held modifiers, Super as a modifier of its own', () => {
    expect(heldModifiers(press('ControlLeft', { ctrl: true }))).toEqual(['Ctrl']);
    expect(heldModifiers(press('MetaLeft', { meta: true }))).toEqual(['Super']);
  });

  it.each([
    ['Ctrl+Alt+F9', ['Ctrl', 'Alt', 'F9']],
    ['Ctrl+Backquote', ['Ctrl', '`']],
    ['Super+Shift+KeyA', ['Win', 'Shift', 'A']],
    ['Control+Digit1', ['Ctrl', '1']],
    ['Alt+Numpad0', ['Alt', 'Num 0']],
    ['Ctrl+Minus', ['Ctrl', '\u2212']],
    ['Ctrl+NumpadSubtract', ['Ctrl', 'Num \u2212']],
    ['Meta+Backslash', ['Win', '\\']],
    ['', []],
  ])('%j is shown as %j', (text, labels) => {
    expect(keyLabels(text)).toEqual(labels);
  });
});
