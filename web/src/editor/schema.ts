// The schema the note editor is built with: the library extensions and their options, the
// program's own nodes (`noteLink`, `file`, the image with its asset id), the link check, and
// the HTML rules of copying and pasting. Pasted HTML from elsewhere is rebuilt from scratch,
// so no script, remote picture, event attribute or style of it reaches the document.
import { Extension, Node, mergeAttributes, type AnyExtension } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import Heading from '@tiptap/extension-heading';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import { Color, TextStyle } from '@tiptap/extension-text-style';
import Image from '@tiptap/extension-image';
import Link from '@tiptap/extension-link';
import { DOMSerializer, type Schema } from '@tiptap/pm/model';
import { Plugin } from '@tiptap/pm/state';
import { AddMarkStep, ReplaceStep } from '@tiptap/pm/transform';
import { showAssetPicture } from './imageView';
import { noteLinkView } from './noteLinkView';
import { fileCardView, fileSelectionPlugin } from './fileCard';

const DIGEST = /^[0-9a-f]{64}$/;

export function isDigest(value: unknown): value is string {
  return typeof value === 'string' && DIGEST.test(value);
}

const MAX_LINK_LENGTH = 8192;
// White space, C0 controls, DEL and backslash never occur in a link we keep.
// eslint-disable-next-line no-control-regex
const LINK_REFUSED = /[\s\u0000-\u001f\u007f\\]/u;

/** The normalised form of a web link, or null when it is not one we keep. */
export function safeWebLink(text: string): string | null {
  if (typeof text !== 'string' || text.length > MAX_LINK_LENGTH || LINK_REFUSED.test(text)) return null;
  if (!/^https?:\/\//i.test(text)) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.hostname === '' || url.username !== '' || url.password !== '') return null;
  return url.href;
}

// The file-card capability of this page load: only HTML copied here may carry file cards.
const fileCapability = crypto.randomUUID();

let lastCopiedHtml = '';

// The form in which copied and pasted HTML are compared: the body's markup without the
// editor's slice marker on its first element, and without the comments and the charset
// declaration that clipboards put around it.
function comparableHtml(html: string): string {
  const body = new DOMParser().parseFromString(html, 'text/html').body;
  for (const child of [...body.childNodes]) {
    if (child.nodeType === 8 || (child as Element).localName === 'meta') child.remove();
  }
  body.firstElementChild?.removeAttribute('data-pm-slice');
  return body.innerHTML;
}

/** Remembers the HTML of a copy made in this page (what the clipboard received). */
export function rememberCopy(html: string): void {
  lastCopiedHtml = html === '' ? '' : comparableHtml(html);
}

/** True when the HTML is the last copy made in this page. */
export function isOwnCopy(html: string): boolean {
  return lastCopiedHtml !== '' && comparableHtml(html) === lastCopiedHtml;
}

const positiveSize = (element: HTMLElement, name: string): number | null => {
  const text = element.getAttribute(name);
  if (text === null || !/^\d+(\.\d+)?$/.test(text.trim())) return null;
  const value = Number(text);
  return value > 0 ? value : null;
};

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The image node with the asset id of its stored picture. */
export const AssetImage = Image.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      alt: { default: null, parseHTML: (element) => element.getAttribute('alt') },
      title: { default: null, parseHTML: (element) => element.getAttribute('title') },
      width: { default: null, parseHTML: (element) => positiveSize(element, 'width') },
      height: { default: null, parseHTML: (element) => positiveSize(element, 'height') },
      assetId: {
        default: null,
        parseHTML: (element) => {
          const id = element.getAttribute('data-quillet-asset');
          return isDigest(id) ? id : null;
        },
        renderHTML: () => ({}),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'img[data-quillet-asset]' }, { tag: 'img[src]:not([src^="data:"])' }];
  },
  addNodeView() {
    const library = this.parent?.();
    if (!library) return null;
    return (props) => showAssetPicture(library(props), props.node, props.editor.view);
  },
}).configure({
  resize: {
    enabled: true,
    directions: ['bottom-right'],
    minWidth: 64,
    minHeight: 40,
    alwaysPreserveAspectRatio: true,
  },
});

