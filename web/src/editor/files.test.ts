import { describe, expect, it, vi } from 'vitest';
import {
  CAPTURE_TIMEOUT,
  CAPTURE_UNFINISHED,
  FILE_COUNT,
  IMPORT_BUSY,
  NO_FILE_CHANNEL,
  POST_FAILED,
  RECEIVE_CANCELLED,
  bucketToLoad,
  captureFiles,
  fileCardText,
  importFiles,
  importImages,
  knownFile,
  noteLinkTargets,
  thumbnailBucket,
  titlesOf,
  type CaptureDeps,
  type FileRefInfo,
} from './files';

const picture = (name = 'p.png', type = 'image/png') => new File([new Uint8Array(4)], name, { type });

describe('display-copy buckets', () => {
  it.each([
    [500, 2.5, 2048],
    [1024, 1, 1024],
    [1025, 1, 2048],
    [5000, 1, 4096],
    [300, 1, 1024],
  ])('%d px at ratio %d asks for %d', (drawn, ratio, bucket) => {
    expect(thumbnailBucket(drawn, ratio)).toBe(bucket);
  });

  it('never replaces a shown or loading copy by a smaller one', () => {
    expect(bucketToLoad(1024, 2048, null)).toBeNull();
    expect(bucketToLoad(2048, 2048, null)).toBeNull();
    expect(bucketToLoad(2048, null, 4096)).toBeNull();
    expect(bucketToLoad(4096, 2048, null)).toBe(4096);
    expect(bucketToLoad(1024, null, null)).toBe(1024);
  });
});

describe('note-link titles', () => {
  it('maps metadata states, blank titles and absent pages', () => {
    const titles = titlesOf(['d', 'blank', 'a', 'x', 'gone', 'odd'], [
      { pageId: 'd', title: ' Plan ', state: 'daily', revision: 1 },
      { pageId: 'blank', title: '  ', state: 'daily', revision: 1 },
      { pageId: 'a', title: 'Old', state: 'archived', revision: 2 },
      { pageId: 'x', title: 'X', state: 'deleted', revision: 3 },
      { pageId: 'odd', title: 'O', state: 'unknown', revision: 3 },
    ]);
    expect([...titles.values()]).toEqual([
      { state: 'daily', title: 'Plan' },
      { state: 'daily', title: '无标题' },
      { state: 'archived', title: 'Old' },
      { state: 'deleted', title: '便笺已删除' },
      { state: 'missing', title: '链接已失效' },
      { state: 'missing', title: '链接已失效' },
    ]);
  });

  it('lists distinct targets depth first', () => {
    const link = (id: string) => ({ type: 'noteLink', attrs: { targetPageId: id } });
    const document = { type: 'doc', content: [link('b'), { type: 'bulletList', content: [link('a'), link('b')] }, link('c')] };
    expect(noteLinkTargets(document)).toEqual(['b', 'a', 'c']);
  });
});

describe('file cards', () => {
  const info = (name: string, available = true): FileRefInfo => ({ refId: 'r', name, path: '/x/' + name, available });
  it.each([
    [info('.env'), '.env', '', '本地文件'],
    [info('report.final.PDF'), 'report.final', '.PDF', 'PDF 文件'],
    [info('notes.txt', false), 'notes', '.txt', '文件不可用'],
    [info('README'), 'README', '', '本地文件'],
    [undefined, '正在读取文件…', '', '本地文件'],
  ])('%#', (file, base, extension, type) => {
    expect(fileCardText(file)).toEqual({ base, extension, type });
  });
});

describe('importImages', () => {
  it('takes one import at a time and frees the mark after a failure', async () => {
    let finish: ((v: { assetId: string; width: number; height: number }) => void) | null = null;
    const slow = () => new Promise<{ assetId: string; width: number; height: number }>((r) => (finish = r));
    const first = importImages([picture()], () => true, slow);
    await expect(importImages([picture()], () => true, slow)).rejects.toThrow(IMPORT_BUSY);
    await vi.waitFor(() => expect(finish).not.toBeNull());
    finish!({ assetId: 'e'.repeat(64), width: 600, height: 300 });
    expect((await first)[0]?.attrs).toMatchObject({ width: 288, height: 144, alt: 'p.png' });
    await expect(importImages([picture()], () => true, () => Promise.reject(new Error('bad')))).rejects.toThrow('bad');
    await expect(importImages([picture()], () => true, async () => ({ assetId: 'e'.repeat(64), width: 1, height: 1 }))).resolves.toHaveLength(1);
  });
});

