// The file-card view of a file reference in the editor (name, type line and a menu of file
// operations), the file selection of the page's cards, and the file operation mark that one
// editor's cards and images share. Cards report to the editor through bubbling page events.
import type { NodeViewRenderer } from '@tiptap/core';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import { Fragment, Slice, type Node as PMNode } from '@tiptap/pm/model';
import { closeHistory } from '@tiptap/pm/history';
import type { EditorView } from '@tiptap/pm/view';
import { errorText } from '../framework';
import { chooseFiles, fileAction, fileCardText, fileInfo, knownFile, type FileAction, type FileRefInfo } from './files';

export const FILE_MESSAGE = 'file-message';
export const FILE_OPERATION = 'file-operation';
export const RELINK_FAILED = '重新关联失败：';
export const RELINK_NONE = '未能关联文件';
export const RELINK_DUPLICATE = '本页已有该文件，请选择其他文件';

const DRAG_DISTANCE = 6;
const FLASH_MS = 1000;

// ---- the file operation mark, one per editor view

const running = new WeakSet<EditorView>();

export function fileOperationRunning(view: EditorView): boolean {
  return running.has(view);
}

/**
 * Runs a file operation for an element of the view: nothing when one already runs; its answer
 * (or its failure) goes to the status line. Answers false when it did not run.
 */
export async function runFileOperation(view: EditorView, from: Element, operation: () => Promise<string>): Promise<boolean> {
  if (running.has(view)) return false;
  running.add(view);
  // Reported on the editor's element when the card went during the operation.
  const report = (name: string, detail: unknown) =>
    (from.isConnected ? from : view.dom).dispatchEvent(new CustomEvent(name, { detail, bubbles: true }));
  report(FILE_OPERATION, true);
  try {
    report(FILE_MESSAGE, await operation());
  } catch (error) {
    report(FILE_MESSAGE, errorText(error).replace(/^Error: /, ''));
  } finally {
    running.delete(view);
    report(FILE_OPERATION, false);
  }
  return true;
}

// ---- file selection

export const fileSelectionKey = new PluginKey<ReadonlySet<string>>('fileSelection');

const refsOf = (doc: PMNode, skip?: { from: number; to: number }): Set<string> => {
  const refs = new Set<string>();
  doc.descendants((node, pos) => {
    if (node.type.name !== 'file') return true;
    if (!skip || pos + node.nodeSize <= skip.from || pos >= skip.to) refs.add(String(node.attrs.refId ?? ''));
    return false;
  });
  return refs;
};

export function selectedFiles(state: EditorState): ReadonlySet<string> {
  return fileSelectionKey.getState(state) ?? new Set();
}

export function setFileSelection(view: EditorView, refIds: string[]): void {
  view.dispatch(view.state.tr.setMeta(fileSelectionKey, refIds).setMeta('addToHistory', false));
}

export function clearFileSelection(view: EditorView): void {
  if (selectedFiles(view.state).size > 0) setFileSelection(view, []);
}

/** Scrolls a card of the page into view and flashes its outline. */
export function flashCard(view: EditorView, refId: string): void {
  const card = view.dom.querySelector<HTMLElement>(`[data-file-ref="${CSS.escape(refId)}"]`);
  card?.scrollIntoView?.({ block: 'nearest' });
  card?.animate?.([{ outlineColor: 'var(--focus-ring, #70afff)' }, { outlineColor: 'transparent' }], { duration: FLASH_MS, easing: 'ease-out' });
}

