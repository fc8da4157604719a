// The live form of a held page that page queries take along, so that they see unsaved text.
import type { JsonNode } from '../editor/identity';
import type { Page } from './pages';

export interface Overlay {
  pageId: string;
  title: string;
  revision: number;
  text: string;
  files: string[];
}

const LINE_BLOCKS = new Set(['paragraph', 'heading', 'horizontalRule']);

/** The page's plain text (no attachment markers) and the file references it holds. */
export function overlayOf(page: Page): Overlay {
  let text = '';
  const files: string[] = [];
  const visit = (node: JsonNode) => {
    if (node.type === 'text') text += node.text ?? '';
    else if (node.type === 'hardBreak') text += '\n';
    if (node.type === 'file' && typeof node.attrs?.refId === 'string') files.push(node.attrs.refId);
    node.content?.forEach(visit);
    if (LINE_BLOCKS.has(node.type)) text += '\n';
  };
  visit(page.document);
  return { pageId: page.pageId, title: page.title, revision: page.revision, text, files };
}
