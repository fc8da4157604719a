import { describe, expect, it, vi } from 'vitest';
import { IMAGE_UNAVAILABLE, ONLY_LOCAL_IMAGES, commandPort, normaliseColour, readForm, type Painter } from './port';
import type { Page } from './pages';

// The web view's canvas, for the colour forms these tests use: functional rgb()/rgba() and
// named colours; anything else is refused as the canvas refuses a text that is no colour.
const painter: Painter = (colour) => {
  const named: Record<string, [number, number, number, number]> = { red: [255, 0, 0, 255] };
  if (named[colour]) return named[colour];
  const m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(colour);
  if (!m) return null;
  const alpha = m[4] === undefined ? 255 : Math.round(Number(m[4]) * 255);
  return [Number(m[1]), Number(m[2]), Number(m[3]), alpha];
};

describe('normaliseColour', () => {
  it.each([
    ['rgb(168, 199, 250)', '#a8c7fa'],
    ['rgba(168, 199, 250, 0.5)', '#a8c7fa80'],
    ['red', '#ff0000'],
    ['#A8C7FA', '#A8C7FA'],
    ['#a8c7fa80', '#a8c7fa80'],
    ['var(--accent)', null],
    ['color-mix(in srgb, var(--x) 50%, red)', null],
    ['CurrentColor', null],
    ['#abc', null], // the canvas stand-in refuses it; storage would refuse three digits
    ['no colour', null],
    ['', null],
    [42, null],
  ])('%j → %j', (colour, expected) => {
    expect(normaliseColour(colour, painter)).toBe(expected);
  });
});

const asset = 'a'.repeat(64);

function pageWith(content: unknown[]): Page {
  return { pageId: 'p1', schemaVersion: 1, revision: 2, title: 't', document: { type: 'doc', content } as never };
}

const colouredText = (color: string) => ({
  type: 'text',
  text: 'x',
  marks: [{ type: 'bold' }, { type: 'textStyle', attrs: { color } }],
});

function portWith(answers: Record<string, unknown> = {}) {
  const calls: { command: string; args: unknown }[] = [];
  const call = vi.fn(async (command: string, args?: unknown) => {
    calls.push({ command, args });
    if (command === 'storage_save') {
      const { requestId, page } = args as { requestId: string; page: Page };
      return { requestId, pageId: page.pageId, revision: page.revision };
    }
    return answers[command];
  });
  return { port: commandPort(call as never, painter), calls };
}

describe('saving through the port', () => {
  it('saves colours as hexadecimal, drops unusable colours and every image source', async () => {
    const { port, calls } = portWith();
    const page = pageWith([
      {
        type: 'paragraph',
        content: [colouredText('rgb(168, 199, 250)'), { type: 'text', text: 'y', marks: [{ type: 'textStyle', attrs: { color: 'var(--x)' } }] }],
      },
      { type: 'image', attrs: { src: 'blob:whatever', assetId: asset, alt: null, width: 288 } },
    ]);
    await port.save('save-1-p1-2', page);
    const saved = (calls[0]!.args as { page: Page }).page;
    expect(saved.document.content).toEqual([
      {
        type: 'paragraph',
        content: [
          { type: 'text', text: 'x', marks: [{ type: 'bold' }, { type: 'textStyle', attrs: { color: '#a8c7fa' } }] },
          { type: 'text', text: 'y' },
        ],
      },
      { type: 'image', attrs: { assetId: asset, alt: null, width: 288 } },
    ]);
    // The held page is not changed by preparing it.
    expect((page.document.content![1]!.attrs as { src: string }).src).toBe('blob:whatever');
  });

  it('imports a picture of the page origin once per source and saves its asset id', async () => {
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: URL) => {
      fetched.push(String(url));
      return new Response(new Uint8Array([1, 2, 3]));
    });
    const { port, calls } = portWith({ storage_import: asset });
    const page = pageWith([{ type: 'image', attrs: { src: '/assets/landscape.png', assetId: null } }]);
    await port.save('r1', page);
    await port.save('r2', { ...page, revision: 3 });
    expect(fetched).toEqual([new URL('/assets/landscape.png', location.href).href]);
    expect(calls.map((c) => c.command)).toEqual(['storage_import', 'storage_save', 'storage_save']);
    expect(new Uint8Array(calls[0]!.args as ArrayBuffer)).toEqual(new Uint8Array([1, 2, 3]));
    expect((calls[2]!.args as { page: Page }).page.document.content).toEqual([{ type: 'image', attrs: { assetId: asset } }]);
  });

  it.each([
    ['https://example.com/cat.png', ONLY_LOCAL_IMAGES],
    ['data:image/png;base64,AAAA', ONLY_LOCAL_IMAGES],
    ['', ONLY_LOCAL_IMAGES],
    ['/missing.png', IMAGE_UNAVAILABLE],
  ])('an image with the source %j is not saved: %s', async (src, text) => {
    const fetch = vi.fn(async () => new Response('', { status: 404 }));
    vi.stubGlobal('fetch', fetch);
    const { port, calls } = portWith();
    await expect(port.save('r', pageWith([{ type: 'image', attrs: { src, assetId: null } }]))).rejects.toThrow(text);
    expect(calls).toEqual([]);
    if (text === ONLY_LOCAL_IMAGES) expect(fetch).not.toHaveBeenCalled();
  });

  it('a failed import is tried again by the next save', async () => {
    let ok = false;
    vi.stubGlobal('fetch', async () => (ok ? new Response('png') : Promise.reject(new TypeError('offline'))));
    const { port } = portWith({ storage_import: asset });
    const page = pageWith([{ type: 'image', attrs: { src: '/p.png' } }]);
    await expect(port.save('r1', page)).rejects.toThrow(IMAGE_UNAVAILABLE);
    ok = true;
    await expect(port.save('r2', page)).resolves.toMatchObject({ requestId: 'r2' });
  });
});

describe('reading', () => {
  it('readPage gives images no source and normalises colours', async () => {
    const stored = pageWith([
      { type: 'paragraph', content: [colouredText('rgba(0, 0, 0, 0.5)')] },
      { type: 'image', attrs: { assetId: asset } },
    ]);
    const { port, calls } = portWith({ storage_page: stored });
    const read = await port.readPage('p1');
    expect(calls[0]).toEqual({ command: 'storage_page', args: { id: 'p1' } });
    expect(read.document.content).toEqual(readForm(stored, painter).document.content);
    expect(read.document.content![1]).toEqual({ type: 'image', attrs: { assetId: asset, src: null } });
    expect(read.document.content![0]!.content![0]!.marks![1]).toEqual({ type: 'textStyle', attrs: { color: '#00000080' } });
  });
});
