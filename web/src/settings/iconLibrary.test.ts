import { describe, expect, it, vi } from 'vitest';
import { defaultAppearance } from '../appearance';
import { deferred } from '../framework/fake-bridge';
import type { Appearance, LibraryEntry, LibrarySaveResult, Sheet } from '../records';
import { newEntry } from '../shared/iconLibrary';
import { LibraryManager, panelPlacement, type ChosenFile, type LibraryBackend } from './iconLibrary.svelte';
import { Preferences } from './preferences.svelte';

const record = (revision: number, extra: Partial<Appearance> = {}): Appearance => ({ ...defaultAppearance, revision, ...extra });
const entry = (id: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({ ...newEntry(id), id, assetId: id.padEnd(64, '0'), ...extra });
const file = (name: string, size: number): ChosenFile => ({ name, size, arrayBuffer: () => Promise.resolve(new ArrayBuffer(1)) });
const sheet = (assetId: string, frames = 4): Sheet => ({ assetId, columns: 3, delays: Array.from({ length: frames }, () => 80) });

function setup(backend: Partial<LibraryBackend> = {}, appearance = record(5)) {
  const store = new Preferences({ save: vi.fn(), subscribe: vi.fn() });
  store.accept(appearance);
  store.ready = true;
  const calls = {
    list: vi.fn<LibraryBackend['list']>(() => Promise.resolve([])),
    import: vi.fn<LibraryBackend['import']>(() => Promise.resolve(sheet('s1'))),
    save: vi.fn<LibraryBackend['save']>((saved) =>
      Promise.resolve<LibrarySaveResult>({ entry: { ...saved, id: 'new' }, appearance: record(6, { icon: { kind: 'library', value: 'new' } }) }),
    ),
    remove: vi.fn<LibraryBackend['remove']>(() => Promise.resolve<LibrarySaveResult>({ entry: null, appearance: record(6) })),
  };
  return { store, calls, manager: new LibraryManager(store, { ...calls, ...backend }) };
}

describe('icon library manager', () => {
  it('sends a file of exactly 8 MB and refuses one byte more without a call', async () => {
    const { manager, calls } = setup();
    await manager.importFile(file('big.png', 8_388_609));
    expect(calls.import).not.toHaveBeenCalled();
    expect(manager.error).toBe('请选择不超过 8 MB 的素材。');
    await manager.importFile(file('水獭.gif', 8_388_608));
    expect(calls.import).toHaveBeenCalledTimes(1);
    expect(manager.error).toBe('');
    expect(manager.editing).toMatchObject({ id: '', name: '水獭', assetId: 's1', columns: 3, delays: [80, 80, 80, 80], emoji: null, poster: 0 });
    expect(manager.playing).toBe(true);
  });

  it('puts a replaced sheet into the edited entry, resetting its placement but keeping its tint', async () => {
    const { manager } = setup();
    manager.edit(entry('old', { name: '旧图', scale: 2, x: 0.5, y: -0.3, poster: 2, tint: 'auto', revision: 3, delays: [100, 100, 100] }));
    await manager.importFile(file('other.webp', 10));
    expect(manager.editing).toMatchObject({ id: 'old', name: '旧图', assetId: 's1', scale: 1, x: 0, y: 0, poster: 0, tint: 'auto', revision: 3 });
  });

  it('drops an import answered after a cancel or after a later import', async () => {
    const answers = [deferred<Sheet>(), deferred<Sheet>(), deferred<Sheet>()];
    let next = 0;
    const { manager } = setup({ import: () => answers[next++]!.promise });
    const cancelled = manager.importFile(file('a.png', 10));
    await vi.waitFor(() => expect(next).toBe(1));
    manager.cancelEdit();
    answers[0]!.resolve(sheet('first'));
    await cancelled;
    expect(manager.editing).toBeNull();
    expect(manager.busy).toBe(false);

    const older = manager.importFile(file('b.png', 10));
    const newer = manager.importFile(file('c.png', 10));
    await vi.waitFor(() => expect(next).toBe(3));
    answers[2]!.resolve(sheet('third'));
    await newer;
    answers[1]!.resolve(sheet('second'));
    await older;
    expect(manager.editing?.assetId).toBe('third');
  });

  it('keeps the latest list when an older one answers last, and shows a failed list', async () => {
    const lists = [deferred<LibraryEntry[]>(), deferred<LibraryEntry[]>(), deferred<LibraryEntry[]>()];
    let next = 0;
    const { manager } = setup({ list: () => lists[next++]!.promise });
    const first = manager.load();
    const second = manager.load();
    lists[1]!.resolve([entry('b')]);
    await second;
    lists[0]!.resolve([entry('a')]);
    await first;
    expect(manager.entries.map((listed) => listed.id)).toEqual(['b']);
    expect(manager.loaded).toBe(true);
    const failed = manager.load();
    lists[2]!.reject(new Error('此操作仅允许设置窗口调用'));
    await failed;
    expect(manager.error).toBe('此操作仅允许设置窗口调用');
  });

  it('saves the edited entry with the appearance revision and takes the returned appearance', async () => {
    const { manager, calls, store } = setup();
    expect(manager.addEmoji('🐱🐶')).toBe('请输入一个完整 Emoji。');
    expect(manager.addEmoji('👍🏽')).toBeNull();
    manager.editing!.name = '  点赞  ';
    await manager.save();
    expect(calls.save).toHaveBeenCalledWith(expect.objectContaining({ id: '', name: '点赞', emoji: '👍🏽', assetId: null }), 5);
    expect(store.value.icon).toEqual({ kind: 'library', value: 'new' });
    expect(manager.editing).toBeNull();
    expect(calls.list).toHaveBeenCalledTimes(1);
  });

  it('keeps the editor open with the failure of a save', async () => {
    const { manager } = setup({ save: () => Promise.reject(new Error('此图标已更新，请重新打开调整')) });
    manager.edit(entry('e1', { name: '猫' }));
    await manager.save();
    expect(manager.error).toBe('未能保存，原图标保持不变。此图标已更新，请重新打开调整');
    expect(manager.editing?.id).toBe('e1');
    expect(manager.saving).toBe(false);
  });

  it('deletes the island icon and takes the default appearance back; a failure says so', async () => {
    const used = entry('e1', { name: '猫' });
    const { manager, calls, store } = setup({}, record(5, { icon: { kind: 'library', value: 'e1' } }));
    manager.askDelete(used);
    await manager.confirmDelete();
    expect(calls.remove).toHaveBeenCalledWith('e1', 5);
    expect(store.value).toMatchObject({ revision: 6, icon: { kind: 'builtin', value: 'note' } });
    expect(manager.confirming).toBeNull();
    expect(calls.list).toHaveBeenCalledTimes(1);

    const refused = setup({ remove: () => Promise.reject(new Error('外观已更新，请重试')) });
    refused.manager.askDelete(used);
    await refused.manager.confirmDelete();
    expect(refused.manager.error).toBe('删除未完成。外观已更新，请重试');
    expect(refused.manager.confirming).toEqual(used);
  });

  it('offers the speed while the edited entry or the island library icon has frames to play', async () => {
    const { manager, store } = setup({ list: () => Promise.resolve([entry('still'), entry('moving', { delays: [50, 50] })]) });
    await manager.load();
    expect(manager.speedShown).toBe(false);
    store.accept(record(6, { icon: { kind: 'library', value: 'moving' } }));
    expect(manager.speedShown).toBe(true);
    store.accept(record(7, { icon: { kind: 'library', value: 'still' } }));
    manager.edit(entry('moving', { delays: [50, 50] }));
    expect(manager.speedShown).toBe(true);
  });
});

describe('add-icon panel placement', () => {
  const box = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height });
  const panel = { width: 260, height: 150 };
  const window = { width: 900, height: 680 };
  const content = box(240, 40, 660, 640);

  it.each([
    ['right of the tile when it fits', box(300, 200, 92, 92), { left: 400, top: 200 }],
    ['left of the tile when the right is short', box(700, 200, 92, 92), { left: 432, top: 200 }],
    ['below a tile with no room on either side', box(260, 200, 380, 92), { left: 260, top: 300 }],
    ['above when below would reach the bottom', box(260, 500, 380, 92), { left: 260, top: 342 }],
    ['clamped inside the window', box(260, 5, 630, 40), { left: 260, top: 53 }],
  ])('goes %s', (_, tile, spot) => {
    expect(panelPlacement(tile, panel, content, window)).toEqual(spot);
  });

  it('closes once the tile has scrolled out of the settings content', () => {
    expect(panelPlacement(box(300, -100, 92, 92), panel, content, window)).toBeNull();
  });
});
