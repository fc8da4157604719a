import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { NodeSelection, TextSelection } from '@tiptap/pm/state';
import { BlockIdentity, identifyDocument, type JsonNode } from './identity';
import { editorClipboardSerializer, editorExtensions, isOwnCopy, rememberCopy, safeWebLink, sanitizePastedHtml } from './schema';
import { savedForm } from '../store/port';

const editors: Editor[] = [];
// Image views ask for display copies; there is no program behind these tests.
beforeEach(() => {
  vi.stubGlobal('fetch', async () => new Response('', { status: 400 }));
});
afterEach(() => {
  editors.splice(0).forEach((e) => e.destroy());
  rememberCopy('');
});

function makeEditor(content: unknown = { type: 'doc', content: [{ type: 'paragraph' }] }) {
  const editor = new Editor({
    element: document.createElement('div'),
    extensions: [BlockIdentity, ...editorExtensions()],
    content: content as never,
    editorProps: { transformPastedHTML: sanitizePastedHtml },
  });
  editor.view.setProps({ clipboardSerializer: editorClipboardSerializer(editor.schema) });
  editors.push(editor);
  return editor;
}

// The document without block ids, for comparing shapes.
function shape(node: JsonNode): JsonNode {
  const copy = structuredClone(node);
  const strip = (n: JsonNode) => {
    if (n.attrs) {
      delete n.attrs.blockId;
      if (Object.keys(n.attrs).length === 0) delete n.attrs;
    }
    n.content?.forEach(strip);
  };
  strip(copy);
  return copy;
}

// The document's blocks after pasting, less the empty paragraph the editor keeps at its end.
function paste(editor: Editor, html: string) {
  editor.view.pasteHTML(html);
  const content = shape(editor.getJSON() as JsonNode).content!;
  const last = content.at(-1);
  return last?.type === 'paragraph' && !last.content && content.length > 1 ? content.slice(0, -1) : content;
}

// Copies the whole document as the editor does on Ctrl+C; the clipboard receives this HTML.
function copyAll(editor: Editor): string {
  const { doc } = editor.state;
  const { dom } = editor.view.serializeForClipboard(doc.slice(0, doc.content.size));
  rememberCopy(dom.innerHTML);
  return dom.innerHTML;
}

const asset = 'c'.repeat(64);
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

describe('identifyDocument', () => {
  it('keeps the first of repeated ids and replaces ids that are not identifiers', () => {
    const p = (blockId: unknown) => ({ type: 'paragraph', attrs: { blockId } });
    const long = 'x'.repeat(65);
    const input = {
      type: 'doc',
      content: [
        p('a'),
        { type: 'bulletList', attrs: { blockId: 'A' }, content: [{ type: 'listItem', attrs: { blockId: 'a' }, content: [p('k-1')] }] },
        p(long),
        p('with_underscore'),
        p(null),
        { type: 'paragraph', content: [{ type: 'text', text: 't', attrs: { blockId: 'a' } }] },
      ],
    };
    const out = identifyDocument(input as JsonNode);
    const ids = [out.content![0], out.content![1], out.content![1]!.content![0], out.content![1]!.content![0]!.content![0], out.content![2], out.content![3], out.content![4], out.content![5]].map(
      (n) => n!.attrs!.blockId as string,
    );
    expect(ids.slice(0, 2)).toEqual(['a', 'A']);
    expect(ids[2]).toMatch(uuid); // the second "a", met after "A"
    expect(ids[3]).toBe('k-1');
    for (const id of ids.slice(4)) expect(id).toMatch(uuid);
    expect(new Set(ids).size).toBe(ids.length);
    // Text nodes carry no block id; the input is left as it was.
    expect(out.content![5]!.content![0]!.attrs).toEqual({ blockId: 'a' });
    expect(input.content[2]!.attrs!.blockId).toBe(long);
  });

  it('editing never leaves two blocks with one id: the first in document order keeps it', () => {
    const editor = makeEditor({
      type: 'doc',
      content: [{ type: 'paragraph', attrs: { blockId: 'first' }, content: [{ type: 'text', text: 'abcd' }] }],
    });
    editor.commands.setTextSelection(3);
    editor.commands.splitBlock();
    editor.commands.insertContentAt(editor.state.doc.content.size, { type: 'paragraph', attrs: { blockId: 'first' } });
    const ids = (editor.getJSON().content ?? []).map((n): unknown => n.attrs?.blockId);
    expect(ids[0]).toBe('first');
    expect(ids.slice(1).every((id) => uuid.test(String(id)))).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);
    // Undo takes the split back together with the ids it caused.
    editor.commands.undo();
    editor.commands.undo();
    expect(editor.getJSON().content).toEqual([{ type: 'paragraph', attrs: { blockId: 'first' }, content: [{ type: 'text', text: 'abcd' }] }]);
  });
});

