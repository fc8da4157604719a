// The clipboard history limit's rules: which input values may be saved and what the confirmation
// of a lower limit says.

export interface HistorySettings {
  limit: number;
  count: number;
}

export interface ConfigureAnswer {
  settings: HistorySettings;
  saved: boolean;
  removeCount: number;
}

export const LIMIT_MIN = 100;
export const LIMIT_MAX = 5000;

export const LIMIT_TEXTS = {
  readFailed: '无法读取剪贴板历史设置，请重试。',
  saveFailed: '未能保存，上限与已有历史保持不变。请稍后重试。',
  saved: '已保存',
  changed: '历史数量已变化，请重新确认。',
} as const;

/** An integer from 100 to 5000, written as such. */
export function parseLimit(text: string): number | null {
  if (!/^\d+$/u.test(text.trim())) return null;
  const value = Number(text.trim());
  return value >= LIMIT_MIN && value <= LIMIT_MAX ? value : null;
}

export function canSave(text: string, settings: HistorySettings | null, busy: boolean, pending: boolean): boolean {
  const value = parseLimit(text);
  return settings !== null && !busy && !pending && value !== null && value !== settings.limit;
}

/** The confirmation's line and its confirm button. */
export function confirmationTexts(answer: ConfigureAnswer): { text: string; confirm: string } {
  if (answer.removeCount > 0) {
    return { text: `将永久清理最久未复制或使用的 ${answer.removeCount} 条历史，无法恢复。原文件和便笺不受影响。`, confirm: '清理并保存' };
  }
  return {
    text: `当前有 ${answer.settings.count} 条历史，本次清理 0 条。之后超过上限时自动清理最久未复制或使用的记录。`,
    confirm: '确认保存',
  };
}
