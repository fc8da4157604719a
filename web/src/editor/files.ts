// The `files` module of the editor: note-link titles and metadata, the file-information cache
// of the page, file operations, and the intake of pictures and files (picker, paste, drop)
// with its limits and texts. Commands go through `trackedInvoke`; tests give their own calls.
import { errorText, listen, trackedInvoke } from '../framework';
import type { JsonNode } from './identity';

export const IMPORT_BUSY = '正在导入图片，请稍后再试';
export const IMPORT_COUNT = '每次请选择 1–4 张图片';
export const IMPORT_SIZE = '每张图片须在 8 MiB 以内';
export const IMPORT_CANCELLED = '已取消导入';
export const RECEIVE_CANCELLED = '已取消接收';
export const FILE_COUNT = '每次请选择 1–64 个文件';
export const CAPTURE_UNFINISHED = '文件接收未完成';
export const CAPTURE_TIMEOUT = '文件接收超时，请重试';
export const NO_FILE_CHANNEL = '请更新 WebView2 Runtime 后添加本地文件';
export const POST_FAILED = '请从资源管理器拖入原文件，或用文件选择器添加';
export const PASTED_PICTURE = '粘贴图片';

export const IMAGE_TYPES: ReadonlySet<string> = new Set(['image/png', 'image/jpeg', 'image/bmp', 'image/webp']);
export const MAX_IMAGE_BYTES = 8 * 1024 * 1024;
export const CAPTURE_MS = 30_000;
const DRAWN_WIDTH = 288;

export type Call = <T>(command: string, args?: unknown) => Promise<T>;
const invokeCall: Call = (command, args) => trackedInvoke(command, args as Record<string, unknown>);

// ---- note links ----

export type TitleState = 'daily' | 'archived' | 'missing' | 'deleted' | 'loading' | 'error';

export interface NoteTitle {
  state: TitleState;
  title: string;
}

export const UNTITLED = '无标题';

/** What a note link shows for a state and a page title. */
export function noteTitleState(state: TitleState, title = ''): NoteTitle {
  switch (state) {
    case 'daily':
    case 'archived':
      return { state, title: title.trim() || UNTITLED };
    case 'missing':
      return { state, title: '链接已失效' };
    case 'deleted':
      return { state, title: '便笺已删除' };
    case 'loading':
      return { state, title: '正在读取…' };
    case 'error':
      return { state, title: '重新读取便笺' };
  }
}

export interface NoteLinkMeta {
  pageId: string;
  title: string;
  state: string;
  revision: number;
}

export function readNoteLinkMetadata(ids: string[], call: Call = invokeCall): Promise<NoteLinkMeta[]> {
  return call<NoteLinkMeta[]>('note_link_metadata', { ids });
}

/** The title state of every id from a metadata answer; ids it does not hold are "missing". */
export function titlesOf(ids: string[], answer: NoteLinkMeta[]): Map<string, NoteTitle> {
  const found = new Map(answer.map((meta) => [meta.pageId, meta]));
  const titles = new Map<string, NoteTitle>();
  for (const id of ids) {
    const meta = found.get(id);
    const state = meta?.state;
    titles.set(
      id,
      state === 'daily' || state === 'archived' || state === 'deleted'
        ? noteTitleState(state, meta?.title)
        : noteTitleState('missing'),
    );
  }
  return titles;
}

/** The distinct link targets of a document, in the order first met depth first. */
export function noteLinkTargets(document: JsonNode): string[] {
  const targets: string[] = [];
  const visit = (node: JsonNode) => {
    const target = node.attrs?.targetPageId;
    if (node.type === 'noteLink' && typeof target === 'string' && !targets.includes(target)) targets.push(target);
    node.content?.forEach(visit);
  };
  visit(document);
  return targets;
}

// ---- file references ----

export interface FileRefInfo {
  refId: string;
  name: string;
  path: string;
  available: boolean;
}

export interface FileIntake {
  nodes: JsonNode[];
  files: FileRefInfo[];
}

export type FileAction = 'open' | 'reveal' | 'copy' | 'drag';

const known = new Map<string, FileRefInfo>();

export function remember(intake: FileIntake): JsonNode[] {
  for (const file of intake.files) known.set(file.refId, file);
  return intake.nodes;
}

