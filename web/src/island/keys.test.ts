import { describe, expect, it } from 'vitest';
import { islandKeyAction, type KeyState } from './keys';

const idle: KeyState = { composing: false, organizing: false, searchOpen: false, expanded: true, gesture: false, canCollapse: true };
const key = (name: string, ctrlKey = false) => ({ key: name, ctrlKey, defaultPrevented: false });

describe('island keys', () => {
  it.each([
    ['Escape closes an open search before anything else', key('Escape'), { searchOpen: true, gesture: true }, 'closeSearch'],
    ['Ctrl+F opens the search while expanded', key('F', true), {}, 'openSearch'],
    ['Ctrl+F does nothing while collapsed', key('f', true), { expanded: false }, null],
    ['Escape cancels a running gesture', key('Escape'), { gesture: true }, 'cancelGesture'],
    ['Escape collapses', key('Escape'), {}, 'collapse'],
    ['Escape does not collapse without the document focus or during a drop', key('Escape'), { canCollapse: false }, null],
    ['a composition keeps Escape from closing the search', key('Escape'), { composing: true, searchOpen: true }, null],
    ['Ctrl+, opens the settings during a composition', key(',', true), { composing: true }, 'settings'],
    ['nothing runs while organizing', key(',', true), { organizing: true }, null],
  ] as const)('%s', (_, event, state, expected) => {
    expect(islandKeyAction(event, { ...idle, ...state })).toBe(expected);
  });
});
