// Fixed sample documents: the twenty pages of the fixed test load that the main page shows
// with `load=standard`, and the calibration pictures they use.
import landscape from './pictures/landscape.png';
import portrait from './pictures/portrait.png';
import detail from './pictures/detail.png';
import type { JsonNode } from '../editor/identity';

export const calibrationPictures = { landscape, portrait, detail } as const;

const paragraph = (text: string): JsonNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });

/** The twenty documents of the fixed test load, in order. */
export function standardDocuments(): JsonNode[] {
  const first: JsonNode[] = [];
  for (let n = 1; n <= 197; n += 1) first.push(paragraph(`第 ${n} 项 · A quiet thought ${n}，标点、English 与中文混排。`));
  for (const [key, src] of Object.entries(calibrationPictures)) {
    first.push({ type: 'image', attrs: { src, alt: key, width: 288 } });
  }
  const documents: JsonNode[] = [{ type: 'doc', content: first }];
  for (let n = 2; n <= 20; n += 1) documents.push({ type: 'doc', content: [paragraph(`页面 ${n}`)] });
  return documents;
}

/** The page ids and titles of the fixed test load; the first is the current page. */
export const standardPageId = (n: number) => `standard-${n}`;
export const standardTitle = (n: number) => `固定负载 ${n}`;
