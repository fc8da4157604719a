// Glyphs of the result rows: the list is rebuilt fifty rows at a time as the user types, so each
// row's glyph is a copy of one made once per name and size.
import { glyph, type GlyphName } from '../shared/glyphs';

type Choice = [GlyphName, number];

const made = new Map<string, SVGSVGElement>();

function put(element: HTMLElement, [name, size]: Choice): void {
  const key = `${name}/${size}`;
  let first = made.get(key);
  if (!first) {
    first = glyph(name, size);
    made.set(key, first);
  }
  element.replaceChildren(first.cloneNode(true));
}

/** An element action that puts the glyph into the element, and a new one when it changes. */
export function rowGlyph(element: HTMLElement, choice: Choice): { update(next: Choice): void } {
  put(element, choice);
  let current = choice;
  return {
    update(next) {
      if (next[0] === current[0] && next[1] === current[1]) return;
      current = next;
      put(element, next);
    },
  };
}
