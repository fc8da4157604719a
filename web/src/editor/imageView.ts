// The picture of an image node with an asset id: the library's resizable image view shows a
// display copy of the stored asset (as a blob address of the page) instead of a source.
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView } from '@tiptap/pm/view';
import { trackedInvoke } from '../framework';

export const PICTURE_UNREADABLE = '图片无法读取，请检查本地数据后重新打开页面';

const BUCKETS = [1024, 2048, 4096];
const DIGEST = /^[0-9a-f]{64}$/;

function bucketFor(node: PMNode): number {
  const drawn = typeof node.attrs.width === 'number' && node.attrs.width > 0 ? node.attrs.width : 1024;
  const wanted = Math.ceil(drawn * (globalThis.devicePixelRatio || 1));
  return BUCKETS.find((b) => b >= wanted) ?? 4096;
}

/** Makes a library image view show the stored picture of its node's asset id. */
export function showAssetPicture(view: NodeView, node: PMNode): NodeView {
  const dom = view.dom;
  const img = dom instanceof HTMLImageElement ? dom : (dom as Element).querySelector('img');
  if (!img || !(dom instanceof HTMLElement)) return view;
  let asset: string | null = null;
  let address: string | null = null;
  let serial = 0;

  const release = () => {
    serial += 1;
    if (address) URL.revokeObjectURL(address);
    address = null;
  };
  const show = (current: PMNode) => {
    const id: unknown = current.attrs.assetId;
    const next = typeof id === 'string' && DIGEST.test(id) ? id : null;
    if (next === asset) {
      // The library drops a source the node does not name; ours stays.
      if (address && img.getAttribute('src') !== address) img.src = address;
      return;
    }
    release();
    asset = next;
    if (!asset) return;
    dom.style.visibility = '';
    dom.style.pointerEvents = '';
    const mine = serial;
    img.dataset.loading = 'true';
    trackedInvoke<ArrayBuffer>('storage_thumbnail', { id: asset, pixelWidth: bucketFor(current) }).then(
      (bytes) => {
        if (mine !== serial) return;
        address = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
        img.src = address;
        delete img.dataset.error;
        delete img.dataset.loading;
      },
      () => {
        if (mine !== serial) return;
        img.dataset.error = 'true';
        img.alt = PICTURE_UNREADABLE;
        delete img.dataset.loading;
      },
    );
  };

  show(node);
  const update = view.update?.bind(view);
  const destroy = view.destroy?.bind(view);
  view.update = (updated, decorations, inner) => {
    const kept = update ? update(updated, decorations, inner) : false;
    if (kept) show(updated);
    return kept;
  };
  view.destroy = () => {
    release();
    destroy?.();
  };
  return view;
}
