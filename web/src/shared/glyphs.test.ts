import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { GLYPH_NAMES, glyph } from './glyphs';
import Icon from './Icon.svelte';

// The glyph set the pages name.
const NAMES = [
  'settings', 'appearance', 'window', 'note', 'keyboard', 'tools', 'lock', 'info', 'search', 'close',
  'chevron', 'back', 'archive', 'archive-view', 'trash', 'restore', 'check', 'more', 'grip', 'up', 'down',
  'plus', 'page', 'pages', 'image', 'smile', 'copy', 'text', 'task', 'file', 'heading', 'bullet-list',
  'ordered-list', 'divider', 'text-color', 'bold', 'italic', 'underline', 'strike',
  'minimize', 'maximize', 'restore-window', 'folder', 'link',
];

describe('glyphs', () => {
  let host: HTMLElement | undefined;
  afterEach(() => host?.remove());

  it('has every named glyph, each a distinct stroke picture in the text colour', () => {
    expect([...GLYPH_NAMES].sort()).toEqual([...NAMES].sort());
    const drawings = new Set<string>();
    for (const name of GLYPH_NAMES) {
      const svg = glyph(name);
      expect(svg.getAttribute('data-icon')).toBe(name);
      expect(svg.getAttribute('stroke')).toBe('currentColor');
      expect(svg.getAttribute('fill')).toBe('none');
      expect(svg.children.length).toBeGreaterThan(0);
      drawings.add(svg.innerHTML);
    }
    expect(drawings.size).toBe(NAMES.length);
  });

  it('draws at the asked size, hidden from assistive technology, with thicker dots', () => {
    const svg = glyph('check', 22);
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['22', '22']);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('focusable')).toBe('false');
    expect(glyph('info').getAttribute('width')).toBe('16');
    const width = (name: 'check' | 'grip' | 'more') => Number(glyph(name).getAttribute('stroke-width'));
    expect(width('grip')).toBeGreaterThan(width('check'));
    expect(width('more')).toBe(width('grip'));
  });

  it('the component renders the same picture as the function', () => {
    host = document.createElement('div');
    document.body.append(host);
    const icon = mount(Icon, { target: host, props: { name: 'trash', size: 20 } });
    flushSync();
    const svg = host.querySelector('svg');
    expect(svg?.getAttribute('data-icon')).toBe('trash');
    expect(svg?.getAttribute('width')).toBe('20');
    expect(svg?.innerHTML.replace(/<!---->/g, '')).toBe(glyph('trash', 20).innerHTML);
    void unmount(icon);
  });
});