/** A link to another page of the notes. */
export const NoteLink = Node.create({
  name: 'noteLink',
  group: 'block',
  atom: true,
  draggable: true,
  addAttributes() {
    return {
      targetPageId: {
        default: null,
        parseHTML: (element) => element.getAttribute('data-note-link'),
        renderHTML: (attributes: Record<string, unknown>) => ({ 'data-note-link': textOf(attributes.targetPageId) }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-note-link]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['div', mergeAttributes(HTMLAttributes, { class: 'note-link' })];
  },
  addNodeView() {
    return noteLinkView;
  },
});

/** A reference to a local file, shown as a card. */
export const FileNode = Node.create({
  name: 'file',
  group: 'block',
  atom: true,
  selectable: true,
  draggable: false,
  addAttributes() {
    return {
      refId: {
        default: null,
        parseHTML: (element) => element.getAttribute('data-file-card'),
        renderHTML: (attributes: Record<string, unknown>) => ({ 'data-file-card': textOf(attributes.refId) }),
      },
    };
  },
  parseHTML() {
    return [
      {
        tag: 'span[data-file-card]',
        getAttrs: (element) =>
          element.getAttribute('data-file-capability') === fileCapability && isDigest(element.getAttribute('data-file-card'))
            ? null
            : false,
      },
    ];
  },
  renderHTML({ HTMLAttributes }) {
    return ['span', HTMLAttributes, '文件'];
  },
  addNodeView() {
    return fileCardView;
  },
  addProseMirrorPlugins() {
    return [fileSelectionPlugin()];
  },
});

// A link keeps its href in normalised form, whoever made it (typing, pasting, a command):
// storage compares the scheme as written.
const NormalisedLink = Link.extend({
  addProseMirrorPlugins() {
    const type = this.type;
    // Typing inserts plain text: only steps that bring link marks are looked at closer.
    const bringsLinks = (step: unknown) => {
      if (step instanceof AddMarkStep) return step.mark.type === type;
      if (!(step instanceof ReplaceStep)) return false;
      let found = false;
      step.slice.content.descendants((node) => {
        found ||= node.marks.some((mark) => mark.type === type);
        return !found;
      });
      return found;
    };
    const normalise = new Plugin({
      appendTransaction(transactions, _old, state) {
        if (!transactions.some((tr) => tr.steps.some(bringsLinks))) return null;
        const tr = state.tr;
        state.doc.descendants((node, pos) => {
          if (!node.isText) return true;
          for (const mark of node.marks) {
            if (mark.type !== type) continue;
            const href = safeWebLink(String(mark.attrs.href ?? ''));
            if (href === mark.attrs.href) continue;
            tr.removeMark(pos, pos + node.nodeSize, mark);
            if (href !== null) tr.addMark(pos, pos + node.nodeSize, type.create({ ...mark.attrs, href }));
          }
          return false;
        });
        return tr.docChanged ? tr : null;
      },
    });
    return [...(this.parent?.() ?? []), normalise];
  },
});

// The library's heading defaults to level 1; ours has only level 2.
const SecondLevelHeading = Heading.extend({
  addAttributes() {
    return { level: { default: 2, rendered: false } };
  },
}).configure({ levels: [2] });

/** The editor's extensions, in order of precedence. */
/**
 * Tab and Shift+Tab that no list could take stay in the editor: the browser would move the
 * focus out of the page, and what the user types next would land elsewhere.
 */
export const TabStaysInEditor = Extension.create({
  name: 'tabStaysInEditor',
  priority: 1,
  addKeyboardShortcuts() {
    return {
      Tab: () => this.editor.isEditable,
      'Shift-Tab': () => this.editor.isEditable,
    };
  },
});

export function editorExtensions(): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: false,
      link: false,
      blockquote: false,
      code: false,
      codeBlock: false,
    }),
    SecondLevelHeading,
    NormalisedLink.configure({
      openOnClick: false,
      isAllowedUri: (url: string) => safeWebLink(url) !== null,
    }),
    FileNode,
    NoteLink,
    TaskList,
    TaskItem.configure({ nested: false }),
    TextStyle,
    Color,
    AssetImage,
    TabStaysInEditor,
  ];
}

/**
 * The serializer the editor copies with: an image with an asset id is written with that id
 * and its captions and size, never with a source.
 */
export function editorClipboardSerializer(schema: Schema): DOMSerializer {
  const base = DOMSerializer.fromSchema(schema);
  const serializer = new DOMSerializer(
    {
      ...base.nodes,
      image: (node) => {
        const assetId: unknown = node.attrs.assetId;
        if (!isDigest(assetId)) return base.nodes.image!(node);
        const attrs: Record<string, string> = { 'data-quillet-asset': assetId };
        for (const name of ['alt', 'title', 'width', 'height']) {
          const value: unknown = node.attrs[name];
          if (typeof value === 'string' || typeof value === 'number') attrs[name] = String(value);
        }
        return ['img', attrs];
      },
    },
    base.marks,
  );
  const serializeFragment = serializer.serializeFragment.bind(serializer);
  serializer.serializeFragment = (fragment, options, target) => {
    const result = serializeFragment(fragment, options, target);
    const holder = document.createElement('div');
    holder.appendChild(result.cloneNode(true));
    rememberCopy(holder.innerHTML);
    return result;
  };
  return serializer;
}

// Elements dropped together with everything inside them.
const DROPPED = new Set([
  'script',
  'style',
  'iframe',
  'object',
  'embed',
  'svg',
  'math',
  'meta',
  'link',
  'base',
  'template',
  'noscript',
]);

