// The entrance animation of views and panels: a short fade and rise, replayed when its key changes.

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';
const DURATION_MS = 190;
const REDUCED_DURATION_MS = 60;
const EASING = 'cubic-bezier(.22,1,.36,1)';
const START_OPACITY = 0.72;

export interface Entrance<K> {
  update(key: K): void;
  destroy(): void;
}

/**
 * An element action that plays the entrance on creation and whenever `update` brings a new key.
 * A replay starts from where the running entrance is; with the document's animations off nothing
 * is animated, and under reduced motion the entrance is a short fade without movement.
 */
export function playEntrance<K>(element: HTMLElement, key: K, startTransform = 'translateY(5px)'): Entrance<K> {
  const reduced = matchMedia(REDUCED_MOTION);
  let running: Animation | null = null;
  let last = key;

  const cancel = () => {
    running?.cancel();
    running = null;
  };

  const play = () => {
    let from: Keyframe;
    if (running) {
      const style = getComputedStyle(element);
      from = { opacity: style.opacity, transform: style.transform || 'none' };
    } else {
      from = { opacity: START_OPACITY, transform: reduced.matches ? 'none' : startTransform };
    }
    cancel();
    if (document.documentElement.dataset.animations === 'false') return;
    const animation = element.animate([from, { opacity: 1, transform: 'none' }], {
      duration: reduced.matches ? REDUCED_DURATION_MS : DURATION_MS,
      easing: EASING,
    });
    running = animation;
    // A replaced entrance is cancelled, which rejects its finished promise; nothing waits on it.
    animation.finished.catch(() => {});
    animation.addEventListener('finish', () => {
      if (running === animation) running = null;
    });
  };

  const onPreference = () => {
    if (reduced.matches) cancel();
  };
  reduced.addEventListener('change', onPreference);
  play();

  return {
    update(next: K) {
      if (Object.is(next, last)) return;
      last = next;
      play();
    },
    destroy() {
      cancel();
      reduced.removeEventListener('change', onPreference);
    },
  };
}