describe('safeWebLink', () => {
  it.each([
    ['HTTP://Example.COM/a b', null],
    ['HTTP://Example.COM/Path?q=1', 'http://example.com/Path?q=1'],
    ['https://example.com', 'https://example.com/'],
    ['https://user@example.com/', null],
    ['https://:pw@example.com/', null],
    ['https://example.com\\evil', null],
    ['https://example.com/\t', null],
    ['https://exa\u0000mple.com', null],
    ['https://example.com/\u3000', null],
    ['mailto:a@example.com', null],
    ['javascript:alert(1)', null],
    ['ftp://example.com/', null],
    ['https://', null],
  ])('%j → %j', (text, expected) => {
    expect(safeWebLink(text)).toBe(expected);
  });

  it('accepts 8192 characters and refuses 8193', () => {
    const at = (n: number) => 'https://example.com/' + 'a'.repeat(n - 20);
    expect(safeWebLink(at(8192))).toBe(at(8192));
    expect(safeWebLink(at(8193))).toBeNull();
  });
});

describe('pasting HTML from elsewhere', () => {
  it('keeps only what the schema understands', () => {
    const editor = makeEditor();
    const content = paste(
      editor,
      '<h1>Title</h1><blockquote>quoted</blockquote><p><img src="https://example.com/x.png" alt="x"> and ' +
        '<a href="javascript:alert(1)">js link</a> <a href="HTTP://EXAMPLE.com/a">web</a></p>',
    );
    expect(content).toEqual([
      { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'Title' }] },
      { type: 'paragraph', content: [{ type: 'text', text: 'quoted' }] },
      {
        type: 'paragraph',
        content: [
          { type: 'text', text: 'x and js link ' },
          {
            type: 'text',
            text: 'web',
            marks: [
              {
                type: 'link',
                attrs: { href: 'http://example.com/a', target: '_blank', rel: 'noopener noreferrer nofollow', class: null, title: null },
              },
            ],
          },
        ],
      },
    ]);
  });

  it('ends table cells with a tab', () => {
    expect(sanitizePastedHtml('<table><tr><td>a</td><th>b</th></tr></table>')).toBe('<div>a\tb\t</div>');
  });

  it('drops scripts, frames, event attributes, styles and colours', () => {
    const html = sanitizePastedHtml(
      '<div onclick="steal()" style="color:red" class="c" id="i"><script>steal()</script><style>p{}</style>' +
        '<iframe srcdoc="evil"></iframe><svg><a href="https://x.example/">svg</a></svg>' +
        '<p onmouseover="x()"><span style="color: rgb(1,2,3)">plain</span><img src=x onerror="steal()"></p>' +
        '<template><p>t</p></template><object data="x"></object></div>',
    );
    expect(html).toBe('<div><p>plain</p></div>');
  });

  it.each([
    ['<pre>a\r\nb\nc</pre>', [{ type: 'paragraph', content: [{ type: 'text', text: 'a' }, { type: 'hardBreak' }, { type: 'text', text: 'b' }, { type: 'hardBreak' }, { type: 'text', text: 'c' }] }]],
    [
      '<p><span style="font-weight: 700; font-style: italic">bi</span><b style="font-weight:bold">b</b><span style="text-decoration: underline line-through">us</span></p>',
      [
        {
          type: 'paragraph',
          content: [
            { type: 'text', text: 'bi', marks: [{ type: 'bold' }, { type: 'italic' }] },
            { type: 'text', text: 'b', marks: [{ type: 'bold' }] },
            { type: 'text', text: 'us', marks: [{ type: 'strike' }, { type: 'underline' }] },
          ],
        },
      ],
    ],
    [
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>done</p></li><li data-type="taskItem"><p>open</p></li></ul>',
      [
        {
          type: 'taskList',
          content: [
            { type: 'taskItem', attrs: { checked: true }, content: [{ type: 'paragraph', content: [{ type: 'text', text: 'done' }] }] },
            { type: 'taskItem', attrs: { checked: false }, content: [{ type: 'paragraph', content: [{ type: 'text', text: 'open' }] }] },
          ],
        },
      ],
    ],
    [
      '<ol start="3" type="a"><li>x</li></ol><ol start="1234567"><li>y</li></ol>',
      [
        { type: 'orderedList', attrs: { start: 3, type: null }, content: [{ type: 'listItem', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'x' }] }] }] },
        { type: 'orderedList', attrs: { start: 1, type: null }, content: [{ type: 'listItem', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'y' }] }] }] },
      ],
    ],
    // A file card or an image from another program never becomes a node.
    [`<span data-file-card="${asset}">文件</span><img data-quillet-asset="${asset}" alt="pic">`, [{ type: 'paragraph', content: [{ type: 'text', text: 'pic' }] }]],
  ])('%s', (html, expected) => {
    expect(paste(makeEditor(), html)).toEqual(expected);
  });
});

