// The image preview page: it loads the open image by its token, lays the card out on the
// desktop, keeps the native window over the card (and its shadow margin), zooms, pans, moves
// and resizes the card, and paints the material the native side renders behind the caption.
// Every answer of an older image, zoom or region request is dropped by its generation.
import { errorText, getCurrent, listen, trackedInvoke, invoke, type UnlistenFn } from '../framework';
import {
  DEFAULT_PREPARATION,
  MARGIN,
  MATERIAL_UNAVAILABLE,
  MIN_HEIGHT,
  MIN_WIDTH,
  clampPan,
  clampScale,
  cardSize,
  centredIn,
  decodeMaterial,
  fitScale,
  frameForScale,
  grow,
  keepReachable,
  nearestDisplay,
  openingScale,
  physicalBounds,
  stepScale,
  union,
  viewport,
  wheelStep,
  type MaterialAnswer,
  type Preparation,
  type Rect,
  type Size,
} from './geometry';

export const LOADING_TEXT = '正在读取原图…';
const SETTLE_MS = 100;

interface PreviewImage {
  token: number;
  width: number;
  height: number;
}

type GestureKind = 'move' | 'resize' | 'pan';

interface Gesture {
  pointer: number;
  kind: GestureKind;
  startX: number;
  startY: number;
  startFrame: Rect;
  startPan: { x: number; y: number };
}

interface PendingPress {
  pointer: number;
  kind: GestureKind;
  x: number;
  y: number;
  startFrame: Rect;
  press: Promise<number | null>;
}

/** What the page asks of its view: painting the material picture. */
export interface PreviewView {
  paintMaterial(answer: Extract<MaterialAnswer, { kind: 'frame' }>): boolean;
}

export class PreviewPage {
  token = $state(0);
  image = $state<Size>({ width: 1, height: 1 });
  picture = $state<string | null>(null);
  loading = $state(true);
  error = $state('');
  frame = $state<Rect>([0, 0, MIN_WIDTH, MIN_HEIGHT]);
  host = $state<Rect>([0, 0, 0, 0]);
  prep = $state<Preparation>(DEFAULT_PREPARATION);
  scale = $state(1);
  pan = $state({ x: 0, y: 0 });
  fullScreen = $state(false);
  material = $state<'black' | 'glass' | 'liquid'>('black');
  materialWarning = $state('');
  gestureKind = $state<GestureKind | null>(null);

  target = 1;
  wheelTarget = 1;
  anchor = { x: 0.5, y: 0.5 };
  regionPending = false;
  lastRegion: Rect = [0, 0, 0, 0];
  view: PreviewView = { paintMaterial: () => false };

  private savedFrame: Rect | null = null;
  private wheelDirection = 0;
  private gesture: Gesture | null = null;
  private pending: PendingPress | null = null;
  private nativeDrag = false;
  private imageGeneration = 0;
  private regionGeneration = 0;
  private regions: Promise<void> = Promise.resolve();
  private animation = 0;
  private lastFrameAt = 0;
  private settleTimer: ReturnType<typeof setTimeout> | undefined;
  private materialBusy = false;
  private materialAgain = false;
  private unlisteners: UnlistenFn[] = [];
  private reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;

  /** The card's place in the page. */
  get cardLeft(): number {
    return this.frame[0] - (this.host[0] - this.prep.origin[0]) / this.prep.dpi;
  }
  get cardTop(): number {
    return this.frame[1] - (this.host[1] - this.prep.origin[1]) / this.prep.dpi;
  }
  get animating(): boolean {
    return this.animation !== 0;
  }

  async start(): Promise<void> {
    const keep = (unlisten: UnlistenFn) => this.unlisteners.push(unlisten);
    try {
      keep(await listen('preview-changed', () => void this.load()));
      keep(await listen('preview-material-dirty', () => void this.redrawMaterial()));
      keep(await getCurrent().onMoved(() => this.followMove()));
    } catch (error) {
      this.error = errorText(error);
    }
    await this.load();
  }

  stop(): void {
    this.stopAnimation();
    clearTimeout(this.settleTimer);
    for (const unlisten of this.unlisteners.splice(0)) void unlisten().catch(() => {});
    void invoke('preview_material_stop').catch(() => {});
    if (this.picture) URL.revokeObjectURL(this.picture);
  }

