// Fixed sample documents: the rich sample note, the sample image, the twenty pages of the fixed
// test load that the main page shows with `load=standard`, and the calibration pictures.
import landscape from './pictures/landscape.png';
import portrait from './pictures/portrait.png';
import detail from './pictures/detail.png';
import type { JsonNode } from '../editor/identity';

export const calibrationPictures = { landscape, portrait, detail } as const;

const paragraph = (text: string): JsonNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });

export const sampleImage = { src: landscape, alt: '横向校准图', width: 288, height: 162 } as const;

const text = (value: string, marks?: JsonNode['marks']): JsonNode => (marks ? { type: 'text', text: value, marks } : { type: 'text', text: value });
const item = (type: 'listItem' | 'taskItem', value: string, checked?: boolean): JsonNode => ({
  type,
  ...(checked === undefined ? {} : { attrs: { checked } }),
  content: [paragraph(value)],
});

/** A new rich sample note with every kind of block and mark. */
export function mixedSample(): JsonNode {
  const separator = text(' · ');
  return {
    type: 'doc',
    content: [
      paragraph('今天，先记下一件小事。'),
      {
        type: 'paragraph',
        content: [
          text('清晰', [{ type: 'bold' }]),
          separator,
          text('从容', [{ type: 'italic' }]),
          separator,
          text('专注', [{ type: 'underline' }]),
          separator,
          text('已完成', [{ type: 'strike' }]),
          separator,
          text('一点灵感', [{ type: 'textStyle', attrs: { color: '#a8c7fa' } }]),
        ],
      },
      { type: 'taskList', content: [item('taskItem', '读完这一章，记下一句话', false), item('taskItem', '给桌面留一点空间', true)] },
      { type: 'image', attrs: { ...sampleImage } },
      { type: 'heading', attrs: { level: 2 }, content: [text('片刻记录')] },
      paragraph('A little room for your thoughts. 中英混排，共用一份文档。'),
      { type: 'bulletList', content: [item('listItem', '收集想法'), item('listItem', '整理线索')] },
      { type: 'orderedList', content: [item('listItem', '选一件最重要的事'), item('listItem', '从这里开始')] },
      { type: 'horizontalRule' },
      { type: 'image', attrs: { src: portrait, alt: '纵向校准图', width: 144, height: 256 } },
      paragraph('在空白行输入 /，试试另一种内容。'),
      { type: 'paragraph' },
    ],
  };
}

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
