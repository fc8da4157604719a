// Root module of every window's page: reads the query, marks the document with the window
// label, enables drag regions and mounts the window's view into #app.
import './index.css';
import { mount } from 'svelte';
import { currentLabel, installDragRegions } from './framework';
import { viewLoaders, viewOf } from './router';

export { invoke, listen, once, emit, emitTo } from './framework';

const label = currentLabel();
document.documentElement.dataset.window = label;
installDragRegions(document);

const target = document.getElementById('app');
if (target) {
  viewLoaders[viewOf(label)]()
    .then((view) => {
      mount(view.default, { target });
    })
    // A view that cannot be loaded leaves the page empty.
    .catch(() => {});
}
