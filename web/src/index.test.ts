import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { json } from './framework/fake-bridge';
import { bridge, fakeColorScheme, type Bridge } from './test-support';
import { defaultAppearance } from './appearance';

let page: Bridge;
const root = document.documentElement;

beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = '<div id="app"></div>';
  root.className = '';
  root.removeAttribute('style');
  for (const key of Object.keys(root.dataset)) delete root.dataset[key];
  fakeColorScheme(false);
});

afterEach(() => {
  dispatchEvent(new Event('pagehide'));
  vi.doUnmock('./views/Search.svelte');
});

// Loads the page and waits for its view (or its error), so that no view of one page is still
// loading when the next test resets the modules.
async function open(query: string, answers: Bridge['answers'] = {}): Promise<void> {
  page = bridge(`/index.html${query}`);
  Object.assign(page.answers, answers);
  await import('./index');
  // A view's first load transforms its modules, which takes seconds on a busy machine.
  await vi.waitFor(() => expect(document.querySelector('#app')?.children.length).toBeGreaterThan(0), { timeout: 15_000 });
}

const shownView = () => document.querySelector('#app [data-view]')?.getAttribute('data-view');

describe('the root module', () => {
  // The first case also pays for transforming the editor's modules, which the main view loads.
  it.each([
    ['?window=main&poc=09&section=appearance', 'main', 'main', ['island-mode']],
    ['?window=settings&section=about', 'settings', 'settings', []],
    ['?window=search', 'search', 'search', ['search-window']],
    ['?window=clipboard', 'clipboard', 'clipboard', ['clipboard-window']],
    ['?window=preview&preview=1&section=appearance', 'preview', 'preview', []],
    ['', 'main', 'lab', []],
    ['?window=lab', 'lab', 'lab', []],
  ])('%s marks the document as window %s and mounts the %s view', { timeout: 20_000 }, async (query, label, view, classes) => {
    await open(query);
    expect(root.dataset.window).toBe(label);
    expect([...root.classList]).toEqual(classes);
    await vi.waitFor(() => expect(shownView()).toBe(view));
  });

  it.each([
    ['liquid', 'dark', 'light'],
    ['glass', 'light', 'dark'],
    ['black', 'light', 'light'],
    ['black', 'dark', 'dark'],
  ])('follows material %s with theme %s as data-theme %s in every window but settings', async (material, theme, expected) => {
    const stored = { ...defaultAppearance, revision: 3, material, theme, fontSize: 18 };
    for (const query of ['?window=search', '?window=settings']) {
      vi.resetModules();
      document.body.innerHTML = '<div id="app"></div>';
      await open(query, { appearance_get: () => json(stored) });
      if (query === '?window=settings') {
        // The appearance page reads the record, but the window keeps its light scheme.
        await vi.waitFor(() => expect(page.calls.some((c) => c.command === 'appearance_get')).toBe(true));
        await new Promise((resolve) => setTimeout(resolve, 0));
        expect(root.dataset.theme).toBe('light');
        dispatchEvent(new Event('pagehide'));
        // Leaving the page ends the settings view's subscriptions.
        await vi.waitFor(() => expect(page.socket().listenerIds('appearance-changed')).toHaveLength(0));
      } else {
        await vi.waitFor(() => expect(root.dataset.theme).toBe(expected));
        expect(root.style.getPropertyValue('--note-title-size')).toBe('21px');
      }
      dispatchEvent(new Event('pagehide'));
    }
  });

  it('answers update preparation in every window but the island', async () => {
    await open('?window=clipboard');
    await vi.waitFor(() => expect(page.socket().listenerIds('update-prepare')).toHaveLength(1));
    vi.resetModules();
    document.body.innerHTML = '<div id="app"></div>';
    await open('?window=main&poc=09');
    // The island page answers it itself: its own listener is the only one.
    await vi.waitFor(() => expect(page.socket().listenerIds('island-error')).toHaveLength(1));
    expect(page.socket().listenerIds('update-prepare')).toHaveLength(1);
  });

  it('shows and logs a view that cannot be loaded', async () => {
    vi.doMock('./views/Search.svelte', () => {
      throw new Error('chunk missing');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open('?window=search');
    await vi.waitFor(() => expect(document.querySelector('#app [role="alert"]')).not.toBeNull());
    expect(document.querySelector('#app [role="alert"]')?.textContent).toMatch(/^页面无法加载：\S/);
    expect(logged).toHaveBeenCalledWith('The search view could not be loaded:', expect.any(Error));
  });
});