/** The plugin of the file node: the selected cards, their marks, and pastes without duplicates. */
export function fileSelectionPlugin(): Plugin {
  let dropped = false;
  return new Plugin<ReadonlySet<string>>({
    key: fileSelectionKey,
    state: {
      init: () => new Set(),
      apply(tr, value, _old, state) {
        const meta: unknown = tr.getMeta(fileSelectionKey);
        if (Array.isArray(meta)) return new Set(meta.map(String));
        if (!tr.docChanged || value.size === 0) return value;
        const present = refsOf(state.doc);
        return new Set([...value].filter((ref) => present.has(ref)));
      },
    },
    props: {
      transformPasted(slice, view) {
        const { from, to } = view.state.selection;
        const held = refsOf(view.state.doc, { from, to });
        const seen = new Set<string>();
        dropped = false;
        const filter = (fragment: Fragment): Fragment => {
          const kept: PMNode[] = [];
          fragment.forEach((node) => {
            if (node.type.name === 'file') {
              const ref = String(node.attrs.refId ?? '');
              if (held.has(ref) || seen.has(ref)) {
                dropped = true;
                if (held.has(ref)) flashCard(view, ref);
                return;
              }
              seen.add(ref);
              kept.push(node);
            } else kept.push(node.copy(filter(node.content)));
          });
          return Fragment.from(kept);
        };
        const content = filter(slice.content);
        return dropped ? new Slice(content, content.size === 0 ? 0 : slice.openStart, content.size === 0 ? 0 : slice.openEnd) : slice;
      },
      // Nothing left of a paste of duplicates: nothing is pasted.
      handlePaste: (_view, _event, slice) => dropped && slice.size === 0,
    },
    view: (view) => {
      const mark = () => {
        const selected = selectedFiles(view.state);
        for (const card of view.dom.querySelectorAll<HTMLElement>('[data-file-ref]')) {
          card.dataset.fileSelected = String(selected.has(card.dataset.fileRef ?? ''));
        }
      };
      const scroller = view.dom.closest('.editor-scroll');
      const press = (event: Event) => {
        const target = event.target instanceof Element ? event.target : null;
        if (!target?.closest('.file-card, .file-menu, .block-rail')) clearFileSelection(view);
      };
      scroller?.addEventListener('pointerdown', press);
      mark();
      return { update: mark, destroy: () => scroller?.removeEventListener('pointerdown', press) };
    },
  });
}

// ---- the card

const SVG = 'http://www.w3.org/2000/svg';

function fileIcon(): SVGElement {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [name, value] of Object.entries({ viewBox: '0 0 24 24', width: '22', height: '22', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6', 'aria-hidden': 'true', class: 'file-icon' })) {
    svg.setAttribute(name, value);
  }
  for (const d of ['M6 2.8h8l4.2 4.2V21.2H6z', 'M14 2.8V7h4.2', 'M9 12.5h6', 'M9 16h6']) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    path.setAttribute('stroke-linejoin', 'round');
    svg.append(path);
  }
  return svg;
}

const MENU_ITEMS: { label: string; action: FileAction | 'relink' | 'remove'; editing: boolean }[] = [
  { label: '打开', action: 'open', editing: false },
  { label: '在文件夹中显示', action: 'reveal', editing: false },
  { label: '复制文件', action: 'copy', editing: false },
  { label: '重新关联', action: 'relink', editing: true },
  { label: '移除', action: 'remove', editing: true },
];

/** Deletes the page's file nodes of these refIds as one undo step, last first. */
export function removeFiles(view: EditorView, refIds: ReadonlySet<string>): void {
  const found: { pos: number; size: number }[] = [];
  view.state.doc.descendants((node, pos) => {
    if (node.type.name === 'file' && refIds.has(String(node.attrs.refId ?? ''))) found.push({ pos, size: node.nodeSize });
    return node.type.name !== 'file';
  });
  if (found.length === 0) return;
  const tr = closeHistory(view.state.tr);
  for (const { pos, size } of found.reverse()) tr.delete(pos, pos + size);
  view.dispatch(tr.setMeta(fileSelectionKey, []));
  view.dispatch(closeHistory(view.state.tr));
}

