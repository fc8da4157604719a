// The picture of an image node with an asset id: the library's resizable image view shows a
// display copy of the stored asset (as a blob address of the page) instead of a source. The
// copy's bucket follows the drawn width in device pixels, only ever growing while the picture
// is shown; a picture far out of view is given up and loaded again when it comes back. With an
// asset id the picture is also the button that opens the image preview.
import type { Node as PMNode } from '@tiptap/pm/model';
import type { EditorView, NodeView } from '@tiptap/pm/view';
import { trackedInvoke } from '../framework';
import { bucketToLoad, thumbnailBucket } from './files';
import { runFileOperation } from './fileCard';

export const PICTURE_UNREADABLE = '图片无法读取，请检查本地数据后重新打开页面';
export const PREVIEW_FAILED = '无法打开图片预览，请重试';
export const PREVIEW_TITLE = '打开图片预览';

const DIGEST = /^[0-9a-f]{64}$/;
const VISIBLE_MARGIN = '160px';
const RELOAD_MS = 120;
const CLICK_SLOP = 4;

// One counter for the page: every preview attempt and every page switch moves it on.
let previewSerial = 0;
export function notePageSwitch(): void {
  previewSerial += 1;
}

function assetOf(node: PMNode): string | null {
  const id: unknown = node.attrs.assetId;
  return typeof id === 'string' && DIGEST.test(id) ? id : null;
}

/** Makes a library image view show the stored picture of its node's asset id. */
export function showAssetPicture(view: NodeView, node: PMNode, editorView?: EditorView): NodeView {
  const dom = view.dom;
  const img = dom instanceof HTMLImageElement ? dom : (dom as Element).querySelector('img');
  if (!img || !(dom instanceof HTMLElement)) return view;
  let asset: string | null = null;
  let address: string | null = null;
  let shown: number | null = null;
  let loading: number | null = null;
  let serial = 0;
  let visible = typeof IntersectionObserver !== 'function';
  let destroyed = false;
  let wait: ReturnType<typeof setTimeout> | undefined;

  const release = () => {
    serial += 1;
    shown = null;
    loading = null;
    clearTimeout(wait);
    if (address) URL.revokeObjectURL(address);
    address = null;
    img.removeAttribute('src');
  };

  const load = () => {
    if (!asset || !visible || destroyed) return;
    const drawn = img.getBoundingClientRect().width || (typeof img.width === 'number' ? img.width : 0);
    const bucket = bucketToLoad(thumbnailBucket(drawn, globalThis.devicePixelRatio || 1), shown, loading);
    if (bucket === null) return;
    const mine = ++serial;
    loading = bucket;
    img.dataset.loading = 'true';
    trackedInvoke<ArrayBuffer>('storage_thumbnail', { id: asset, pixelWidth: bucket }).then(
      (bytes) => {
        if (mine !== serial || destroyed || !visible) return;
        const previous = address;
        address = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
        img.src = address;
        if (previous) URL.revokeObjectURL(previous);
        shown = bucket;
        delete img.dataset.error;
      },
      () => {
        if (mine !== serial || destroyed) return;
        img.dataset.error = 'true';
        img.alt = PICTURE_UNREADABLE;
      },
    ).finally(() => {
      if (mine !== serial) return;
      loading = null;
      delete img.dataset.loading;
    });
  };

  const scheduleLoad = () => {
    if (!visible || destroyed) return;
    clearTimeout(wait);
    wait = setTimeout(load, RELOAD_MS);
  };

  const show = (current: PMNode) => {
    const next = assetOf(current);
    if (next === asset) {
      // The library drops a source the node does not name; ours stays.
      if (address && img.getAttribute('src') !== address) img.src = address;
      return;
    }
    release();
    asset = next;
    if (!asset) {
      img.removeAttribute('tabindex');
      img.removeAttribute('role');
      img.removeAttribute('title');
      return;
    }
    dom.style.visibility = '';
    dom.style.pointerEvents = '';
    img.tabIndex = 0;
    img.setAttribute('role', 'button');
    img.title = PREVIEW_TITLE;
    load();
  };

  const preview = () => {
    if (!asset || destroyed) return;
    const attempt = ++previewSerial;
    const id = asset;
    dom.dispatchEvent(new CustomEvent('image-preview-message', { detail: '', bubbles: true }));
    trackedInvoke('preview_open', { id }).catch(() => {
      if (asset === id && attempt === previewSerial && !destroyed) {
        dom.dispatchEvent(new CustomEvent('image-preview-message', { detail: PREVIEW_FAILED, bubbles: true }));
      }
    });
  };

  let press: { x: number; y: number; primary: boolean } | null = null;
  let dragged = false;
  const onPointerDown = (event: PointerEvent) => {
    press = { x: event.clientX, y: event.clientY, primary: event.button === 0 && event.target === img };
    dragged = false;
  };
  const onDragStart = (event: DragEvent) => {
    if (!press?.primary || !asset) return;
    event.preventDefault();
    dragged = true;
    const id = asset;
    const drag = async () => {
      const answer = await trackedInvoke<unknown>('image_drag', { id });
      return typeof answer === 'string' ? answer : '';
    };
    // The system drag of the image file is a file operation of the editor.
    if (editorView) void runFileOperation(editorView, dom, drag);
    else void drag().catch(() => {});
  };
  const onClick = (event: MouseEvent) => {
    if (!press || dragged) return;
    if (Math.hypot(event.clientX - press.x, event.clientY - press.y) >= CLICK_SLOP) return;
    preview();
  };
  const onKey = (event: KeyboardEvent) => {
    if ((event.key !== 'Enter' && event.key !== ' ') || !asset || event.isComposing) return;
    event.preventDefault();
    event.stopPropagation();
    preview();
  };
  img.addEventListener('pointerdown', onPointerDown);
  img.addEventListener('dragstart', onDragStart);
  img.addEventListener('click', onClick);
  img.addEventListener('keydown', onKey);

  const root = dom.closest('.editor-scroll');
  const visibility =
    typeof IntersectionObserver === 'function'
      ? new IntersectionObserver(
          (entries) => {
            const now = entries.some((entry) => entry.isIntersecting);
            if (now === visible) return;
            visible = now;
            if (visible) load();
            else release();
          },
          { root, rootMargin: VISIBLE_MARGIN },
        )
      : null;
  const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(scheduleLoad) : null;
  visibility?.observe(dom);
  sizes?.observe(img);
  globalThis.addEventListener('resize', scheduleLoad);

  show(node);
  const update = view.update?.bind(view);
  const destroy = view.destroy?.bind(view);
  view.update = (updated, decorations, inner) => {
    const kept = update ? update(updated, decorations, inner) : false;
    if (kept) show(updated);
    return kept;
  };
  view.destroy = () => {
    destroyed = true;
    visibility?.disconnect();
    sizes?.disconnect();
    globalThis.removeEventListener('resize', scheduleLoad);
    img.removeEventListener('pointerdown', onPointerDown);
    img.removeEventListener('dragstart', onDragStart);
    img.removeEventListener('click', onClick);
    img.removeEventListener('keydown', onKey);
    release();
    destroy?.();
  };
  return view;
}
