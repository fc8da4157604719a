import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, type Call } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';

let native: Bridge;
let shown: Record<string, unknown> | undefined;
let svelte: typeof import('svelte');
const flushSync = () => svelte.flushSync();

const page = (pageId: string) => ({ pageId, schemaVersion: 1, revision: 2, title: `标题 ${pageId}`, document: { type: 'doc', content: [] } });
const heading = () => document.querySelector('#settings-content h1')?.textContent;
const key = (key: string, target: EventTarget = window) => {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
};

async function open(query: string): Promise<void> {
  native = bridge(`/index.html?window=settings${query}`);
  native.answers.settings_info = () => json({});
  native.answers.session_info = () => json({ dataRoot: '/data' });
  native.answers.close_window = () => json(null);
  native.answers.organization_list = (call: Call) => {
    const { state } = call.body as { state: string };
    return json({ items: [{ pageId: `${state}-1`, title: '一页', summary: '', revision: 2, date: null, from: 'daily', thumbnail: null }], more: false });
  };
  native.answers.organization_page = (call: Call) => json(page((call.body as { id: string }).id));
  vi.resetModules();
  // The component and the runtime that mounts it come from the same fresh module graph.
  svelte = await import('svelte');
  const Settings = (await import('./Settings.svelte')).default;
  document.body.innerHTML = '<div id="app"></div>';
  shown = svelte.mount(Settings, { target: document.getElementById('app') as HTMLElement });
  flushSync();
}

beforeEach(() => {
  vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
});
afterEach(() => {
  if (shown) void svelte.unmount(shown);
  shown = undefined;
});

// Mounting the frame on a fresh module graph takes seconds on a busy machine.
describe('the settings frame', { timeout: 20000 }, () => {
  it('opens a deep-linked deleted page and steps back with Esc until the window closes', async () => {
    await open('&section=deleted&page=gone-1');
    await vi.waitFor(() => expect(document.querySelector('[aria-label="页面只读预览"] .read-title')?.textContent).toBe('标题 gone-1'));
    expect(heading()).toBe('最近删除');
    // Opened by a link, the page has no list details: it goes back to the daily pages.
    expect(document.querySelector('[aria-label="页面只读预览"] .primary-button')?.textContent).toContain('恢复到日常便笺');
    key('Escape');
    expect(document.querySelector('[data-page="deleted-1"]')).not.toBeNull();
    key('Escape');
    expect(heading()).toBe('隐私与数据');
    expect(native.calls.some((call) => call.command === 'close_window')).toBe(false);
    key('Escape');
    await vi.waitFor(() => expect(native.calls.some((call) => call.command === 'close_window')).toBe(true));
  });

  it('opens appearance for a section it does not start on', async () => {
    await open('&section=position');
    expect(heading()).toBe('外观');
  });

  it('lists search results, wraps the selection upwards and clears on Esc', async () => {
    await open('');
    const input = document.querySelector<HTMLInputElement>('input[aria-label="搜索设置"]') as HTMLInputElement;
    input.value = '快捷 键';
    input.dispatchEvent(new InputEvent('input', { bubbles: true }));
    flushSync();
    const options = [...document.querySelectorAll('#settings-results [role="option"]')].map((option) => option.id);
    expect(options.length).toBeGreaterThan(3);
    key('ArrowUp', input);
    expect(input.getAttribute('aria-activedescendant')).toBe(options.at(-1));
    key('Escape', input);
    expect(input.value).toBe('');
    expect(document.querySelector('nav[aria-label="设置"]')).not.toBeNull();
  });

  it('follows settings-navigate to an archived page from the licences', async () => {
    await open('&section=licenses');
    expect(heading()).toBe('开源许可');
    await vi.waitFor(() => expect(native.socket().listenerIds('settings-navigate')).toHaveLength(1));
    native.socket().emit('settings-navigate', { section: 'archived', pageId: 'kept-1' });
    await vi.waitFor(() => expect(document.querySelector('[aria-label="页面只读预览"] .read-title')?.textContent).toBe('标题 kept-1'));
    expect(heading()).toBe('已归档');
    expect(native.calls.filter((call) => call.command === 'settings_info')).toHaveLength(2);
  });
});
