// Root module of every window's page: reads the query, marks the document with the window and
// its appearance, answers update preparation for every page but the island page, and mounts the
// window's view into #app. It also offers the page-side services that several views share.
import './index.css';
import { mount, unmount } from 'svelte';
import { errorText, installDragRegions } from './framework';
import { followAppearance } from './appearance';
import { answerUpdatePrepare } from './updates';
import { chooseView, islandMode, pageQuery, preloadSection, viewClasses, viewLoaders, type ViewName } from './router';

export { invoke, listen, once, emit, emitTo } from './framework';
export {
  defaultAppearance,
  fitIconSize,
  readAppearance,
  saveAppearance,
  readIconAsset,
  subscribeAppearance,
} from './appearance';
export {
  readUpdateStatus,
  checkUpdate,
  setAutomaticUpdates,
  downloadUpdate,
  installUpdate,
  sendSaveReceipt,
  subscribeUpdateState,
} from './updates';
export { sectionLoaders, preloadSection, lazyModule } from './router';

/** Shown in place of a view whose module could not be loaded. */
export const VIEW_LOAD_FAILED = '页面无法加载：';

function showView(view: ViewName, target: HTMLElement): void {
  viewLoaders[view]()
    .then((module) => {
      const shown = mount(module.default, { target });
      // The settings page ends its subscriptions with the page rather than with the process.
      if (view === 'settings') addEventListener('pagehide', () => void unmount(shown), { once: true });
    })
    .catch((error: unknown) => {
      console.error(`The ${view} view could not be loaded:`, error);
      const line = document.createElement('p');
      line.className = 'view-error';
      line.setAttribute('role', 'alert');
      line.textContent = VIEW_LOAD_FAILED + errorText(error);
      target.replaceChildren(line);
    });
}

function start(): void {
  const query = pageQuery();
  const root = document.documentElement;
  root.dataset.window = query.window;
  installDragRegions(document);
  if (query.window === 'settings') {
    root.dataset.theme = 'light';
  } else {
    const stop = followAppearance(root);
    addEventListener('pagehide', stop, { once: true });
  }
  const island = islandMode(query);
  if (island) root.classList.add('island-mode');
  const target = document.getElementById('app');
  // The settings window waits for its appearance saves before an update installs.
  const preferences =
    query.window === 'settings' ? () => import('./settings/preferences.svelte').then((module) => module.preferences()) : undefined;
  if (!island) answerUpdatePrepare({ app: target, preferences }).catch((error: unknown) => console.error('Update preparation is not answered:', error));
  const view = chooseView(query);
  const className = viewClasses[view];
  if (className) root.classList.add(className);
  if (view === 'settings') preloadSection(query.section);
  if (target) showView(view, target);
}

start();
