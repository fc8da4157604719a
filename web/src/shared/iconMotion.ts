// When an icon on a page may move: while its element is on screen, the document is visible and
// reduced motion is off. Pages without an observer (tests) count every element as on screen.

export interface MotionState {
  onScreen: boolean;
  visible: boolean;
  reduced: boolean;
}

export const mayMove = (state: MotionState): boolean => state.onScreen && state.visible && !state.reduced;

/** Calls back with the element's state now and on every change; answers the function that stops it. */
export function watchMotion(element: Element, change: (state: MotionState) => void): () => void {
  const reducedQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  const state: MotionState = {
    onScreen: typeof IntersectionObserver !== 'function',
    visible: document.visibilityState !== 'hidden',
    reduced: reducedQuery?.matches === true,
  };
  let stopped = false;
  const report = () => {
    if (!stopped) change({ ...state });
  };
  const onVisibility = () => {
    state.visible = document.visibilityState !== 'hidden';
    report();
  };
  const onReduced = () => {
    state.reduced = reducedQuery?.matches === true;
    report();
  };
  let observer: IntersectionObserver | null = null;
  if (typeof IntersectionObserver === 'function') {
    observer = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (!last) return;
      state.onScreen = last.isIntersecting;
      report();
    });
    observer.observe(element);
  }
  document.addEventListener('visibilitychange', onVisibility);
  reducedQuery?.addEventListener?.('change', onReduced);
  report();
  return () => {
    stopped = true;
    observer?.disconnect();
    document.removeEventListener('visibilitychange', onVisibility);
    reducedQuery?.removeEventListener?.('change', onReduced);
  };
}

/** Plays an endless animation on an element; answers the function that ends it. */
export function loop(element: Element, keyframes: Keyframe[], options: KeyframeAnimationOptions): () => void {
  if (typeof element.animate !== 'function') return () => {};
  const animation = element.animate(keyframes, { iterations: Infinity, ...options });
  // Cancelling rejects the finished promise; nothing waits on it.
  animation.finished?.catch(() => {});
  return () => animation.cancel();
}