export function knownFile(refId: string): FileRefInfo | undefined {
  return known.get(refId);
}

export async function fileInfo(refId: string, call: Call = invokeCall): Promise<FileRefInfo> {
  const [first] = await call<FileRefInfo[]>('files_info', { ids: [refId] });
  if (!first) throw new Error(CAPTURE_UNFINISHED);
  known.set(first.refId, first);
  return first;
}

/** Runs a file action on the distinct ids; answers the text for the user (possibly empty). */
export async function fileAction(refIds: string[], action: FileAction, call: Call = invokeCall): Promise<string> {
  const answer = await call<unknown>('files_action', { ids: [...new Set(refIds)], action });
  return typeof answer === 'string' ? answer : '';
}

export async function chooseFiles(referenceOnly = false, call: Call = invokeCall): Promise<JsonNode[] | null> {
  const answer = await call<FileIntake | null>('files_choose', { referenceOnly });
  return answer ? remember(answer) : null;
}

export async function pasteFiles(call: Call = invokeCall): Promise<JsonNode[] | null> {
  const answer = await call<FileIntake | null>('files_paste');
  return answer && answer.nodes.length > 0 ? remember(answer) : null;
}

/** A card's name row and type line: ".env" has no extension, "a.b.PDF" the extension ".PDF". */
export function fileCardText(info: FileRefInfo | undefined): { base: string; extension: string; type: string } {
  const name = info?.name ?? '正在读取文件…';
  const dot = name.lastIndexOf('.');
  const base = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot) : '';
  let type = '本地文件';
  if (info && !info.available) type = '文件不可用';
  else if (info && extension.length > 1) type = `${extension.slice(1).toUpperCase()} 文件`;
  return { base, extension, type };
}

/** The files among clipboard data's items. */
export function clipboardFiles(data: DataTransfer | null): File[] {
  if (!data) return [];
  const files: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file) files.push(file);
  }
  return files.length > 0 ? files : Array.from(data.files ?? []);
}

// ---- intake ----

export interface StoredImage {
  assetId: string;
  width: number;
  height: number;
}

let importing = false;

/** Image nodes for picture files, each imported into the asset store first; one import at a time. */
export async function importImages(
  files: File[],
  wanted: () => boolean,
  call: (bytes: ArrayBuffer) => Promise<StoredImage> = (bytes) => trackedInvoke<StoredImage>('image_import', bytes),
): Promise<JsonNode[]> {
  if (importing) throw new Error(IMPORT_BUSY);
  if (files.length < 1 || files.length > 4) throw new Error(IMPORT_COUNT);
  if (files.some((f) => f.size < 1 || f.size > MAX_IMAGE_BYTES)) throw new Error(IMPORT_SIZE);
  importing = true;
  try {
    const nodes: JsonNode[] = [];
    for (const file of files) {
      if (!wanted()) throw new Error(IMPORT_CANCELLED);
      const bytes = await file.arrayBuffer();
      if (!wanted()) throw new Error(IMPORT_CANCELLED);
      const stored = await call(bytes);
      if (!wanted()) throw new Error(IMPORT_CANCELLED);
      const width = Math.min(DRAWN_WIDTH, stored.width);
      nodes.push({
        type: 'image',
        attrs: { assetId: stored.assetId, src: null, alt: file.name || PASTED_PICTURE, width, height: (width * stored.height) / stored.width },
      });
    }
    return nodes;
  } finally {
    importing = false;
  }
}

/** How file objects leave the page: the web view's message channel that can carry them. */
export interface FileChannel {
  post(message: string, files: File[]): void;
}

interface WebViewWithObjects {
  postMessageWithAdditionalObjects?: (message: string, objects: File[]) => void;
}

/** The web view's file channel, when this web view has one. */
export function webViewFileChannel(): FileChannel | null {
  const webview = (globalThis as { chrome?: { webview?: WebViewWithObjects } }).chrome?.webview;
  const post = webview?.postMessageWithAdditionalObjects;
  return post ? { post: (message, files) => post.call(webview, message, files) } : null;
}

export interface CaptureDeps {
  channel: FileChannel | null;
  listenInput: (handler: (payload: unknown) => void) => Promise<() => void>;
  setTimer: (run: () => void, ms: number) => () => void;
}

