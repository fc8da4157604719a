// Input helpers of the pages: the input-method composition guard and the slash-query reader.

/** Keys an input method handles arrive with this key code. */
const IME_KEY_CODE = 229;
/** A key that confirms or cancels a candidate can arrive just after the composition ended. */
export const COMPOSITION_GRACE_MS = 50;

/**
 * Tells whether a key belongs to an input-method composition, so that Escape, Enter or a
 * shortcut that confirms or cancels a candidate never also triggers an action.
 */
export class CompositionGuard {
  composing = false;
  endedAt = -Infinity;

  start(): void {
    this.composing = true;
  }

  end(at: number = performance.now()): void {
    this.composing = false;
    this.endedAt = at;
  }

  protects(event?: Pick<KeyboardEvent, 'isComposing' | 'keyCode'>, extra = false, at: number = performance.now()): boolean {
    return (
      this.composing ||
      extra ||
      event?.isComposing === true ||
      event?.keyCode === IME_KEY_CODE ||
      at - this.endedAt < COMPOSITION_GRACE_MS
    );
  }
}

const SLASH_QUERY = /^\/([^/\s]{0,20})$/u;

/** The query of a text that is "/" and up to 20 characters without "/" or blanks, in lower case. */
export function slashQuery(text: string): string | null {
  const match = SLASH_QUERY.exec(text);
  return match ? (match[1] ?? '').toLowerCase() : null;
}
