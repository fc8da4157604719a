// The page document a collect makes of a clipboard snapshot: its pictures, else its HTML read
// as the editor reads a paste, else its plain text. Loaded on demand, since it needs the
// editor's schema.
import { getSchema } from '@tiptap/core';
import { DOMParser as SchemaParser, type Node as PmNode, type Schema } from '@tiptap/pm/model';
import { identifyDocument, type JsonNode } from '../editor/identity';
import { editorExtensions, sanitizePastedHtml } from '../editor/schema';
import { textDocument } from '../shared/plain-text';

export const NOTHING_TO_COLLECT = '剪贴板没有可收集的文字、图片';
const IMAGE_ALT = '收集图片';
const IMAGE_WIDTH = 288;

export interface CollectImage {
  assetId: string;
  width: number;
  height: number;
}

export interface CollectSnapshot {
  text: string;
  html: string;
  images: CollectImage[];
}

let schema: Schema | null = null;

function parseHtml(html: string): PmNode {
  schema ??= getSchema(editorExtensions());
  const body = new DOMParser().parseFromString(sanitizePastedHtml(html), 'text/html').body;
  return SchemaParser.fromSchema(schema).parse(body);
}

function holdsPictureOrRule(node: PmNode): boolean {
  let found = false;
  node.descendants((child) => {
    if (child.type.name === 'image' || child.type.name === 'horizontalRule') found = true;
    return !found;
  });
  return found;
}

function imageNode(image: CollectImage): JsonNode {
  const width = Math.min(IMAGE_WIDTH, image.width);
  return { type: 'image', attrs: { assetId: image.assetId, src: null, alt: IMAGE_ALT, width, height: (width * image.height) / image.width } };
}

export function collectionDocument(snapshot: CollectSnapshot): JsonNode {
  if (snapshot.images.length > 0) return identifyDocument({ type: 'doc', content: snapshot.images.map(imageNode) });
  if (snapshot.html.trim() !== '') {
    const parsed = parseHtml(snapshot.html);
    if (parsed.textContent.trim() !== '' || holdsPictureOrRule(parsed)) return identifyDocument(parsed.toJSON() as JsonNode);
  }
  if (snapshot.text.trim() === '') throw new Error(NOTHING_TO_COLLECT);
  return identifyDocument(textDocument(snapshot.text));
}