describe('copy and paste inside this page load', () => {
  const richDoc = {
    type: 'doc',
    content: [
      { type: 'paragraph', content: [{ type: 'text', text: 'red', marks: [{ type: 'textStyle', attrs: { color: '#ff0000' } }] }] },
      { type: 'image', attrs: { assetId: asset, alt: 'cat', title: null, width: 288, height: 162 } },
      { type: 'file', attrs: { refId: 'd'.repeat(64) } },
      { type: 'noteLink', attrs: { targetPageId: 'page-2' } },
    ],
  };

  it('keeps colours, asset ids, files and note links; the copy names no image source', () => {
    const source = makeEditor(richDoc);
    const html = copyAll(source);
    expect(html).toContain(`data-quillet-asset="${asset}"`);
    expect(html).not.toMatch(/src=/);
    // The clipboard hands the copy back with a charset declaration in front.
    const pasted = `<meta charset="utf-8">${html}`;
    expect(isOwnCopy(pasted)).toBe(true);
    const target = makeEditor();
    expect(paste(target, pasted).slice(0, 4)).toEqual(shape(source.getJSON() as JsonNode).content);
  });

  it('after a reload the same HTML loses its file card and its image becomes its alt text', () => {
    const html = copyAll(makeEditor(richDoc));
    rememberCopy(''); // a new page load remembers no copy
    expect(isOwnCopy(html)).toBe(false);
    const types = paste(makeEditor(), html).map((n) => n.type);
    expect(types).not.toContain('file');
    expect(types).not.toContain('image');
    expect(JSON.stringify(paste(makeEditor(), html))).toContain('cat');
  });
});

// What storage accepts per node type, besides blockId (its closed schema).
const STORED_ATTRS: Record<string, string[]> = {
  heading: ['level'],
  taskItem: ['checked'],
  orderedList: ['start', 'type'],
  noteLink: ['targetPageId'],
  file: ['refId'],
  image: ['assetId', 'alt', 'title', 'width', 'height'],
};

