import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytes, json, rejection, type Call } from '../framework/fake-bridge';
import { bridge } from '../test-support';

let shown: Record<string, unknown> | undefined;
let svelte: typeof import('svelte');

const picture = (id: number) => ({ id, text: '', kind: 'image', files: [], available: true, dimensions: [8, 8], copiedAt: 1, usedAt: null, order: id });

afterEach(() => {
  if (shown) void svelte.unmount(shown);
  shown = undefined;
  vi.restoreAllMocks();
});

describe('the clipboard page', () => {
  it('reads thumbnails only for rows near the view, shows a placeholder on failure and releases them with the page', async () => {
    vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
    let made = 0;
    const created = vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:thumb-${made++}`);
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const native = bridge('/index.html?window=clipboard&section=appearance');
    native.answers.clipboard_ready = () => json({ session: 1, advance: 0 });
    native.answers.clipboard_show = () => json(null);
    native.answers.clipboard_material = () => json('black');
    native.answers.clipboard_list = () => json({ entries: Array.from({ length: 20 }, (_, i) => picture(20 - i)), limit: 500, count: 20 });
    native.answers.clipboard_image = (call: Call) =>
      (call.body as { id: number }).id === 19 ? rejection('此记录没有图片') : bytes(new Uint8Array([1, 2, 3]));
    vi.resetModules();
    svelte = await import('svelte');
    const Clipboard = (await import('./Clipboard.svelte')).default;
    document.body.innerHTML = '<div id="app"></div>';
    shown = svelte.mount(Clipboard, { target: document.getElementById('app') as HTMLElement });
    // The list has no height here: the rows within 80 px of its top are the near ones.
    await vi.waitFor(() => expect(document.querySelectorAll('img[alt="截图缩略图"]')).toHaveLength(2), { timeout: 4000 });
    const asked = native.calls.filter((call) => call.command === 'clipboard_image').map((call) => call.body);
    expect(asked).toEqual([20, 19, 18].map((id) => ({ session: 1, id, full: false })));
    const failed = document.querySelector('[data-id="19"] [role="img"]');
    expect([failed?.getAttribute('aria-label'), failed?.getAttribute('title')]).toEqual(['缩略图不可用', '缩略图不可用']);
    expect(document.querySelector('[data-id="17"] [role="img"]')?.getAttribute('aria-label')).toBe('截图');
    void svelte.unmount(shown);
    shown = undefined;
    expect(created).toHaveBeenCalledTimes(2);
    expect(revoked.mock.calls.map(([url]) => url).sort()).toEqual(['blob:thumb-0', 'blob:thumb-1']);
  });
});