// A capture with a fake channel, listener and timer; `answer` is what the native side sends.
function captureWith(options: { channel?: boolean; postThrows?: boolean; answer?: (request: string) => unknown }) {
  let handler: ((payload: unknown) => void) | null = null;
  let fireTimer: (() => void) | null = null;
  const stopped = { listener: false, timer: false };
  const deps: CaptureDeps = {
    channel:
      options.channel === false
        ? null
        : {
            post: (message) => {
              if (options.postThrows) throw new Error('no');
              const { request } = JSON.parse(message) as { request: string };
              expect(JSON.parse(message)).toEqual({ kind: 'quillet-files', request, referenceOnly: false });
              if (options.answer) {
                handler?.({ request: 'someone-else', result: { Err: 'not mine' } });
                handler?.(options.answer(request));
              }
            },
          },
    listenInput: async (h) => {
      handler = h;
      return () => (stopped.listener = true);
    },
    setTimer: (run, ms) => {
      expect(ms).toBe(30_000);
      fireTimer = run;
      return () => (stopped.timer = true);
    },
  };
  return {
    deps,
    stopped,
    fire: () => {
      fireTimer?.();
      return fireTimer !== null;
    },
  };
}

describe('captureFiles', () => {
  const node = { type: 'file', attrs: { refId: 'f'.repeat(64) } };
  const file = { refId: 'f'.repeat(64), name: 'a.txt', path: '/a.txt', available: true };

  it('settles with the answer for its own request and remembers the files', async () => {
    const { deps, stopped } = captureWith({ answer: (request) => ({ request, result: { Ok: { nodes: [node], files: [file] } } }) });
    await expect(captureFiles([picture('a.txt', 'text/plain')], false, deps)).resolves.toEqual([node]);
    expect(knownFile(file.refId)).toEqual(file);
    expect(stopped).toEqual({ listener: true, timer: true });
  });

  it.each([
    ['an error result', { answer: (request: string) => ({ request, result: { Err: '文件不存在' } }) }, '文件不存在'],
    ['an unknown result', { answer: (request: string) => ({ request, result: { Maybe: 1 } }) }, CAPTURE_UNFINISHED],
    ['no file channel', { channel: false }, NO_FILE_CHANNEL],
    ['a failed post', { postThrows: true }, POST_FAILED],
  ])('fails on %s', async (_name, options, text) => {
    const { deps, stopped } = captureWith(options);
    await expect(captureFiles([picture()], false, deps)).rejects.toThrow(text);
    if (!('channel' in options)) expect(stopped.listener).toBe(true);
  });

  it('fails after 30 s without an answer', async () => {
    const { deps, fire } = captureWith({});
    const capture = captureFiles([picture()], false, deps);
    await vi.waitFor(() => expect(fire()).toBe(true));
    await expect(capture).rejects.toThrow(CAPTURE_TIMEOUT);
  });

  it('takes 1 to 64 files', async () => {
    const { deps } = captureWith({});
    await expect(captureFiles([], false, deps)).rejects.toThrow(FILE_COUNT);
    await expect(captureFiles(Array.from({ length: 65 }, () => picture()), false, deps)).rejects.toThrow(FILE_COUNT);
  });
});

describe('importFiles', () => {
  it('imports pictures as images, anything else as file references, and refuses when no longer wanted', async () => {
    const images = vi.fn(async () => [{ type: 'image' }]);
    const capture = vi.fn(async () => [{ type: 'file' }]);
    await expect(importFiles([picture(), picture('b.webp', 'image/webp')], () => true, images, capture)).resolves.toEqual([{ type: 'image' }]);
    await expect(importFiles([picture(), picture('a.gif', 'image/gif')], () => true, images, capture)).resolves.toEqual([{ type: 'file' }]);
    expect(capture).toHaveBeenCalledTimes(1);
    await expect(importFiles([picture('a.txt', 'text/plain')], () => false, images, capture)).rejects.toThrow(RECEIVE_CANCELLED);
  });
});
