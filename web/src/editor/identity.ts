// Block identity of page documents: the `blockId` attribute of the eleven block types, kept
// unique while editing (`BlockIdentity`), and the repair of a whole document's ids
// (`identifyDocument`) when a page is opened or content arrives from elsewhere.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';

/** The node types that carry a `blockId`. */
export const BLOCK_TYPES: ReadonlySet<string> = new Set([
  'paragraph',
  'heading',
  'bulletList',
  'orderedList',
  'taskList',
  'listItem',
  'taskItem',
  'image',
  'file',
  'noteLink',
  'horizontalRule',
]);

const BLOCK_ID = /^[-0-9a-z]{1,64}$/i;

export function isBlockId(value: unknown): value is string {
  return typeof value === 'string' && BLOCK_ID.test(value);
}

export function newBlockId(): string {
  return crypto.randomUUID();
}

/** A node of the document JSON form. */
export interface JsonNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: JsonNode[];
  text?: string;
  marks?: { type: string; attrs?: Record<string, unknown> }[];
}

/**
 * A copy of the document in which every block of the eleven types has a valid id that no
 * earlier block (depth first, a node before its children) has.
 */
export function identifyDocument<T extends JsonNode>(document: T): T {
  const copy = structuredClone(document);
  const seen = new Set<string>();
  const visit = (node: JsonNode) => {
    if (BLOCK_TYPES.has(node.type)) {
      const current = node.attrs?.blockId;
      const id = isBlockId(current) && !seen.has(current) ? current : newBlockId();
      node.attrs = { ...node.attrs, blockId: id };
      seen.add(id);
    }
    node.content?.forEach(visit);
  };
  visit(copy);
  return copy;
}

const identityKey = new PluginKey('blockIdentity');

/**
 * Declares `blockId` on the block types (never read from pasted HTML, rendered as
 * data-block-id) and, after every change of the document, gives a fresh id to each block whose
 * id is missing or taken by an earlier block, in one appended transaction.
 */
export const BlockIdentity = Extension.create({
  name: 'blockIdentity',

  addGlobalAttributes() {
    return [
      {
        types: [...BLOCK_TYPES],
        attributes: {
          blockId: {
            default: null,
            parseHTML: () => null,
            renderHTML: (attributes: Record<string, unknown>) =>
              typeof attributes.blockId === 'string' && attributes.blockId !== '' ? { 'data-block-id': attributes.blockId } : {},
          },
        },
      },
    ];
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: identityKey,
        appendTransaction(transactions, _old, state) {
          if (!transactions.some((tr) => tr.docChanged)) return null;
          const seen = new Set<string>();
          const tr = state.tr;
          state.doc.descendants((node, pos) => {
            if (BLOCK_TYPES.has(node.type.name)) {
              const id = node.attrs.blockId as unknown;
              if (typeof id === 'string' && id !== '' && !seen.has(id)) {
                seen.add(id);
              } else {
                const fresh = newBlockId();
                seen.add(fresh);
                tr.setNodeAttribute(pos, 'blockId', fresh);
              }
            }
            // Inline content holds no blocks.
            return !node.isTextblock;
          });
          return tr.docChanged ? tr : null;
        },
      }),
    ];
  },
});
