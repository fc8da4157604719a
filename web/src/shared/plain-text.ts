// Plain text and page documents: a document of paragraphs from a text, and the text of a node.
import type { DocNode } from '../records';

/** A document with one paragraph per line of the text; an empty line is an empty paragraph. */
export function textDocument(text: string): DocNode {
  return {
    type: 'doc',
    content: text.split(/\r\n|\r|\n/).map((line) =>
      line === '' ? { type: 'paragraph' } : { type: 'paragraph', content: [{ type: 'text', text: line }] },
    ),
  };
}

/** The node's own text and that of its descendants, the non-empty pieces joined with single blanks. */
export function plainTextOf(node: DocNode): string {
  const pieces: string[] = [];
  if (typeof node.text === 'string' && node.text !== '') pieces.push(node.text);
  for (const child of node.content ?? []) {
    const text = plainTextOf(child);
    if (text !== '') pieces.push(text);
  }
  return pieces.join(' ');
}
