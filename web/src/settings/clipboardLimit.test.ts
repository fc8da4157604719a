import { describe, expect, it } from 'vitest';
import { canSave, confirmationTexts, parseLimit } from './clipboardLimit';

describe('clipboard history limit', () => {
  it.each([
    ['100', 100],
    ['5000', 5000],
    [' 800 ', 800],
    ['99', null],
    ['5001', null],
    ['250.5', null],
    ['', null],
    ['1e3', null],
  ])('%j reads as %j', (text, value) => {
    expect(parseLimit(text)).toBe(value);
  });

  it('saves only a changed valid value while nothing is pending', () => {
    const settings = { limit: 500, count: 20 };
    expect(canSave('600', settings, false, false)).toBe(true);
    expect(canSave('500', settings, false, false)).toBe(false);
    expect(canSave('600', settings, false, true)).toBe(false);
    expect(canSave('600', null, false, false)).toBe(false);
  });

  it('says how much a lower limit removes', () => {
    expect(confirmationTexts({ settings: { limit: 500, count: 120 }, saved: false, removeCount: 20 })).toEqual({
      text: '将永久清理最久未复制或使用的 20 条历史，无法恢复。原文件和便笺不受影响。',
      confirm: '清理并保存',
    });
    expect(confirmationTexts({ settings: { limit: 500, count: 40 }, saved: false, removeCount: 0 })).toEqual({
      text: '当前有 40 条历史，本次清理 0 条。之后超过上限时自动清理最久未复制或使用的记录。',
      confirm: '确认保存',
    });
  });
});