describe('the saved form of an edited document', () => {
  it('uses only attributes and marks that storage accepts, with block ids on every block', async () => {
    const editor = makeEditor();
    editor.commands.setContent(
      '<h2>h</h2><p>a<br>b <strong>s</strong><em>e</em><u>u</u><s>x</s> <a href="https://example.com">l</a></p>' +
        '<ul><li><p>b</p></li></ul><ol><li><p>o</p></li></ol><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>t</p></li></ul><hr>',
    );
    editor.chain().focus().setTextSelection({ from: 2, to: 3 }).setColor('rgb(168, 199, 250)').run();
    editor.commands.insertContentAt(editor.state.doc.content.size, [
      { type: 'image', attrs: { src: '/x.png', alt: 'x', width: 100, height: 50 } },
      { type: 'file', attrs: { refId: 'e'.repeat(64) } },
      { type: 'noteLink', attrs: { targetPageId: 'other' } },
    ]);
    // A heading made by a command has level 2 too.
    editor.commands.insertContentAt(editor.state.doc.content.size, { type: 'heading' });
    const page = { pageId: 'p', schemaVersion: 1, revision: 1, title: '', document: editor.getJSON() as JsonNode };
    const saved = await savedForm(page, {
      importPicture: async () => asset,
      paint: () => [168, 199, 250, 255],
    });
    const seen = new Set<string>();
    const ids = new Set<string>();
    const visit = (node: JsonNode) => {
      seen.add(node.type);
      expect(Object.keys(node).every((k) => ['type', 'attrs', 'content', 'text', 'marks'].includes(k))).toBe(true);
      const allowed = [...(STORED_ATTRS[node.type] ?? []), 'blockId'];
      for (const key of Object.keys(node.attrs ?? {})) expect(allowed, `${node.type}.${key}`).toContain(key);
      if (['doc', 'text', 'hardBreak'].includes(node.type)) expect(node.attrs?.blockId).toBeUndefined();
      else {
        expect(node.attrs?.blockId).toMatch(uuid);
        ids.add(node.attrs!.blockId as string);
      }
      if (node.type === 'heading') expect(node.attrs!.level).toBe(2);
      for (const mark of node.marks ?? []) {
        if (mark.type === 'textStyle') expect(mark.attrs).toEqual({ color: '#a8c7fa' });
        else if (mark.type === 'link') expect(mark.attrs!.href).toBe('https://example.com/');
        else expect(mark.attrs).toBeUndefined();
      }
      node.content?.forEach(visit);
    };
    visit(saved.document);
    expect(seen).toEqual(
      new Set(['doc', 'heading', 'paragraph', 'text', 'hardBreak', 'bulletList', 'listItem', 'orderedList', 'taskList', 'taskItem', 'horizontalRule', 'image', 'file', 'noteLink']),
    );
    const image = saved.document.content!.find((n) => n.type === 'image')!;
    expect(image.attrs).toMatchObject({ assetId: asset, alt: 'x', width: 100, height: 50 });
    expect(image.attrs).not.toHaveProperty('src');
  });

  it('a link typed with an upper-case scheme is stored normalised', () => {
    const editor = makeEditor();
    editor.commands.insertContent('<a href="HTTPS://Example.com/x">l</a>');
    editor.chain().setTextSelection({ from: 1, to: 2 }).setLink({ href: 'HTTP://EXAMPLE.COM/Y' }).run();
    const marks = JSON.stringify(editor.getJSON());
    expect(marks).toContain('"href":"http://example.com/Y"');
    expect(marks).not.toMatch(/HTTP/);
  });

  it('a selected image is serialised for the clipboard by asset id', () => {
    const editor = makeEditor({ type: 'doc', content: [{ type: 'image', attrs: { assetId: asset, src: '/should-not-leak.png', alt: 'a' } }] });
    editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, 0)));
    const { dom } = editor.view.serializeForClipboard(editor.state.selection.content());
    expect(dom.innerHTML).not.toContain('should-not-leak');
    expect(editor.state.selection).not.toBeInstanceOf(TextSelection);
  });
});
