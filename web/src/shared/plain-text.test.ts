import { describe, expect, it } from 'vitest';
import { plainTextOf, textDocument } from './plain-text';

const p = (text?: string) => (text ? { type: 'paragraph', content: [{ type: 'text', text }] } : { type: 'paragraph' });

describe('textDocument', () => {
  it.each([
    ['a\r\nb\rc\n', [p('a'), p('b'), p('c'), p()]],
    ['', [p()]],
    ['one line', [p('one line')]],
    ['\n\n', [p(), p(), p()]],
    ['a\n\r\nb', [p('a'), p(), p('b')]],
    ['\r\r\n', [p(), p(), p()]],
  ])('%j', (text, content) => {
    expect(textDocument(text)).toEqual({ type: 'doc', content });
  });
});

describe('plainTextOf', () => {
  it('joins the non-empty texts of a node and its descendants with single blanks', () => {
    const hello = {
      type: 'paragraph',
      content: [
        { type: 'text', text: 'Hello' },
        { type: 'text', text: 'world', marks: [{ type: 'bold' }] },
      ],
    };
    expect(plainTextOf(hello)).toBe('Hello world');
    expect(plainTextOf({ type: 'paragraph' })).toBe('');
    const doc = {
      type: 'doc',
      content: [
        hello,
        { type: 'paragraph' },
        { type: 'bulletList', content: [{ type: 'listItem', content: [p('item'), { type: 'paragraph', content: [] }] }] },
        { type: 'text', text: '' },
        p(' spaced '),
      ],
    };
    expect(plainTextOf(doc)).toBe('Hello world item  spaced ');
  });

  it('reads what textDocument makes back as its lines', () => {
    expect(plainTextOf(textDocument('a\n\nb\r\nc'))).toBe('a b c');
  });
});