  async load(): Promise<void> {
    this.stopAnimation();
    this.gesture = null;
    this.pending = null;
    const generation = ++this.imageGeneration;
    this.loading = true;
    this.error = '';
    if (this.picture) URL.revokeObjectURL(this.picture);
    this.picture = null;
    try {
      const current = await trackedInvoke<PreviewImage>('preview_current');
      const prep = await trackedInvoke<Preparation>('preview_prepare');
      if (generation !== this.imageGeneration) return;
      this.token = current.token;
      this.image = { width: current.width, height: current.height };
      this.prep = prep;
      const first = prep.displays[0] ?? DEFAULT_PREPARATION.displays[0]!;
      this.scale = openingScale(this.image, first.work);
      this.target = this.scale;
      this.wheelTarget = this.scale;
      this.pan = { x: 0, y: 0 };
      if (this.fullScreen) {
        this.frame = [...first.bounds];
      } else {
        this.frame = centredIn(cardSize(this.image, this.scale, [0, 0, Infinity, Infinity]), first.work);
      }
      await this.applyRegion(this.restingRegion());
      const bytes = await trackedInvoke<ArrayBuffer>('preview_asset', { token: current.token });
      if (generation !== this.imageGeneration) return;
      this.picture = URL.createObjectURL(new Blob([bytes]));
      void this.redrawMaterial();
    } catch (error) {
      if (generation === this.imageGeneration) this.error = errorText(error);
    } finally {
      if (generation === this.imageGeneration) this.loading = false;
    }
  }

  private restingRegion(): Rect {
    return this.fullScreen ? [...this.frame] : grow(this.frame, MARGIN);
  }

  /** Asks the native window to cover `rect`; requests run one after another, the newest only. */
  applyRegion(rect: Rect, then?: { frame?: Rect; rescale?: boolean }): Promise<void> {
    const generation = ++this.regionGeneration;
    const image = this.imageGeneration;
    this.lastRegion = rect;
    this.regions = this.regions.then(async () => {
      if (generation !== this.regionGeneration || image !== this.imageGeneration) return;
      try {
        const bounds = physicalBounds(rect, this.prep);
        const placed = await trackedInvoke<Rect | null>('preview_region', { token: this.token, bounds });
        if (image !== this.imageGeneration) return;
        this.regionPending = placed === null;
        if (placed) this.host = placed;
        if (then?.frame) this.frame = then.frame;
        if (then?.rescale) {
          const box = viewport(this.frame);
          this.scale = Math.min(box.width / this.image.width, box.height / this.image.height);
          this.target = this.scale;
          this.wheelTarget = this.scale;
          this.pan = { x: 0, y: 0 };
        }
      } catch (error) {
        this.error = errorText(error);
      }
    });
    return this.regions;
  }

