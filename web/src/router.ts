// Which view a window shows, chosen from the page URL's query, and the loaders of the views.
import type { Component } from 'svelte';

export type ViewName = 'main' | 'settings' | 'search' | 'clipboard' | 'preview';

type ViewModule = { default: Component };

// Each view is its own chunk, loaded only by the window that shows it.
export const viewLoaders: Record<ViewName, () => Promise<ViewModule>> = {
  main: () => import('./views/Main.svelte'),
  settings: () => import('./views/Settings.svelte'),
  search: () => import('./views/Search.svelte'),
  clipboard: () => import('./views/Clipboard.svelte'),
  preview: () => import('./views/Preview.svelte'),
};

/** The view of a window label; labels without a view of their own show the main view. */
export function viewOf(label: string): ViewName {
  return Object.hasOwn(viewLoaders, label) ? (label as ViewName) : 'main';
}
