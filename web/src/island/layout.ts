// The records the native island pushes to its page (layout with its motion frame, lifecycle
// status), the motion actions the page sends back, and the geometry the page derives from them.
import type { Material } from '../records';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type Edge = 'top' | 'left' | 'right';

export interface WindowMemory {
  width: number;
  height: number;
  [key: string]: unknown;
}

export interface MotionFrame {
  transitionId: number;
  active: boolean;
  floating: boolean;
  gesture: boolean;
  snapEdge: Edge | null;
  openness: number;
  contentWidth: number;
  contentHeight: number;
  material: Material;
  requestedMaterial: Material;
  fallback: string | null;
  memory: WindowMemory;
}

export interface IslandGeometry {
  edge: Edge;
  expanded: boolean;
  width: number;
  height: number;
  body: Rect;
  pager?: Rect | null;
  close?: Rect | null;
  controlOpacity: number;
  contours: [number, number][][];
}

export interface IslandLayout {
  generation: number;
  geometry: IslandGeometry;
  motion: MotionFrame | null;
}

export type LifecyclePhase = 'normal' | 'temporary' | 'hidden';

export interface LifecycleStatus {
  revision: number;
  session: number | string | null;
  phase: LifecyclePhase;
  hotkey?: unknown;
  retention?: 'active' | 'waiting-save' | 'suspending' | 'suspended' | 'unavailable';
  hideToken?: number | null;
}

export const initialLifecycle = (): LifecycleStatus => ({ revision: -1, session: null, phase: 'normal' });

export type GestureKind = 'move' | 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export type MotionAction =
  | { type: 'ready' }
  | { type: 'target'; expanded: boolean }
  | { type: 'outside'; transition: number }
  | { type: 'reducedMotion'; enabled: boolean }
  | { type: 'gesture'; kind: GestureKind }
  | { type: 'cancelGesture' }
  | { type: 'closeFeedback'; hovered: boolean; pressed: boolean; focused: boolean };

export const RESIZE_KINDS = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'] as const satisfies readonly GestureKind[];

/** Where the eight resize handles sit around the body, scaled by the frame's DPI scale. */
export function resizeHandles(body: Rect, frame: MotionFrame): { kind: GestureKind; rect: Rect }[] {
  const s = frame.memory.width > 0 ? frame.contentWidth / frame.memory.width : 1;
  return RESIZE_KINDS.map((kind) => {
    const corner = kind.length === 2;
    const width = corner ? 16 * s : kind === 'n' || kind === 's' ? body.width - 36 * s : 6 * s;
    const height = corner ? 16 * s : kind === 'e' || kind === 'w' ? body.height - 36 * s : 6 * s;
    const x = kind.includes('e') ? body.x + body.width - width : kind === 'n' || kind === 's' ? body.x + 18 * s : body.x;
    const y = kind.includes('s') ? body.y + body.height - height : kind === 'e' || kind === 'w' ? body.y + 18 * s : body.y;
    return { kind, rect: { x, y, width, height } };
  });
}

/** One SVG path per contour, its points joined with three decimals. */
export function contourPath(points: [number, number][]): string {
  if (points.length === 0) return '';
  return points.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x.toFixed(3)} ${y.toFixed(3)}`).join(' ') + ' Z';
}
