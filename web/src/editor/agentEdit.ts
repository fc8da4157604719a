// The changes agent operations ask of a page, built as one transaction over the page's editor
// state and checked before anything is applied: a whole new document, a task's state, a range
// of a block's text, or one block replaced under the same block id.
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { Node as PMNode } from '@tiptap/pm/model';
import { closeHistory } from '@tiptap/pm/history';
import { identifyDocument, type JsonNode } from './identity';

export type AgentCategory = 'invalidInput' | 'notFound' | 'attachmentProtected';

/** A refusal of an agent operation: its category and its English text. */
export class AgentEditError extends Error {
  constructor(
    readonly category: AgentCategory,
    message: string,
  ) {
    super(message);
  }
}

export const EXPECTED_DOCUMENT = 'Expected a complete document';
export const BLOCK_NOT_FOUND = 'Block not found; read the page again';
export const EXPECTED_TASK = 'Expected a taskItem block';
export const EXPECTED_RANGE = 'Expected a UTF-16 range in a text block and single-line text';
export const SPLITS_CHARACTER = 'Range splits a Unicode character';
export const RETAIN_BLOCK_ID = 'Replacement must retain the target block ID';
export const DUPLICATE_IDENTITY = 'Duplicate block identity';
export const ATTACHMENTS_PROTECTED = 'Retain every existing attachment identity and reference; add attachments through attach';

const MAX_TEXT_BYTES = 524_288;

export type EditOperation =
  | { type: 'replace'; document: unknown }
  | { type: 'task'; block: string; checked: boolean }
  | { type: 'editText'; block: string; from: number; to: number; text: string }
  | { type: 'replaceBlock'; block: string; node: unknown };

const refuse = (category: AgentCategory, text: string): never => {
  throw new AgentEditError(category, text);
};

function build(state: EditorState, json: unknown): PMNode {
  const node = PMNode.fromJSON(state.schema, json);
  node.check();
  return node;
}

function findBlock(doc: PMNode, blockId: string): { node: PMNode; pos: number } {
  let found: { node: PMNode; pos: number } | null = null;
  doc.descendants((node, pos) => {
    if (found) return false;
    if (node.attrs.blockId === blockId) found = { node, pos };
    return !found;
  });
  return found ?? refuse('notFound', BLOCK_NOT_FOUND);
}

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

function editText(tr: Transaction, node: PMNode, pos: number, op: Extract<EditOperation, { type: 'editText' }>): void {
  const size = node.content.size;
  const { from, to, text } = op;
  const valid =
    node.isTextblock &&
    Number.isInteger(from) &&
    Number.isInteger(to) &&
    from >= 0 &&
    from <= to &&
    to <= size &&
    typeof text === 'string' &&
    !/[\r\n]/.test(text) &&
    new TextEncoder().encode(text).length <= MAX_TEXT_BYTES;
  if (!valid) refuse('invalidInput', EXPECTED_RANGE);
  // The block's text as UTF-16 code units, a hard break counting one.
  const units = node.textBetween(0, size, undefined, () => '\n');
  const splits = (offset: number) => offset > 0 && offset < units.length && isHigh(units.charCodeAt(offset - 1)) && isLow(units.charCodeAt(offset));
  if (splits(from) || splits(to)) refuse('invalidInput', SPLITS_CHARACTER);
  tr.insertText(text, pos + 1 + from, pos + 1 + to);
}

// Each image and file of a document as [type, blockId, asset or reference id], sorted.
function attachments(doc: PMNode): string[] {
  const out: string[] = [];
  doc.descendants((node) => {
    if (node.type.name === 'image') out.push(JSON.stringify(['image', node.attrs.blockId ?? null, node.attrs.assetId ?? null]));
    if (node.type.name === 'file') out.push(JSON.stringify(['file', node.attrs.blockId ?? null, node.attrs.refId ?? null]));
    return !node.isTextblock;
  });
  return out.sort();
}

/** The transaction an agent operation asks of the page state; nothing is applied. */
export function prepareAgentEdit(state: EditorState, op: EditOperation): Transaction {
  const tr = closeHistory(state.tr);
  if (op.type === 'replace') {
    const doc = build(state, identifyDocument(op.document as JsonNode));
    if (doc.type.name !== 'doc') refuse('invalidInput', EXPECTED_DOCUMENT);
    tr.replaceWith(0, state.doc.content.size, doc.content);
  } else {
    const { node, pos } = findBlock(state.doc, op.block);
    if (op.type === 'task') {
      if (node.type.name !== 'taskItem') refuse('invalidInput', EXPECTED_TASK);
      tr.setNodeAttribute(pos, 'checked', op.checked === true);
    } else if (op.type === 'editText') {
      editText(tr, node, pos, op);
    } else {
      const given = op.node as JsonNode | null;
      if (given?.attrs?.blockId !== op.block) refuse('invalidInput', RETAIN_BLOCK_ID);
      tr.replaceWith(pos, pos + node.nodeSize, build(state, identifyDocument(given!)));
    }
  }
  tr.doc.check();
  const seen = new Set<unknown>();
  tr.doc.descendants((node) => {
    const id: unknown = node.attrs.blockId;
    if (typeof id === 'string') {
      if (seen.has(id)) refuse('invalidInput', DUPLICATE_IDENTITY);
      seen.add(id);
    }
    return !node.isTextblock;
  });
  const before = attachments(state.doc);
  const after = attachments(tr.doc);
  if (before.length !== after.length || before.some((entry, i) => entry !== after[i])) {
    refuse('attachmentProtected', ATTACHMENTS_PROTECTED);
  }
  return tr;
}
