import { describe, expect, it } from 'vitest';
import { SEARCH_INDEX, destinationOf, escapeStep, moduleOfView, moveSelection, navigationOf, searchSettings, type EscapeState } from './frame';

const ids = (query: string) => searchSettings(query).map((row) => row.id);

describe('settings search', () => {
  it('holds 32 rows with distinct ids', () => {
    expect(SEARCH_INDEX).toHaveLength(32);
    expect(new Set(SEARCH_INDEX.map((row) => row.id)).size).toBe(32);
  });

  it('needs every term in the name, keywords or category name, keeping index order', () => {
    expect(ids('   ')).toEqual([]);
    expect(ids('字体')).toEqual(['font']);
    // Case is folded; 'claude' is in the agent row's keywords only.
    expect(ids('  CLAUDE ')).toEqual(['agent']);
    // A term that is in the category name alone finds every row of that category.
    const interaction = SEARCH_INDEX.filter((row) => row.category === 'interaction').map((row) => row.id);
    expect(ids('快捷 键')).toEqual(interaction);
    expect(ids('图标 大小')).toEqual(['icon-size']);
    expect(ids('不存在的设置')).toEqual([]);
  });

  it('moves the selection with wrap-around, and not at all without results', () => {
    expect(moveSelection(0, 3, -1)).toBe(2);
    expect(moveSelection(2, 3, 1)).toBe(0);
    expect(moveSelection(1, 3, 1)).toBe(2);
    expect(moveSelection(0, 0, 1)).toBe(0);
  });
});

describe('settings destinations', () => {
  it.each([
    ['archived', 'p1', { category: 'privacy', subPage: null, collection: 'archived', pageId: 'p1' }],
    ['deleted', null, { category: 'privacy', subPage: null, collection: 'deleted', pageId: null }],
    ['licenses', 'p1', { category: 'about', subPage: 'licenses', collection: null, pageId: null }],
    ['about', null, { category: 'about', subPage: null, collection: null, pageId: null }],
    ['general', null, { category: 'general', subPage: null, collection: null, pageId: null }],
    ['position', null, { category: 'appearance', subPage: null, collection: null, pageId: null }],
    [null, null, { category: 'appearance', subPage: null, collection: null, pageId: null }],
  ] as const)('section %s opens its view', (section, page, expected) => {
    expect(destinationOf(section, page)).toEqual(expected);
  });

  it('reads a navigation payload as an object or a plain section', () => {
    expect(navigationOf({ section: 'archived', pageId: 'x' })).toMatchObject({ collection: 'archived', pageId: 'x' });
    expect(navigationOf('licenses')).toMatchObject({ category: 'about', subPage: 'licenses' });
    expect(navigationOf({ section: 3 })).toMatchObject({ category: 'appearance' });
    expect(navigationOf(null)).toMatchObject({ category: 'appearance' });
  });

  it('loads the module the view needs', () => {
    expect(moduleOfView('appearance', null)).toBe('appearance');
    expect(moduleOfView('tools', null)).toBe('tools');
    expect(moduleOfView('about', null)).toBe('updates');
    expect(moduleOfView('about', 'licenses')).toBe('licenses');
    expect(moduleOfView('privacy', null)).toBeNull();
  });
});

describe('the Esc chain', () => {
  it('steps back from a read deleted page with a search text to closing the window', () => {
    const state: EscapeState = { menuOpen: false, searchText: '', query: '', pageOpen: true, collection: 'deleted', collectionQuery: '便笺', subPage: null };
    const steps = [];
    steps.push(escapeStep(state));
    state.pageOpen = false;
    steps.push(escapeStep(state));
    state.collectionQuery = '';
    steps.push(escapeStep(state));
    state.collection = null;
    steps.push(escapeStep(state));
    expect(steps).toEqual(['close-page', 'clear-collection-search', 'close-collection', 'close-window']);
  });

  it('closes a menu first, then the settings search, then a sub-page', () => {
    const base: EscapeState = { menuOpen: true, searchText: 'x', query: 'x', pageOpen: true, collection: null, collectionQuery: '', subPage: 'licenses' };
    expect(escapeStep(base)).toBe('close-menu');
    expect(escapeStep({ ...base, menuOpen: false, searchText: '' })).toBe('clear-search');
    expect(escapeStep({ ...base, menuOpen: false, searchText: '', query: '', pageOpen: false })).toBe('close-sub-page');
  });
});
