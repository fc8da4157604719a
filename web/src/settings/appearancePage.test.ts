import { describe, expect, it } from 'vitest';
import { COLOR_TEXT_INVALID, iconSizeLimit, isLightColor, parseColorText, shownIconSize, speedLabel, styleOf, tabOfIcon } from './appearancePage';

describe('colour text rules', () => {
  it.each([
    ['#abc', '#AABBCC'],
    ['5486db', '#5486DB'],
    ['  #5486DB ', '#5486DB'],
    ['', null],
    ['   ', null],
  ])('%j gives %j', (text, color) => {
    expect(parseColorText(text)).toEqual({ ok: true, color });
  });

  it.each(['#', '#12345', '##abc', 'abcg', '#1234567'])('%j is refused', (text) => {
    expect(parseColorText(text)).toEqual({ ok: false, error: COLOR_TEXT_INVALID });
  });

  it('puts light colours on a dark disc', () => {
    expect(isLightColor('#FFFFFF')).toBe(true);
    expect(isLightColor('#E9B846')).toBe(true);
    expect(isLightColor('#58A880')).toBe(false);
    expect(isLightColor('#5486DB')).toBe(false);
    expect(isLightColor(null)).toBe(false);
  });
});

describe('appearance page rules', () => {
  it('derives the style from material and theme', () => {
    expect(styleOf({ material: 'black', theme: 'light' })).toBe('light');
    expect(styleOf({ material: 'black', theme: 'system' })).toBe('dark');
    expect(styleOf({ material: 'liquid', theme: 'light' })).toBe('liquid');
  });

  it('limits the icon size by the collapsed thickness', () => {
    expect(iconSizeLimit(20)).toBe(18);
    expect(iconSizeLimit(48)).toBe(32);
    expect(shownIconSize(30, 24, 20)).toBe(18);
    expect(shownIconSize(null, 24, 48)).toBe(24);
  });

  it('labels speeds and picks the tab of the stored icon', () => {
    expect(speedLabel(1)).toBe('1× · 标准');
    expect(speedLabel(0.75)).toBe('0.75×');
    expect(tabOfIcon({ kind: 'emoji', value: '🙂' })).toBe('custom');
    expect(tabOfIcon({ kind: 'animated', value: 'cat' })).toBe('animated');
  });
});
