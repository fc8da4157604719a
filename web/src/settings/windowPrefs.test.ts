import { describe, expect, it } from 'vitest';
import { canApplySize, fieldsOf, fontOptions, monitorLabel, previewFont, type WindowControls } from './windowPrefs';

const controls: WindowControls = {
  memory: { monitor: 'B', edge: 'left', floating: false, width: 440.4, height: 479.6 },
  monitors: ['A', 'B'],
  sidePosition: 33.5,
  maxWidth: 900,
  maxHeight: 700,
};

describe('window, font and motion rules', () => {
  it('keeps a stored font that is gone, listed once as unavailable', () => {
    expect(fontOptions(['Arial', 'Noto Sans SC'], 'Gone Sans').map((o) => o.label)).toEqual([
      '系统默认',
      'Gone Sans（当前不可用）',
      'Arial',
      'Noto Sans SC',
    ]);
    expect(fontOptions(['Arial'], 'Arial').map((o) => o.value)).toEqual(['', 'Arial']);
    expect(previewFont('Noto Sans SC')).toBe('"Noto Sans SC"');
  });

  it('fills the fields from the window controls in whole pixels', () => {
    expect(fieldsOf(controls)).toEqual({ width: 440, height: 480, monitor: 'B', edge: 'left', sidePosition: 34 });
    expect(monitorLabel(1, true)).toBe('屏幕 2 · 当前');
  });

  it.each([
    [320, 280, false, true],
    [319, 480, false, false],
    [901, 480, false, false],
    [900, 700, false, true],
    [440, 701, false, false],
    [440, 480, true, false],
  ])('a size of %i × %i (busy %s) may be applied: %s', (width, height, busy, expected) => {
    expect(canApplySize(controls, busy, width, height)).toBe(expected);
  });

  it('applies no size before the controls are read', () => {
    expect(canApplySize(null, false, 440, 480)).toBe(false);
  });
});
