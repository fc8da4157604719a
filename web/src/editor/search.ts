// Search hits in the editor: the one highlighted range (a decoration that any change of the
// document removes) and finding the first block whose text holds one of the search terms.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { Node as PMNode } from '@tiptap/pm/model';

export const searchHighlightKey = new PluginKey<DecorationSet>('searchHighlight');

export interface HighlightMeta {
  from?: number;
  to?: number;
}

/** At most one inline decoration "note-search-hit"; it does not move with edits. */
export const SearchHighlight = Extension.create({
  name: 'searchHighlight',
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: searchHighlightKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, current, _old, state) {
            const meta = tr.getMeta(searchHighlightKey) as HighlightMeta | undefined;
            if (meta) {
              if (meta.from === undefined || meta.to === undefined) return DecorationSet.empty;
              return DecorationSet.create(state.doc, [Decoration.inline(meta.from, meta.to, { class: 'note-search-hit' })]);
            }
            return tr.docChanged ? DecorationSet.empty : current;
          },
        },
        props: {
          decorations: (state) => searchHighlightKey.getState(state),
        },
      }),
    ];
  },
});

export interface SearchHit {
  /** Where to put the selection. */
  pos: number;
  /** The highlighted range, for a hit in a text block. */
  range?: { from: number; to: number };
  /** The node's own position (the block of the hit). */
  node: number;
}

// The text a node is searched by: a file's name, a text block's text (a hard break as a line
// feed), nothing for others.
function searchedText(node: PMNode, fileNames: Record<string, string>): string {
  if (node.type.name === 'file') return fileNames[String(node.attrs.refId)] ?? '';
  if (node.isTextblock) return node.textBetween(0, node.content.size, undefined, () => '\n');
  return '';
}

/** The first node in document order whose text holds a term (the earliest occurrence wins). */
export function findSearchHit(
  state: EditorState,
  terms: string[],
  fileNames: Record<string, string>,
  hasElement: (pos: number) => boolean = () => true,
): SearchHit | null {
  let hit: SearchHit | null = null;
  state.doc.descendants((node, pos) => {
    if (hit) return false;
    if (!hasElement(pos)) return true;
    const text = searchedText(node, fileNames).toLowerCase();
    let best: { at: number; term: string } | null = null;
    for (const term of terms) {
      if (term === '') continue;
      const at = text.indexOf(term);
      if (at >= 0 && (!best || at < best.at)) best = { at, term };
    }
    if (!best) return true;
    if (node.type.name === 'file') hit = { pos, node: pos };
    else {
      const from = pos + 1 + best.at;
      hit = { pos: from, node: pos, range: { from, to: from + best.term.length } };
    }
    return false;
  });
  return hit;
}
