// What the update section shows for an update state: whether work is running, the download share,
// the one action offered and the detail lines of each phase.
import type { UpdateState } from '../records';

export const UPDATE_READ_FAILED = '无法读取更新状态，请重新打开设置。';

const WORKING = new Set(['checking', 'downloading', 'preparing', 'installing']);

export function isWorking(state: UpdateState | null, busy: boolean): boolean {
  return busy || (state !== null && WORKING.has(state.phase));
}

export function downloadPercent(state: Pick<UpdateState, 'bytes' | 'downloaded'>): number {
  if (state.bytes === 0) return 0;
  return Math.min(100, Math.round((state.downloaded / state.bytes) * 100));
}

export type UpdateAction = { label: '下载更新' | '重启并安装' | '检查更新'; run: 'download' | 'install' | 'check'; disabled: boolean } | null;

export function updateAction(state: UpdateState | null, busy: boolean): UpdateAction {
  const working = isWorking(state, busy);
  if (state?.phase === 'available') return { label: '下载更新', run: 'download', disabled: working };
  if (state?.phase === 'ready') return { label: '重启并安装', run: 'install', disabled: working };
  if (working) return null;
  return { label: '检查更新', run: 'check', disabled: state === null };
}

export function updateHeading(state: UpdateState | null): string {
  return state?.version ? `Quillet ${state.version}` : '软件更新';
}

/** The detail lines of a phase; the downloading bar is drawn beside its line. */
export function updateDetail(state: UpdateState | null): string[] {
  if (!state) return [];
  switch (state.phase) {
    case 'available': {
      const size = `${(state.bytes / 1024 / 1024).toFixed(1)} MiB`;
      return [state.notes ? `${size} · ${state.notes}` : size, '可稍后再下载'];
    }
    case 'ready':
      return ['下载完成，签名已验证。安装前会保存便笺。', '可稍后再安装'];
    case 'downloading':
      return [`正在下载 · ${downloadPercent(state)}%`];
    case 'checking':
      return ['正在检查…'];
    case 'current':
      return ['当前已是最新版本'];
    case 'preparing':
      return ['正在等待输入完成并保存…'];
    case 'installing':
      return ['正在打开安装程序…'];
    default:
      return [];
  }
}
