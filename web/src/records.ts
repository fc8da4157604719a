// JSON records of the native side that the page frame and the shared page helpers read and send.

export type Theme = 'system' | 'light' | 'dark';
export type Material = 'black' | 'glass' | 'liquid';

/** Adjacently tagged island icon. */
export interface Icon {
  kind: 'builtin' | 'animated' | 'emoji' | 'asset' | 'library';
  value: string;
}

/** An entry of the user's icon library: an emoji, or a sheet picture of frames in `columns` columns. */
export interface LibraryEntry {
  id: string;
  name: string;
  assetId: string | null;
  emoji: string | null;
  columns: number;
  /** Milliseconds per frame, in frame order. */
  delays: number[];
  scale: number;
  x: number;
  y: number;
  /** null keeps the picture's colours; "auto" takes the text colour; else #RRGGBB. */
  tint: string | null;
  poster: number;
  revision: number;
}

/** The frame layout of an imported sheet picture. */
export interface Sheet {
  assetId: string;
  columns: number;
  delays: number[];
}

export interface LibrarySaveResult {
  entry: LibraryEntry | null;
  appearance: Appearance;
}

/** The stored appearance; the settings pages write it back whole. */
export interface Appearance {
  version: number;
  revision: number;
  theme: Theme;
  material: Material;
  opacity: number;
  icon: Icon;
  iconMotion: 'none' | 'float' | 'wiggle' | 'breathe';
  iconColor: string | null;
  iconSize: number;
  fontFamily: string;
  fontSize: number;
  compactWidth: number;
  compactHeight: number;
  sideLength: number;
  animations: boolean;
  animationSpeed: number;
  iconSpeed: number;
  warning?: string | null;
}

export type UpdatePhase =
  | 'idle'
  | 'checking'
  | 'available'
  | 'downloading'
  | 'preparing'
  | 'installing'
  | 'ready'
  | 'current'
  | 'error';

export interface UpdateState {
  phase: UpdatePhase;
  version: string | null;
  notes: string;
  bytes: number;
  downloaded: number;
  error: string;
  automatic: boolean;
}

/** A page collection of the organization commands. */
export type PageState = 'daily' | 'archived' | 'deleted';

export interface OrganizationItem {
  pageId: string;
  title: string;
  summary: string;
  revision: number;
  date: number | null;
  from: PageState | null;
  thumbnail: string | null;
}

export interface OrganizationList {
  items: OrganizationItem[];
  more: boolean;
}

/** A node of a page document (the editor's JSON form). */
export interface DocNode {
  type: string;
  text?: string;
  attrs?: Record<string, unknown>;
  marks?: Array<{ type: string; attrs?: Record<string, unknown> }>;
  content?: DocNode[];
}

export interface Page {
  pageId: string;
  schemaVersion: number;
  revision: number;
  title: string;
  document: unknown;
}

/** Internally tagged by "kind". */
export type Change =
  | { kind: 'move'; id: string; revision: number; from: PageState; to: PageState | 'restore'; blank: string }
  | { kind: 'reorder'; ids: string[] }
  | { kind: 'undo'; token: string };
