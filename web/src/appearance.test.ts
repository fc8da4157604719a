import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, json, rejection } from './framework/fake-bridge';
import { bridge, fakeColorScheme, type Bridge } from './test-support';
import type { Appearance } from './records';

type Module = typeof import('./appearance');
let appearance: Module;
let page: Bridge;

beforeEach(async () => {
  page = bridge('/index.html?window=main&poc=09');
  vi.resetModules();
  appearance = await import('./appearance');
});

const record = (patch: Partial<Appearance>): Appearance => ({ ...appearance.defaultAppearance, ...patch });
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('appearance records', () => {
  it.each([
    [20, 18],
    [48, 32],
    [32, 30],
    [34, 32],
    [20.9, 18],
  ])('fitIconSize(%d) is %d', (thickness, size) => {
    expect(appearance.fitIconSize(thickness)).toBe(size);
  });

  it.each([
    ['liquid', 'dark', 'dark', 'light'],
    ['liquid', 'system', 'dark', 'light'],
    ['glass', 'light', 'light', 'dark'],
    ['glass', 'system', 'light', 'dark'],
    ['black', 'light', 'dark', 'light'],
    ['black', 'dark', 'light', 'dark'],
    ['black', 'system', 'light', 'light'],
    ['black', 'system', 'dark', 'dark'],
  ] as const)('material %s with theme %s under a %s system is %s', (material, theme, system, result) => {
    expect(appearance.documentTheme(material, theme, system)).toBe(result);
  });

  it('marks the root with the theme, the note font variables and the animation switch', () => {
    const root = document.createElement('html');
    appearance.applyAppearance(root, appearance.defaultAppearance, 'light');
    expect(root.dataset.theme).toBe('dark');
    expect(root.style.getPropertyValue('--note-font')).toBe('"Segoe UI Variable", "Microsoft YaHei UI"');
    expect(root.style.getPropertyValue('--note-font-size')).toBe('14px');
    expect(root.style.getPropertyValue('--note-title-size')).toBe('17px');
    expect(root.dataset.animations).toBe('true');
    appearance.applyAppearance(root, record({ fontFamily: 'Noto "Serif" CJK', fontSize: 20, animations: false }), 'light');
    expect(root.style.getPropertyValue('--note-font')).toBe('"Noto \\"Serif\\" CJK"');
    expect(root.style.getPropertyValue('--note-title-size')).toBe('23px');
    expect(root.dataset.animations).toBe('false');
  });
});

describe('subscribeAppearance', () => {
  it('listens before it reads, and never goes back to a lower revision', async () => {
    const read = deferred<Response>();
    page.answers.appearance_get = () => read.promise;
    const seen: number[] = [];
    const subscribed = appearance.subscribeAppearance((a) => seen.push(a.revision));
    await vi.waitFor(() => expect(page.calls.map((c) => c.command)).toEqual(['appearance_get']));
    expect(page.socket().listenerIds('appearance-changed')).toHaveLength(1);
    page.socket().emit('appearance-changed', record({ revision: 5 }));
    read.resolve(json(record({ revision: 4 })));
    const unlisten = await subscribed;
    page.socket().emit('appearance-changed', record({ revision: 5, fontSize: 16 }));
    page.socket().emit('appearance-changed', record({ revision: 3 }));
    page.socket().emit('appearance-changed', 'not a record');
    expect(seen).toEqual([5, 5]);
    await unlisten();
    expect(page.socket().listenerIds('appearance-changed')).toEqual([]);
  });

  it('fails with the read error as an Error and removes its listener', async () => {
    page.answers.appearance_get = () => rejection('外观服务不可用');
    await expect(appearance.subscribeAppearance(() => {})).rejects.toEqual(new Error('外观服务不可用'));
    expect(page.socket().listenerIds('appearance-changed')).toEqual([]);
  });
});

describe('followAppearance', () => {
  let scheme: ReturnType<typeof fakeColorScheme>;
  let root: HTMLElement;
  let stop: (() => void) | undefined;

  beforeEach(() => {
    scheme = fakeColorScheme(false);
    root = document.createElement('html');
  });
  afterEach(() => stop?.());

  it('applies the default at once and keeps it when the native side has no appearance yet', async () => {
    stop = appearance.followAppearance(root);
    expect(root.dataset.theme).toBe('dark');
    await vi.waitFor(() => expect(page.calls.map((c) => c.command).sort()).toEqual(['appearance_get', 'appearance_system_theme']));
    await flush();
    expect(root.dataset.theme).toBe('dark');
    expect(root.style.getPropertyValue('--note-font-size')).toBe('14px');
  });

  it('black with theme system follows the system theme while the window is open', async () => {
    page.answers.appearance_get = () => json(record({ revision: 1, theme: 'system' }));
    page.answers.appearance_system_theme = () => json('light');
    stop = appearance.followAppearance(root);
    await vi.waitFor(() => expect(root.dataset.theme).toBe('light'));
    scheme.set(false);
    expect(root.dataset.theme).toBe('dark');
    page.socket().emit('appearance-system-theme', 'light');
    expect(root.dataset.theme).toBe('light');
    page.socket().emit('appearance-changed', record({ revision: 2, theme: 'system', material: 'glass' }));
    expect(root.dataset.theme).toBe('dark');
  });

  it('drops the system-theme answer when the theme changed while it was pending', async () => {
    const answer = deferred<Response>();
    page.answers.appearance_get = () => json(record({ revision: 1, theme: 'system' }));
    page.answers.appearance_system_theme = () => answer.promise;
    stop = appearance.followAppearance(root);
    await vi.waitFor(() => expect(page.calls.some((c) => c.command === 'appearance_system_theme')).toBe(true));
    scheme.set(true);
    answer.resolve(json('dark'));
    await flush();
    expect(root.dataset.theme).toBe('light');
  });

  it('stops following on disposal, also for listeners that register afterwards', async () => {
    stop = appearance.followAppearance(root);
    stop();
    stop = undefined;
    await vi.waitFor(() => expect(page.socket().sent.filter((m) => 'unlisten' in (m as object))).toHaveLength(2));
    expect(page.socket().listenerIds('appearance-changed')).toEqual([]);
    expect(page.socket().listenerIds('appearance-system-theme')).toEqual([]);
    expect(scheme.listeners.size).toBe(0);
    scheme.set(true);
    expect(root.dataset.theme).toBe('dark');
  });
});