const RENAMED: Record<string, string> = {
  h1: 'h2',
  h2: 'h2',
  h3: 'h2',
  h4: 'h2',
  h5: 'h2',
  h6: 'h2',
  p: 'p',
  br: 'br',
  hr: 'hr',
  ul: 'ul',
  ol: 'ol',
  li: 'li',
  b: 'strong',
  strong: 'strong',
  i: 'em',
  em: 'em',
  u: 'u',
  s: 's',
  strike: 's',
  del: 's',
  div: 'div',
  section: 'div',
  article: 'div',
  header: 'div',
  footer: 'div',
  blockquote: 'div',
  pre: 'div',
  tr: 'div',
  figcaption: 'div',
};

const XHTML = 'http://www.w3.org/1999/xhtml';

// Declarations of an inline style attribute, by lower-case property name.
function styleOf(element: Element): Map<string, string> {
  const out = new Map<string, string>();
  for (const declaration of (element.getAttribute('style') ?? '').split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    out.set(declaration.slice(0, colon).trim().toLowerCase(), declaration.slice(colon + 1).trim().toLowerCase());
  }
  return out;
}

// The emphasis tags an element's inline style asks for, outermost first.
function styleTags(element: Element): string[] {
  const style = styleOf(element);
  const tags: string[] = [];
  const weight = style.get('font-weight') ?? '';
  if (weight === 'bold' || weight === 'bolder' || (/^\d+$/.test(weight) && Number(weight) >= 600)) tags.push('strong');
  if ((style.get('font-style') ?? '').includes('italic')) tags.push('em');
  const decoration = `${style.get('text-decoration') ?? ''} ${style.get('text-decoration-line') ?? ''}`;
  if (decoration.includes('underline')) tags.push('u');
  if (decoration.includes('line-through')) tags.push('s');
  return tags;
}

function rebuild(source: globalThis.Node, out: globalThis.Node, doc: Document, inPre: boolean): void {
  for (const child of source.childNodes) {
    if (child.nodeType === 3) {
      const text = child.nodeValue ?? '';
      if (!inPre) {
        out.appendChild(doc.createTextNode(text));
        continue;
      }
      text.split(/\r\n|\r|\n/).forEach((line, index) => {
        if (index > 0) out.appendChild(doc.createElement('br'));
        if (line !== '') out.appendChild(doc.createTextNode(line));
      });
      continue;
    }
    if (child.nodeType !== 1) continue;
    const element = child as Element;
    const name = element.localName;
    if (element.namespaceURI !== XHTML || DROPPED.has(name) || element.hasAttribute('data-file-card')) continue;
    const pre = inPre || name === 'pre';
    if (name === 'img') {
      const alt = element.getAttribute('alt');
      if (alt) out.appendChild(doc.createTextNode(alt));
      continue;
    }
    let target: globalThis.Node = out;
    let tag: string | undefined = RENAMED[name];
    if (name === 'a') {
      const href = safeWebLink(element.getAttribute('href') ?? '');
      tag = href === null ? undefined : 'a';
      if (href !== null) {
        const link = doc.createElement('a');
        link.setAttribute('href', href);
        out.appendChild(link);
        target = link;
      }
    } else if (tag !== undefined) {
      const made = doc.createElement(tag);
      if (name === 'ol') {
        const start = element.getAttribute('start');
        if (start !== null && /^\d{1,6}$/.test(start)) made.setAttribute('start', start);
      } else if (name === 'ul' && element.getAttribute('data-type') === 'taskList') {
        made.setAttribute('data-type', 'taskList');
      } else if (name === 'li' && element.getAttribute('data-type') === 'taskItem') {
        const checked = element.getAttribute('data-checked');
        made.setAttribute('data-type', 'taskItem');
        made.setAttribute('data-checked', checked === '' || checked === 'true' ? 'true' : 'false');
      }
      out.appendChild(made);
      target = made;
    }
    if (tag !== 'br' && tag !== 'hr') {
      for (const emphasis of styleTags(element)) {
        if (emphasis === tag) continue;
        const wrapper = doc.createElement(emphasis);
        target.appendChild(wrapper);
        target = wrapper;
      }
      rebuild(element, target, doc, pre);
    }
    if (name === 'td' || name === 'th') out.appendChild(doc.createTextNode('\t'));
  }
}

/** The editor's transform of pasted HTML (also used to read clipboard HTML for collects). */
export function sanitizePastedHtml(html: string): string {
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  if (isOwnCopy(html)) {
    for (const card of parsed.body.querySelectorAll('[data-file-card]')) card.setAttribute('data-file-capability', fileCapability);
    return parsed.body.innerHTML;
  }
  const doc = document.implementation.createHTMLDocument('');
  const holder = doc.createElement('div');
  rebuild(parsed.body, holder, doc, false);
  return holder.innerHTML;
}