export const fileCardView: NodeViewRenderer = ({ node, editor, getPos }) => {
  const view = editor.view;
  const card = document.createElement('div');
  card.className = 'file-card';
  card.contentEditable = 'false';
  card.tabIndex = 0;
  card.setAttribute('role', 'group');
  const nameRow = document.createElement('span');
  nameRow.className = 'file-name';
  const base = document.createElement('span');
  const extension = document.createElement('span');
  extension.className = 'file-ext';
  nameRow.append(base, extension);
  const typeLine = document.createElement('span');
  typeLine.className = 'file-type';
  const text = document.createElement('span');
  text.className = 'file-text';
  text.append(nameRow, typeLine);
  const more = document.createElement('button');
  more.type = 'button';
  more.className = 'file-more';
  more.textContent = '⋯';
  more.setAttribute('aria-label', '文件操作');
  card.append(fileIcon(), text, more);

  let refId = String(node.attrs.refId ?? '');
  let info: FileRefInfo | undefined = knownFile(refId);
  let serial = 0;
  let menu: HTMLElement | null = null;
  let press: { x: number; y: number; dragged: boolean } | null = null;
  let relinking = false;
  const cleanups: (() => void)[] = [];

  const show = () => {
    const { base: name, extension: ext, type } = fileCardText(info);
    base.textContent = name;
    extension.textContent = ext;
    typeLine.textContent = type;
    card.dataset.fileRef = refId;
    card.dataset.unavailable = String(info ? !info.available : false);
    card.dataset.fileSelected = String(selectedFiles(view.state).has(refId));
    card.title = info?.path ?? '';
    card.setAttribute('aria-label', `${name}${ext}，${type}`);
  };

  const refresh = () => {
    const mine = ++serial;
    const asked = refId;
    fileInfo(asked).then(
      (answer) => {
        if (mine !== serial || !card.isConnected) return;
        info = answer;
        show();
      },
      () => {
        if (mine !== serial || !card.isConnected) return;
        info = { refId: asked, name: info?.name ?? '文件', path: info?.path ?? '', available: false };
        show();
      },
    );
  };

  // Copy and drag take the whole selection when this card is part of it.
  const targets = (): string[] => {
    const selected = selectedFiles(view.state);
    return selected.has(refId) ? [...selected] : [refId];
  };

  const act = (action: FileAction, ids: string[] = [refId]) => {
    void runFileOperation(view, card, () => fileAction(ids, action)).then((ran) => ran && refresh());
  };

  const closeMenu = (focusCard = false) => {
    if (!menu) return;
    menu.remove();
    menu = null;
    document.removeEventListener('pointerdown', outside, true);
    if (focusCard) card.focus();
  };

  const outside = (event: Event) => {
    if (menu && !(event.target instanceof Node && menu.contains(event.target))) closeMenu();
  };

  const relink = async () => {
    if (!editor.isEditable || relinking || fileOperationRunning(view)) return;
    closeMenu();
    const asked = refId;
    const pageId = view.dom.dataset.pageId;
    const at = typeof getPos === 'function' ? getPos() : undefined;
    if (at === undefined) return;
    const blockId: unknown = view.state.doc.nodeAt(at)?.attrs.blockId;
    relinking = true;
    try {
      await runFileOperation(view, card, async () => {
        try {
          const nodes = await chooseFiles(true);
          if (nodes === null) return '';
          const current = view.state.doc.nodeAt(at);
          const same = current?.type.name === 'file' && current.attrs.blockId === blockId && current.attrs.refId === asked;
          if (!card.isConnected || view.dom.dataset.pageId !== pageId || !current || !same) return '';
          const chosen = nodes[0]?.attrs?.refId;
          if (typeof chosen !== 'string') throw new Error(RELINK_NONE);
          if (refsOf(view.state.doc, { from: at, to: at + current.nodeSize }).has(chosen)) throw new Error(RELINK_DUPLICATE);
          view.dispatch(closeHistory(view.state.tr).setNodeAttribute(at, 'refId', chosen));
          view.dispatch(closeHistory(view.state.tr));
          return '';
        } catch (error) {
          return RELINK_FAILED + errorText(error).replace(/^Error: /, '');
        }
      });
    } finally {
      relinking = false;
    }
  };

  const choose = (action: (typeof MENU_ITEMS)[number]['action']) => {
    closeMenu();
    if (action === 'relink') void relink();
    else if (action === 'remove') removeFiles(view, new Set(targets()));
    else act(action, action === 'copy' ? targets() : [refId]);
  };

  const openMenu = (x: number, y: number) => {
    closeMenu();
    const scroller = view.dom.closest('.editor-scroll') ?? view.dom;
    menu = document.createElement('div');
    menu.className = 'file-menu';
    menu.setAttribute('role', 'menu');
    for (const item of MENU_ITEMS) {
      if (item.editing && !editor.isEditable) continue;
      const button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('role', 'menuitem');
      button.textContent = item.label;
      button.addEventListener('click', () => choose(item.action));
      menu.append(button);
    }
    menu.addEventListener('keydown', (event) => {
      const buttons = [...menu!.querySelectorAll<HTMLButtonElement>('button')];
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        buttons[(at + (event.key === 'ArrowDown' ? 1 : -1) + buttons.length) % buttons.length]?.focus();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeMenu(true);
      }
    });
    scroller.append(menu);
    const area = scroller.getBoundingClientRect();
    const box = menu.getBoundingClientRect();
    menu.style.left = `${Math.max(area.left + 4, Math.min(x, area.right - box.width - 4))}px`;
    menu.style.top = `${Math.max(area.top + 4, Math.min(y, area.bottom - box.height - 4))}px`;
    document.addEventListener('pointerdown', outside, true);
    menu.querySelector<HTMLButtonElement>('button')?.focus();
    refresh();
  };

  const belowLeft = (element: Element) => {
    const box = element.getBoundingClientRect();
    openMenu(box.left, box.bottom);
  };

  more.addEventListener('mousedown', (event) => event.preventDefault());
  more.addEventListener('click', (event) => {
    event.preventDefault();
    belowLeft(more);
  });
  card.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    openMenu(event.clientX, event.clientY);
  });
  card.addEventListener('focus', refresh);
  card.addEventListener('dblclick', () => act('open'));
  card.addEventListener('keydown', (event) => {
    if (event.target !== card) return;
    const key = event.key;
    let used = true;
    if (key === 'ContextMenu' || (key === 'F10' && event.shiftKey)) belowLeft(card);
    else if (key === 'Enter') act('open');
    else if ((event.ctrlKey || event.metaKey) && key.toLowerCase() === 'c') act('copy', targets());
    else if ((key === 'Delete' || key === 'Backspace') && editor.isEditable) removeFiles(view, new Set(targets()));
    else if (key === 'Escape') {
      if (menu) closeMenu(true);
      else if (selectedFiles(view.state).size > 0) clearFileSelection(view);
      else view.focus();
    } else used = false;
    if (used) {
      event.preventDefault();
      event.stopPropagation();
    }
  });
  card.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.target instanceof Element && event.target.closest('button, input'))) return;
    event.preventDefault();
    card.focus();
    const selected = selectedFiles(view.state);
    if (event.ctrlKey || event.metaKey) {
      const next = new Set(selected);
      if (next.has(refId)) next.delete(refId);
      else next.add(refId);
      setFileSelection(view, [...next]);
    } else if (!selected.has(refId)) setFileSelection(view, [refId]);
    press = { x: event.clientX, y: event.clientY, dragged: false };
  });
  const moved = (event: MouseEvent) => {
    if (!press || press.dragged || (event.buttons & 1) === 0) return;
    if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_DISTANCE) return;
    press.dragged = true;
    act('drag', targets());
  };
  const released = () => (press = null);
  document.addEventListener('mousemove', moved);
  document.addEventListener('mouseup', released);
  cleanups.push(() => {
    document.removeEventListener('mousemove', moved);
    document.removeEventListener('mouseup', released);
  });

  show();
  refresh();

  return {
    dom: card,
    update: (updated) => {
      if (updated.type !== node.type) return false;
      const next = String(updated.attrs.refId ?? '');
      if (next !== refId) {
        refId = next;
        info = knownFile(refId);
        show();
        refresh();
      }
      return true;
    },
    // Only key presses the card left alone reach the editor.
    stopEvent: (event) => !(event.type === 'keydown' && !event.defaultPrevented),
    ignoreMutation: () => true,
    destroy: () => {
      closeMenu();
      cleanups.splice(0).forEach((run) => run());
    },
  };
};
