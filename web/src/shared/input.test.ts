import { describe, expect, it } from 'vitest';
import { CompositionGuard, slashQuery } from './input';

describe('CompositionGuard', () => {
  const key = (keyCode = 13, isComposing = false) => ({ keyCode, isComposing });

  it.each([
    ['nothing going on', () => new CompositionGuard(), key(), false, 1000, false],
    ['a composition running', (g = new CompositionGuard()) => (g.start(), g), key(), false, 1000, true],
    ['30 ms after the end', (g = new CompositionGuard()) => (g.start(), g.end(1000), g), key(), false, 1030, true],
    ['60 ms after the end', (g = new CompositionGuard()) => (g.start(), g.end(1000), g), key(), false, 1060, false],
    ['exactly 50 ms after the end', (g = new CompositionGuard()) => (g.end(1000), g), key(), false, 1050, false],
    ['a key an input method handles', () => new CompositionGuard(), key(229), false, 1000, true],
    ['a key that says it composes', () => new CompositionGuard(), key(13, true), false, 1000, true],
    ['the extra flag', () => new CompositionGuard(), key(), true, 1000, true],
    ['no key event at all', () => new CompositionGuard(), undefined, false, 1000, false],
  ])('%s', (_, make, event, extra, at, protects) => {
    expect(make().protects(event, extra, at)).toBe(protects);
  });

  it('a new composition protects again after an ended one', () => {
    const guard = new CompositionGuard();
    guard.end(0);
    expect(guard.protects(undefined, false, 500)).toBe(false);
    guard.start();
    expect(guard.protects(undefined, false, 500)).toBe(true);
  });
});

describe('slashQuery', () => {
  it.each([
    ['/Note', 'note'],
    ['/', ''],
    ['/标题', '标题'],
    ['/' + 'a'.repeat(20), 'a'.repeat(20)],
    ['/' + '😀'.repeat(20), '😀'.repeat(20)],
    ['/a b', null],
    ['//', null],
    ['/a/b', null],
    ['/' + 'a'.repeat(21), null],
    ['/a\t', null],
    ['/a\u3000', null],
    ['a/', null],
    [' /a', null],
    ['', null],
  ])('%j gives %j', (text, query) => {
    expect(slashQuery(text)).toBe(query);
  });
});
