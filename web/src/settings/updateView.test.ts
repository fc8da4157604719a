import { describe, expect, it } from 'vitest';
import type { UpdateState } from '../records';
import { downloadPercent, updateAction, updateDetail, updateHeading } from './updateView';

const state = (extra: Partial<UpdateState>): UpdateState => ({
  phase: 'idle',
  version: null,
  notes: '',
  bytes: 0,
  downloaded: 0,
  error: '',
  automatic: true,
  ...extra,
});

describe('update section', () => {
  it('shows the download share, 0 without a size', () => {
    expect(downloadPercent({ bytes: 0, downloaded: 500 })).toBe(0);
    expect(downloadPercent({ bytes: 1000, downloaded: 333 })).toBe(33);
    expect(downloadPercent({ bytes: 1000, downloaded: 2000 })).toBe(100);
    expect(updateDetail(state({ phase: 'downloading', bytes: 0, downloaded: 500 }))).toEqual(['正在下载 · 0%']);
  });

  it('describes an available update by size and notes', () => {
    expect(updateDetail(state({ phase: 'available', bytes: 1_572_864 }))).toEqual(['1.5 MiB', '可稍后再下载']);
    expect(updateDetail(state({ phase: 'available', bytes: 1_572_864, notes: '修复' }))[0]).toBe('1.5 MiB · 修复');
    expect(updateHeading(state({ version: '1.2.0' }))).toBe('Quillet 1.2.0');
    expect(updateHeading(null)).toBe('软件更新');
  });

  it('offers one action by phase and none while checking', () => {
    expect(updateAction(state({ phase: 'checking' }), false)).toBeNull();
    expect(updateAction(state({ phase: 'current' }), false)).toMatchObject({ label: '检查更新', disabled: false });
    expect(updateAction(null, false)).toMatchObject({ label: '检查更新', disabled: true });
    expect(updateAction(state({ phase: 'available' }), true)).toMatchObject({ label: '下载更新', disabled: true });
    expect(updateAction(state({ phase: 'ready' }), false)).toMatchObject({ label: '重启并安装', disabled: false });
    expect(updateAction(state({ phase: 'idle' }), true)).toBeNull();
  });
});
