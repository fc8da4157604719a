// The page URL's query, read once, which view a window shows, and the loaders of the views and of
// the settings sections. Each view and section is its own chunk, loaded only where it is shown.
import type { Component } from 'svelte';
import { currentLabel } from './framework';

export interface PageQuery {
  /** The window label; "main" when the URL names none. */
  window: string;
  section: string | null;
  poc: string | null;
  /** The image preview page is asked for (any value of `preview`). */
  preview: boolean;
  load: string | null;
}

/** Reads a query string; the window label comes from the framework, which reads it once. */
export function readQuery(search: string, label: string): PageQuery {
  const params = new URLSearchParams(search);
  return {
    window: label,
    section: params.get('section'),
    poc: params.get('poc'),
    preview: params.has('preview'),
    load: params.get('load'),
  };
}

let query: PageQuery | undefined;

/** The page's own query, read when first asked for. */
export function pageQuery(): PageQuery {
  query ??= readQuery(location.search, currentLabel());
  return query;
}

// Prototype numbers of the island main window; the product carries "09".
const ISLAND_POCS = new Set(['01', '02', '03', '04', '05', '06', '09']);

export function islandMode(query: PageQuery): boolean {
  return query.poc !== null && ISLAND_POCS.has(query.poc);
}

export type ViewName = 'clipboard' | 'search' | 'settings' | 'preview' | 'island' | 'lab';

/** The view of a window: the first rule that matches. */
export function chooseView(query: PageQuery): ViewName {
  if (query.window === 'clipboard') return 'clipboard';
  if (query.window === 'search') return 'search';
  if (query.window === 'settings') return 'settings';
  if (query.preview) return 'preview';
  if (islandMode(query)) return 'island';
  return 'lab';
}

/** Classes the root element gets before the view is loaded. */
export const viewClasses: Partial<Record<ViewName, string>> = {
  clipboard: 'clipboard-window',
  search: 'search-window',
};

type ComponentModule = { default: Component };

/** A loader that loads its module once; a failed load may be tried again. */
export function lazyModule<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | undefined;
  return () => {
    loading ??= load().catch((error: unknown) => {
      loading = undefined;
      throw error;
    });
    return loading;
  };
}

export const viewLoaders: Record<ViewName, () => Promise<ComponentModule>> = {
  clipboard: lazyModule(() => import('./views/Clipboard.svelte')),
  search: lazyModule(() => import('./views/Search.svelte')),
  settings: lazyModule(() => import('./views/Settings.svelte')),
  preview: lazyModule(() => import('./views/Preview.svelte')),
  island: lazyModule(() => import('./island/Island.svelte')),
  lab: lazyModule(() => import('./views/App.svelte')),
};

/** The modules of the settings sections that are loaded on demand. */
export const sectionLoaders: Record<string, () => Promise<ComponentModule>> = {
  appearance: lazyModule(() => import('./settings/Appearance.svelte')),
  updates: lazyModule(() => import('./settings/Updates.svelte')),
  licenses: lazyModule(() => import('./settings/Licenses.svelte')),
  tools: lazyModule(() => import('./settings/Tools.svelte')),
  // The reader takes a document; the settings page passes it the page it read.
  reader: lazyModule(() => import('./editor/ReadOnly.svelte') as Promise<unknown> as Promise<ComponentModule>),
};

/** The section module the settings window needs first, by the section it opens on. */
export function preloadedModule(section: string | null): string | null {
  if (section === null || section === 'appearance') return 'appearance';
  if (section === 'about') return 'updates';
  if (section === 'licenses') return 'licenses';
  return null;
}

/** Starts loading the module of the section the settings window opens on; a failure is ignored. */
export function preloadSection(section: string | null): void {
  const name = preloadedModule(section);
  const loader = name === null ? undefined : sectionLoaders[name];
  loader?.().catch(() => {});
}