  private scheduleSettle(): void {
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      if (this.gesture || this.nativeDrag || this.animation !== 0) return;
      void this.applyRegion(this.restingRegion());
    }, SETTLE_MS);
  }

  private refused(): boolean {
    return this.picture === null || this.loading || this.gesture !== null || this.nativeDrag;
  }

  /** Zooms to `scale` about a viewport point measured from its centre. */
  zoomTo(scale: number, p = 0, q = 0): void {
    if (this.refused()) return;
    const box = viewport(this.frame);
    this.wheelTarget = clampScale(scale, this.image);
    this.target = this.wheelTarget;
    this.anchor = { x: p / box.width + 0.5, y: q / box.height + 0.5 };
    const targetFrame = this.fullScreen ? this.frame : frameForScale(this.frame, this.image, this.target, this.anchor, this.prep.displays);
    const zoom = this.imageGeneration;
    void this.applyRegion(this.fullScreen ? [...this.frame] : union(this.lastRegion, grow(targetFrame, MARGIN))).then(() => {
      if (zoom === this.imageGeneration) this.animate();
    });
  }

  private animate(): void {
    if (this.animation !== 0) return;
    this.lastFrameAt = performance.now();
    const tick = (now: number) => {
      const step = Math.min(32, now - this.lastFrameAt);
      this.lastFrameAt = now;
      const instant = document.documentElement.dataset.animations === 'false' || this.reducedMotion();
      const next = stepScale(this.scale, this.target, step, instant);
      const box = viewport(this.frame);
      const point = { x: (this.anchor.x - 0.5) * box.width, y: (this.anchor.y - 0.5) * box.height };
      const ratio = next / this.scale;
      const pan = { x: point.x - (point.x - this.pan.x) * ratio, y: point.y - (point.y - this.pan.y) * ratio };
      if (!this.fullScreen) this.frame = frameForScale(this.frame, this.image, next, this.anchor, this.prep.displays);
      this.scale = next;
      this.pan = clampPan(pan, this.image, next, this.frame);
      if (next === this.target) {
        this.animation = 0;
        void this.redrawMaterial();
        this.scheduleSettle();
        return;
      }
      this.animation = requestAnimationFrame(tick);
    };
    this.animation = requestAnimationFrame(tick);
  }

  private stopAnimation(): void {
    if (this.animation !== 0) cancelAnimationFrame(this.animation);
    this.animation = 0;
  }

  wheel(event: WheelEvent, viewportRect: DOMRect): void {
    event.preventDefault();
    const step = wheelStep(event.deltaY, event.deltaMode, viewportRect.height);
    const direction = Math.sign(step);
    if (direction !== 0 && direction !== this.wheelDirection) {
      this.wheelTarget = this.scale;
      this.wheelDirection = direction;
    }
    const p = event.clientX - (viewportRect.left + viewportRect.width / 2);
    const q = event.clientY - (viewportRect.top + viewportRect.height / 2);
    this.zoomTo(this.wheelTarget * Math.exp(-step * 0.0015), p, q);
  }

  key(event: KeyboardEvent, composing: boolean): void {
    if (composing) return;
    if (event.key === '+' || event.key === '=') this.zoomTo(this.wheelTarget * 1.25);
    else if (event.key === '-') this.zoomTo(this.wheelTarget / 1.25);
    else if (event.key === '0') {
      this.zoomTo(fitScale(this.image, this.frame));
      this.pan = { x: 0, y: 0 };
    } else if (event.key === 'F11') this.toggleFullScreen();
    else if (event.key === 'Escape') {
      if (this.fullScreen) this.toggleFullScreen();
      else this.close();
    } else return;
    event.preventDefault();
  }

  toggleFullScreen(): void {
    if (this.picture === null || this.nativeDrag) return;
    this.stopAnimation();
    if (!this.fullScreen) {
      this.savedFrame = [...this.frame];
      this.frame = [...nearestDisplay(this.frame, this.prep.displays).bounds];
      this.fullScreen = true;
    } else {
      this.fullScreen = false;
      this.frame = frameForScale(this.savedFrame ?? this.frame, this.image, this.scale, { x: 0.5, y: 0.5 }, this.prep.displays);
    }
    this.pan = clampPan(this.pan, this.image, this.scale, this.frame);
    void this.applyRegion(this.restingRegion());
  }

  close(): void {
    void invoke('close_window').catch(() => {});
  }

  minimize(): void {
    getCurrent()
      .minimize()
      .catch((error: unknown) => (this.error = errorText(error)));
  }

  /** The gesture a press on an area starts. */
  kindFor(area: 'caption' | 'picture' | 'corner'): GestureKind {
    if (area === 'corner') return 'resize';
    if (area === 'picture') {
      const box = viewport(this.frame);
      const overflow = this.image.width * this.scale > this.frame[2] - 1 || this.image.height * this.scale > this.frame[3] - 24;
      if (this.fullScreen || overflow || box.width <= 0) return 'pan';
    }
    return 'move';
  }

  pointerDown(event: PointerEvent, area: 'caption' | 'picture' | 'corner'): void {
    if (event.button !== 0 || this.gesture || this.pending || this.nativeDrag || this.picture === null) return;
    if (this.fullScreen && area !== 'picture') return;
    const kind = this.kindFor(area);
    (event.currentTarget as Element | null)?.setPointerCapture?.(event.pointerId);
    if (event.pointerType === 'mouse' && area !== 'corner') {
      const press = this.fullScreen ? Promise.resolve(null) : trackedInvoke<number | null>('preview_press').catch(() => null);
      this.pending = { pointer: event.pointerId, kind, x: event.screenX, y: event.screenY, startFrame: [...this.frame], press };
      return;
    }
    this.begin(event.pointerId, kind, event.screenX, event.screenY);
  }

  private begin(pointer: number, kind: GestureKind, x: number, y: number): void {
    this.gesture = { pointer, kind, startX: x, startY: y, startFrame: [...this.frame], startPan: { ...this.pan } };
    this.gestureKind = kind;
  }

  pointerMove(event: PointerEvent): void {
    const pending = this.pending;
    if (pending && pending.pointer === event.pointerId) {
      if ((event.buttons & 1) === 0) {
        this.pending = null;
        return;
      }
      const dx = Math.abs(event.screenX - pending.x) * this.prep.dpi;
      const dy = Math.abs(event.screenY - pending.y) * this.prep.dpi;
      if (dx <= this.prep.dragThreshold[0] && dy <= this.prep.dragThreshold[1]) return;
      this.pending = null;
      if (pending.kind === 'move') {
        void this.nativeMove(pending, event);
        return;
      }
      this.begin(pending.pointer, pending.kind, pending.x, pending.y);
    }
    const gesture = this.gesture;
    if (!gesture || gesture.pointer !== event.pointerId) return;
    const dx = event.screenX - gesture.startX;
    const dy = event.screenY - gesture.startY;
    const [x, y, w, h] = gesture.startFrame;
    if (gesture.kind === 'pan') {
      this.pan = clampPan({ x: gesture.startPan.x + dx, y: gesture.startPan.y + dy }, this.image, this.scale, this.frame);
      return;
    }
    if (gesture.kind === 'move') {
      const nx = Math.max(0, Math.min(this.prep.width - w, x + dx));
      const ny = Math.max(0, Math.min(this.prep.height - h, y + dy));
      this.frame = [nx, ny, w, h];
      void this.applyRegion(grow(this.frame, MARGIN));
      return;
    }
    const nw = Math.max(MIN_WIDTH, Math.min(this.prep.width - x, w + dx));
    const nh = Math.max(MIN_HEIGHT, Math.min(this.prep.height - y, h + dy));
    const next: Rect = [x, y, nw, nh];
    // The window's top-left corner stays; the picture refits the new card.
    void this.applyRegion(union(this.lastRegion, grow(next, MARGIN)), { frame: next, rescale: true });
  }

  private async nativeMove(pending: PendingPress, event: PointerEvent): Promise<void> {
    this.nativeDrag = true;
    try {
      const press = await pending.press;
      await this.regions;
      if (press === null) {
        this.nativeDrag = false;
        this.begin(pending.pointer, 'move', pending.x, pending.y);
        this.pointerMove(event);
        return;
      }
      const before = this.host;
      const moved = await trackedInvoke<Rect | null>('preview_drag', { token: this.token, press });
      if (moved) {
        this.host = moved;
        const shifted: Rect = [
          this.frame[0] + (moved[0] - before[0]) / this.prep.dpi,
          this.frame[1] + (moved[1] - before[1]) / this.prep.dpi,
          this.frame[2],
          this.frame[3],
        ];
        this.frame = keepReachable(shifted, this.prep.displays);
        await this.applyRegion(grow(this.frame, MARGIN));
      }
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.nativeDrag = false;
      this.scheduleSettle();
    }
  }

  pointerUp(event?: PointerEvent): void {
    if (this.pending && (!event || this.pending.pointer === event.pointerId)) this.pending = null;
    const gesture = this.gesture;
    if (!gesture || (event && gesture.pointer !== event.pointerId)) return;
    this.gesture = null;
    this.gestureKind = null;
    if (gesture.kind !== 'pan') {
      this.frame = keepReachable(this.frame, this.prep.displays);
      void this.applyRegion(grow(this.frame, MARGIN));
    }
    void this.redrawMaterial();
    this.scheduleSettle();
  }

  /** A move the system made (or the focus came back): the card follows the window. */
  followMove(): void {
    requestAnimationFrame(() => {
      if (this.nativeDrag) return;
      void this.regions.then(async () => {
        if (await getCurrent().isMinimized().catch(() => true)) return;
        const at = await getCurrent().outerPosition();
        const dx = (at.x - this.host[0]) / this.prep.dpi;
        const dy = (at.y - this.host[1]) / this.prep.dpi;
        if (dx === 0 && dy === 0 && !this.regionPending) return;
        this.host = [at.x, at.y, this.host[2], this.host[3]];
        this.frame = [this.frame[0] + dx, this.frame[1] + dy, this.frame[2], this.frame[3]];
        this.lastRegion = [this.lastRegion[0] + dx, this.lastRegion[1] + dy, this.lastRegion[2], this.lastRegion[3]];
        if (this.savedFrame) this.savedFrame = [this.savedFrame[0] + dx, this.savedFrame[1] + dy, this.savedFrame[2], this.savedFrame[3]];
        if (this.regionPending) void this.applyRegion(this.lastRegion);
      });
    });
  }

  /** Asks for the material picture of the card; one request at a time. */
  async redrawMaterial(): Promise<void> {
    if (this.loading || this.picture === null || this.animation !== 0 || this.gesture || this.nativeDrag || this.token === 0) return;
    if (document.visibilityState === 'hidden') return;
    if (this.materialBusy) {
      this.materialAgain = true;
      return;
    }
    this.materialBusy = true;
    try {
      const rect = [this.cardLeft, this.cardTop, this.frame[2], this.frame[3]];
      if (!rect.every(Number.isFinite) || !(this.frame[2] > 0)) return;
      const bytes = await trackedInvoke<ArrayBuffer>('preview_material', { token: this.token, rect, dpi: this.prep.dpi, cached: this.material !== 'black' });
      const answer = decodeMaterial(bytes);
      if (answer.kind === 'none') {
        this.material = 'black';
        this.materialWarning = '';
      } else if (answer.kind === 'unavailable') {
        this.material = 'black';
        this.materialWarning = MATERIAL_UNAVAILABLE;
      } else if (answer.kind === 'frame') {
        if (!this.view.paintMaterial(answer)) throw new Error('材质画布不可用');
        this.material = answer.look;
        this.materialWarning = '';
      }
    } catch (error) {
      console.warn('The preview material could not be drawn:', error);
      this.material = 'black';
      this.materialWarning = MATERIAL_UNAVAILABLE;
    } finally {
      this.materialBusy = false;
      if (this.materialAgain) {
        this.materialAgain = false;
        void this.redrawMaterial();
      }
    }
  }
}