const defaultCaptureDeps = (): CaptureDeps => ({
  channel: webViewFileChannel(),
  listenInput: async (handler) => {
    const unlisten = await listen('file-input', (record) => handler(record.payload));
    return () => void unlisten();
  },
  setTimer: (run, ms) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
});

/** Hands files to the native file intake and waits for its "file-input" answer. */
export async function captureFiles(
  files: File[],
  referenceOnly = false,
  deps: CaptureDeps = defaultCaptureDeps(),
): Promise<JsonNode[]> {
  if (files.length < 1 || files.length > 64) throw new Error(FILE_COUNT);
  if (!deps.channel) throw new Error(NO_FILE_CHANNEL);
  const channel = deps.channel;
  const request = crypto.randomUUID();
  let stopListening: () => void = () => {};
  let stopTimer: () => void = () => {};
  try {
    return await new Promise<JsonNode[]>((resolve, reject) => {
      const settle = (payload: unknown) => {
        const answer = payload as { request?: unknown; result?: { Ok?: FileIntake; Err?: unknown } } | null;
        if (!answer || answer.request !== request) return;
        const result = answer.result;
        if (result && typeof result.Err === 'string') reject(new Error(result.Err));
        else if (result && result.Ok && Array.isArray(result.Ok.nodes) && Array.isArray(result.Ok.files)) resolve(remember(result.Ok));
        else reject(new Error(CAPTURE_UNFINISHED));
      };
      deps
        .listenInput(settle)
        .then((stop) => {
          stopListening = stop;
          stopTimer = deps.setTimer(() => reject(new Error(CAPTURE_TIMEOUT)), CAPTURE_MS);
          try {
            channel.post(JSON.stringify({ kind: 'quillet-files', request, referenceOnly }), files);
          } catch {
            reject(new Error(POST_FAILED));
          }
        })
        .catch((error: unknown) => reject(new Error(errorText(error))));
    });
  } finally {
    stopListening();
    stopTimer();
  }
}

/** Pictures of the four kinds become images; any other file makes all of them file references. */
export async function importFiles(
  files: File[],
  wanted: () => boolean,
  images: (files: File[], wanted: () => boolean) => Promise<JsonNode[]> = importImages,
  capture: (files: File[]) => Promise<JsonNode[]> = (f) => captureFiles(f),
): Promise<JsonNode[]> {
  const nodes = files.length > 0 && files.every((f) => IMAGE_TYPES.has(f.type)) ? await images(files, wanted) : await capture(files);
  if (!wanted()) throw new Error(RECEIVE_CANCELLED);
  return nodes;
}

/** The new top-level nodes without file references the document (or an earlier new node) holds. */
export function uniqueFiles(document: JsonNode, nodes: JsonNode[]): { accepted: JsonNode[]; duplicates: string[] } {
  const refs = new Set<unknown>();
  const collect = (node: JsonNode) => {
    if (node.type === 'file') refs.add(node.attrs?.refId);
    node.content?.forEach(collect);
  };
  collect(document);
  const accepted: JsonNode[] = [];
  const duplicates: string[] = [];
  for (const node of nodes) {
    const ref = node.attrs?.refId;
    if (node.type !== 'file') accepted.push(node);
    else if (refs.has(ref)) {
      if (typeof ref === 'string' && !duplicates.includes(ref)) duplicates.push(ref);
    } else {
      refs.add(ref);
      accepted.push(node);
    }
  }
  return { accepted, duplicates };
}

// ---- display copies ----

export const BUCKETS = [1024, 2048, 4096] as const;

/** The display-copy bucket for an image drawn `drawn` CSS pixels wide at a device pixel ratio. */
export function thumbnailBucket(drawn: number, ratio: number): number {
  const wanted = Math.ceil(drawn * ratio);
  return BUCKETS.find((b) => b >= wanted) ?? 4096;
}

/** The bucket to load now, or null when the shown or loading copy is at least as large. */
export function bucketToLoad(wanted: number, shown: number | null, loading: number | null): number | null {
  const held = Math.max(shown ?? 0, loading ?? 0);
  return held >= wanted ? null : wanted;
}
