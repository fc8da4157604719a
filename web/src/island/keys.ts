// The island's keyboard map: what a key press on the page does, in the order the rules apply.
export type IslandKeyAction = 'settings' | 'closeSearch' | 'openSearch' | 'cancelGesture' | 'collapse' | null;

export interface KeyState {
  composing: boolean;
  organizing: boolean;
  searchOpen: boolean;
  expanded: boolean;
  gesture: boolean;
  /** Whether the document has the focus and no drop session runs. */
  canCollapse: boolean;
}

type Key = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'defaultPrevented'>;

/**
 * The action of a key the pager did not use (the pager sees the key first unless a composition
 * runs). Ctrl+"," works during a composition; nothing else does.
 */
export function islandKeyAction(event: Key, state: KeyState): IslandKeyAction {
  if (state.organizing) return null;
  if (event.ctrlKey && event.key === ',') return 'settings';
  if (event.defaultPrevented || state.composing) return null;
  if (event.key === 'Escape' && state.searchOpen) return 'closeSearch';
  if (event.ctrlKey && (event.key === 'f' || event.key === 'F') && state.expanded) return 'openSearch';
  if (event.key === 'Escape' && state.gesture) return 'cancelGesture';
  if (event.key === 'Escape' && state.expanded && state.canCollapse) return 'collapse';
  return null;
}
