import { beforeEach, describe, expect, it, vi } from 'vitest';
import { viewOf } from './router';

describe('root module', () => {
  beforeEach(() => {
    vi.resetModules();
    document.body.innerHTML = '<div id="app"></div>';
    delete document.documentElement.dataset.window;
  });

  it.each([
    ['?window=settings&section=about', 'settings', 'settings'],
    ['?window=clipboard', 'clipboard', 'clipboard'],
    ['?window=preview&preview=1', 'preview', 'preview'],
    ['?window=search', 'search', 'search'],
    ['?poc=09&section=appearance', 'main', 'main'],
    ['?window=lab', 'lab', 'main'],
  ])('%s marks the document as window %s and mounts the %s view', async (query, label, view) => {
    history.replaceState(null, '', `/index.html${query}`);
    await import('./index');
    expect(document.documentElement.dataset.window).toBe(label);
    await vi.waitFor(() => expect(document.querySelector('#app [data-view]')?.getAttribute('data-view')).toBe(view));
  });

  it('shows the main view for labels without a view of their own', () => {
    expect(viewOf('toString')).toBe('main');
  });
});
