// The store's bounds on a page's document, checked where the page can still say no: a paste or
// an edit that would put the page past them is refused here, because the store would refuse
// every save of it afterwards.
import type { Node as PMNode } from '@tiptap/pm/model';

/** Nodes of a document, the document itself and every text node included. */
export const MAX_DOCUMENT_NODES = 20_000;
/** Levels below the document. */
export const MAX_DOCUMENT_DEPTH = 48;
/** The document's JSON text in UTF-8 bytes. */
export const MAX_DOCUMENT_BYTES = 2_097_152;

/** The store's refusal texts for a document past those bounds. */
export const STORE_TOO_LARGE = '文档超过当前保存限额';
export const STORE_REFUSED = '无法保存此页面版本或内容';

export const EDIT_TOO_LARGE = '本页将超出保存上限（2 万个节点或 2 MiB），此次粘贴或改动未执行。';

export interface DocumentMeasure {
  nodes: number;
  depth: number;
}

/** The document's node count and deepest level, as the store counts them. */
export function measureDocument(doc: PMNode): DocumentMeasure {
  let nodes = 1;
  let depth = 0;
  const walk = (node: PMNode, level: number) => {
    node.forEach((child) => {
      nodes += 1;
      if (level > depth) depth = level;
      walk(child, level + 1);
    });
  };
  walk(doc, 1);
  return { nodes, depth };
}

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

/** Whether the document lies past the store's bounds. */
export function overStoreLimits(doc: PMNode, checkBytes = true): boolean {
  // Every node but the document adds at least one to the content size, and every level two,
  // so a small document needs no walk.
  const size = doc.content.size;
  if (size + 1 > MAX_DOCUMENT_NODES || size >= 2 * MAX_DOCUMENT_DEPTH) {
    const { nodes, depth } = measureDocument(doc);
    if (nodes > MAX_DOCUMENT_NODES || depth > MAX_DOCUMENT_DEPTH) return true;
  }
  return checkBytes && size > MAX_DOCUMENT_BYTES / 16 && utf8Bytes(JSON.stringify(doc.toJSON())) > MAX_DOCUMENT_BYTES;
}

/**
 * Whether a change takes a document that the store takes past its bounds. A document already
 * past them (read from an old file) may still be edited down. The byte count is only worked out
 * for changes that add much at once, so typing stays cheap.
 */
export function changeOverStoreLimits(before: PMNode, after: PMNode): boolean {
  const grown = after.content.size - before.content.size;
  const structural = grown >= 2 || after.childCount !== before.childCount;
  if (!structural && after.content.size + 1 <= MAX_DOCUMENT_NODES) return false;
  if (!overStoreLimits(after, grown > 1000)) return false;
  return !overStoreLimits(before, grown > 1000);
}
