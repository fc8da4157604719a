// The document changes the editor's menus make, built as transactions over an editor state
// without applying them: the slash menu's query at the cursor, turning the slash text's
// paragraph into another block, inserting after, deleting and converting a top-level block,
// and putting a note link in place of a slash text or at an anchor.
import { TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Fragment, Node as PMNode } from '@tiptap/pm/model';
import { closeHistory } from '@tiptap/pm/history';
import { slashQuery } from '../shared/input';
import type { JsonNode } from './identity';
import { canConvert, convertBlock, emptyBlock, type ConvertTarget, type InsertId, type SlashMenu } from './menus';

export const INSERT_MOVED = '插入位置已改变';

/** The slash text before an empty cursor in a paragraph, or null when there is none. */
export function slashAt(state: EditorState): SlashMenu | null {
  const { selection } = state;
  const { $from } = selection;
  if (!selection.empty || $from.parent.type.name !== 'paragraph') return null;
  const from = $from.start();
  const query = slashQuery(state.doc.textBetween(from, $from.pos, '\n', '\n'));
  return query === null ? null : { from, to: $from.pos, query };
}

/** The position of the top-level block that holds the cursor, or null in an empty document. */
export function cursorBlock(state: EditorState): number | null {
  const { $from } = state.selection;
  if ($from.depth === 0) return state.doc.childCount > 0 && $from.nodeAfter ? $from.pos : null;
  return $from.before(1);
}

/** The top-level block at a position, when one starts there. */
export function blockAt(state: EditorState, pos: number): PMNode | null {
  if (pos < 0 || pos > state.doc.content.size) return null;
  const $pos = state.doc.resolve(pos);
  return $pos.depth === 0 ? $pos.nodeAfter : null;
}

/** Whether the block at a position may be converted. */
export function convertibleAt(state: EditorState, pos: number): boolean {
  const block = blockAt(state, pos);
  return block !== null && canConvert(block.toJSON() as JsonNode);
}

// A programmatic change is an undo step of its own: the history closes before and after it.
const own = (tr: Transaction): Transaction => closeHistory(tr);

/** Turns the slash text's paragraph into the chosen kind of block (or puts a rule there). */
export function chooseSlashItem(state: EditorState, menu: SlashMenu, id: InsertId): Transaction | null {
  const { schema } = state;
  const tr = own(state.tr).delete(menu.from, menu.to);
  const $at = tr.doc.resolve(menu.from);
  const start = $at.before();
  const end = $at.after();
  const paragraph = tr.doc.nodeAt(start);
  if (!paragraph) return null;
  const content = paragraph.content;
  const wrapped = (list: string, item: string, attrs: Record<string, unknown> = {}) =>
    schema.nodes[list]!.create(null, schema.nodes[item]!.create(attrs, schema.nodes.paragraph!.create(null, content)));
  let replacement: PMNode | PMNode[];
  switch (id) {
    case 'paragraph':
      replacement = schema.nodes.paragraph!.create(null, content);
      break;
    case 'heading':
      replacement = schema.nodes.heading!.create({ level: 2 }, content);
      break;
    case 'taskList':
      replacement = wrapped('taskList', 'taskItem', { checked: false });
      break;
    case 'bulletList':
    case 'orderedList':
      replacement = wrapped(id, 'listItem');
      break;
    case 'horizontalRule':
      replacement = content.size === 0
        ? [schema.nodes.horizontalRule!.create(), schema.nodes.paragraph!.create()]
        : [schema.nodes.paragraph!.create(null, content), schema.nodes.horizontalRule!.create(), schema.nodes.paragraph!.create()];
      break;
    default:
      return null;
  }
  tr.replaceWith(start, end, replacement);
  const size = Array.isArray(replacement) ? replacement.reduce((sum, node) => sum + node.nodeSize, 0) : replacement.nodeSize;
  return tr.setSelection(TextSelection.near(tr.doc.resolve(id === 'horizontalRule' ? start + size - 1 : start + 1)));
}

/** An empty block of the chosen kind after the block at a position. */
export function insertAfter(state: EditorState, pos: number, id: InsertId): Transaction | null {
  const block = blockAt(state, pos);
  const json = emptyBlock(id);
  if (!block || !json) return null;
  const at = pos + block.nodeSize;
  const tr = own(state.tr).insert(at, PMNode.fromJSON(state.schema, json));
  return tr.setSelection(TextSelection.near(tr.doc.resolve(at + 1)));
}

export function deleteBlock(state: EditorState, pos: number): Transaction | null {
  const block = blockAt(state, pos);
  return block ? own(state.tr).delete(pos, pos + block.nodeSize) : null;
}

export function convertAt(state: EditorState, pos: number, target: ConvertTarget): Transaction | null {
  const block = blockAt(state, pos);
  if (!block) return null;
  const json = block.toJSON() as JsonNode;
  if (!canConvert(json)) return null;
  const nodes = convertBlock(json, target).map((node) => PMNode.fromJSON(state.schema, node));
  return own(state.tr).replaceWith(pos, pos + block.nodeSize, Fragment.from(nodes));
}

/** Where a pending note link goes: a range (the slash text, or collapsed) and the text it held. */
export interface LinkAnchor {
  pos: number | null;
  to?: number;
  slashText: string | null;
}

/**
 * The insertion of a note link at its anchor: in place of a paragraph that held only the slash
 * text, else over the range. Throws "插入位置已改变" when the anchor no longer fits.
 */
export function insertNoteLink(state: EditorState, anchor: LinkAnchor, attrs: { targetPageId: string; blockId: string }): Transaction {
  const size = state.doc.content.size;
  const from = anchor.pos;
  const to = anchor.to ?? from;
  if (from === null || to === null || from < 0 || to > size || to < from) throw new Error(INSERT_MOVED);
  if (anchor.slashText !== null && state.doc.textBetween(from, to, '\n', '\n') !== anchor.slashText) throw new Error(INSERT_MOVED);
  const node = state.schema.nodes.noteLink!.create(attrs);
  const tr = own(state.tr);
  const $from = state.doc.resolve(from);
  const wholeParagraph =
    anchor.slashText !== null &&
    $from.depth === 1 &&
    $from.parent.type.name === 'paragraph' &&
    from === $from.start() &&
    to === $from.end();
  if (wholeParagraph) tr.replaceWith($from.before(), $from.after(), node);
  else tr.replaceRangeWith(from, to, node);
  return tr;
}
