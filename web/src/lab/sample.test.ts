import { describe, expect, it } from 'vitest';
import { calibrationPictures, mixedSample, sampleImage, standardDocuments, standardPageId, standardTitle } from './sample';

describe('standardDocuments', () => {
  it('are twenty documents: 197 numbered paragraphs and three pictures, then one line each', () => {
    const documents = standardDocuments();
    expect(documents).toHaveLength(20);
    const [first, ...rest] = documents;
    const blocks = first!.content!;
    expect(blocks).toHaveLength(200);
    expect(blocks[0]).toEqual({ type: 'paragraph', content: [{ type: 'text', text: '第 1 项 · A quiet thought 1，标点、English 与中文混排。' }] });
    expect(blocks[196]!.content![0]!.text).toBe('第 197 项 · A quiet thought 197，标点、English 与中文混排。');
    expect(blocks.slice(197)).toEqual(
      (['landscape', 'portrait', 'detail'] as const).map((key) => ({ type: 'image', attrs: { src: calibrationPictures[key], alt: key, width: 288 } })),
    );
    expect(rest.map((d) => d.content)).toEqual(rest.map((_, i) => [{ type: 'paragraph', content: [{ type: 'text', text: `页面 ${i + 2}` }] }]));
    expect([standardPageId(1), standardTitle(20)]).toEqual(['standard-1', '固定负载 20']);
    // Each call makes new trees.
    expect(standardDocuments()[0]).not.toBe(first);
  });
});

describe('mixedSample', () => {
  it('holds every kind of block in order, each list item one paragraph', () => {
    const doc = mixedSample();
    expect(doc.content!.map((n) => n.type)).toEqual([
      'paragraph', 'paragraph', 'taskList', 'image', 'heading', 'paragraph', 'bulletList', 'orderedList', 'horizontalRule', 'image', 'paragraph', 'paragraph',
    ]);
    expect(doc.content![1]!.content!.map((n) => n.marks?.[0]?.type ?? null)).toEqual(['bold', null, 'italic', null, 'underline', null, 'strike', null, 'textStyle']);
    expect(doc.content![2]!.content!.map((n) => [n.attrs?.checked, n.content!.length])).toEqual([[false, 1], [true, 1]]);
    expect(doc.content![3]!.attrs).toEqual({ ...sampleImage });
    expect(mixedSample()).not.toBe(doc);
  });
});
