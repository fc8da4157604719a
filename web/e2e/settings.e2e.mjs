// End-to-end check of the settings window on the real program from a fresh data root: the main
// window opens it; every category (and the licences sub-page) shows its heading with readable text
// and gets a screenshot; the settings search lists matches, Enter locates the chosen setting and
// Esc clears the search; a style chosen on the appearance page is stored and reaches the island
// page; a picture and a two-frame GIF imported into "我的图标" and saved become the island icon on
// the island page (the GIF playing), deleting the icon in use restores the note, a tile click
// selects an entry, the add panel refuses two emoji, and an animated figure reaches the island;
// the privacy page shows what clipboard_settings answers; "settings-navigate" from a second
// settings_open switches the view, and Esc ends with closing the window.
//   node e2e/settings.e2e.mjs [path/to/quillet] [screenshot folder]
// Exits 0 when all holds, 1 on a failure, 77 when the browser or playwright-core is missing.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';
import { lowestContrast } from './contrast.mjs';

import { checks, Failure } from './checks.mjs';
import { prepareProgram } from './start.mjs';

const { driver, binary } = await prepareProgram('settings e2e');
const { startProgram, waitForPage, invokeInPage, waitForNoPage } = driver;
const shots = resolve(process.argv[3] || join(process.cwd(), 'e2e-output'));

const TIMEOUT = 20000;
const { expect, ok, until } = checks('settings e2e', TIMEOUT);

const CATEGORIES = [
  ['appearance', '外观'],
  ['general', '通用'],
  ['position', '位置与窗口'],
  ['editing', '便笺与编辑'],
  ['interaction', '交互与快捷键'],
  ['tools', '快捷动作与工具'],
  ['privacy', '隐私与数据'],
  ['about', '关于与更新'],
];

// A PNG of a filled disc, the picture imported into the icon library.
function discPng(size = 48) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      const inside = (x - size / 2 + 0.5) ** 2 + (y - size / 2 + 0.5) ** 2 <= (size / 2 - 2) ** 2;
      row.set(inside ? [229, 102, 118, 255] : [0, 0, 0, 0], 1 + x * 4);
    }
    rows.push(row);
  }
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// A two-frame GIF (a disc, then a square) of 32 × 32 px, 200 ms a frame. Its LZW data clears the
// code table every two pixels, so that every code stays three bits wide.
function twoFrameGif(size = 32) {
  const le16 = (n) => [n & 0xff, n >> 8];
  const frame = (inside) => {
    const bits = [];
    const put = (code) => {
      for (let i = 0; i < 3; i++) bits.push((code >> i) & 1);
    };
    const pixels = [];
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) pixels.push(inside(x - size / 2 + 0.5, y - size / 2 + 0.5) ? 1 : 0);
    for (let i = 0; i < pixels.length; i += 2) {
      put(4);
      put(pixels[i]);
      if (i + 1 < pixels.length) put(pixels[i + 1]);
    }
    put(5);
    const bytes = [];
    for (let i = 0; i < bits.length; i += 8) bytes.push(bits.slice(i, i + 8).reduce((byte, bit, k) => byte | (bit << k), 0));
    const blocks = [];
    for (let i = 0; i < bytes.length; i += 255) blocks.push(Math.min(255, bytes.length - i), ...bytes.slice(i, i + 255));
    return [0x21, 0xf9, 4, 0x09, ...le16(20), 0, 0, 0x2c, 0, 0, 0, 0, ...le16(size), ...le16(size), 0, 2, ...blocks, 0];
  };
  return Buffer.from([
    ...Buffer.from('GIF89a', 'ascii'),
    ...le16(size),
    ...le16(size),
    0xf1,
    0,
    0,
    ...[0, 0, 0, 84, 134, 219, 255, 255, 255, 0, 0, 0],
    ...[0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0', 'ascii'), 3, 1, 0, 0, 0],
    ...frame((x, y) => x * x + y * y <= (size / 2 - 3) ** 2),
    ...frame((x, y) => Math.abs(x) <= size / 2 - 6 && Math.abs(y) <= size / 2 - 6),
    0x3b,
  ]);
}

const heading = (page) => page.$eval('#settings-content h1', (h) => h.textContent.trim());

async function shoot(page, name) {
  const file = join(shots, `settings-${name}.png`);
  await page.screenshot({ path: file, timeout: 15000, fullPage: true });
  return file;
}

// Transitions end before contrast is read: their length in frames depends on the machine.
async function settled(page) {
  await until('the transitions to end', () =>
    page.evaluate(() =>
      document
        .getAnimations()
        .every((animation) => animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity),
    ),
  );
}

async function readable(page, what) {
  const { ratio, text } = await lowestContrast(page);
  expect(ratio >= 4.5, `${what}: "${text}" has a contrast ratio of ${ratio.toFixed(2)}, below 4.5`);
}

async function run(program) {
  let settings;
  const readableShot = async (name) => {
    await settled(settings);
    await readable(settings, name);
    return shoot(settings, name);
  };
  const browser = await program.attach();
  const main = await waitForPage(browser, 'main', TIMEOUT);
  expect(main, 'no main page');
  await main.waitForSelector('main.island', { timeout: TIMEOUT });
  const opened = await invokeInPage(main, 'settings_open', { section: 'appearance' });
  expect(!opened.error, `settings_open failed: ${opened.error}`);
  settings = await waitForPage(browser, 'settings', TIMEOUT);
  expect(settings, 'settings_open opened no settings page');
  await settings.setViewportSize({ width: 900, height: 680 });
  await settings.waitForSelector('#setting-material button[aria-pressed="true"]:not(:disabled)', { timeout: TIMEOUT });
  expect((await settings.title()) === 'Quillet · 设置', `title: ${await settings.title()}`);
  expect(!(await settings.$('#settings-content [role="alert"].banner')), 'the settings window shows an error banner at start');
  ok('settings_open shows the appearance page with the stored style chosen and no error');

  mkdirSync(shots, { recursive: true });
  for (const [id, name] of CATEGORIES) {
    await settings.click(`nav[aria-label="设置"] button:has-text("${name}")`);
    await until(`the ${id} heading`, async () => (await heading(settings)) === name);
    const current = await settings.$eval('nav[aria-label="设置"] [aria-current="page"]', (b) => b.textContent.trim());
    expect(current === name, `the chosen category reads ${current}`);
    await settled(settings);
    await readable(settings, `category ${id}`);
    ok(`category ${name} is shown and readable (${await shoot(settings, id)})`);
  }

  // About: the identity with the application's version, the update section, and the licences
  // sub-page that Esc leaves for the row that opened it.
  const identity = await settings.$eval('#setting-version', (e) => e.textContent.replace(/\s+/g, ' ').trim());
  expect(/版本 \S+/.test(identity), `the identity reads ${identity}`);
  await settings.waitForSelector('#setting-updates', { timeout: TIMEOUT });
  await settings.click('#setting-licenses');
  await until('the licences sub-page', async () => (await heading(settings)) === '开源许可');
  // The notices arrive after the heading: wait for them rather than read a list still empty.
  const expected = ['svelte', '@tiptap/core', 'lucide', 'libsqlite3-0'];
  const notices = () => settings.$$eval('#setting-licenses .notice .name', (all) => all.map((e) => e.textContent));
  let shipped = [];
  try {
    await until('the notices', async () => {
      shipped = await notices();
      return expected.every((name) => shipped.includes(name));
    });
  } catch {
    // Reported below by name.
  }
  for (const name of expected) expect(shipped.includes(name), `the notices lack ${name}: ${shipped.join(', ')}`);
  await settings.click('#setting-licenses .notice:has(.name:text-is("svelte")) summary');
  const text = await settings.$eval('[aria-label="svelte 许可证全文"]', (e) => e.textContent);
  expect(/Permission is hereby granted/.test(text), 'the svelte notice shows no licence text');
  await readableShot('licenses');
  ok(`the licences list ${shipped.length} shipped packages with their texts`);
  await settings.keyboard.press('Escape');
  await until('Esc to leave the licences', async () => (await heading(settings)) === '关于与更新');
  await until('the licences row to take the focus', () => settings.evaluate(() => document.activeElement?.id === 'setting-licenses'));
  ok(`about shows "${identity}" and the update section; Esc leaves the licences for their row`);

  // Recording a global shortcut: a modifier alone is shown, a bare key is refused, Esc cancels
  // without closing the window, and a combination is committed.
  await settings.click('nav[aria-label="设置"] button:has-text("交互与快捷键")');
  const reveal = '#setting-reveal-shortcut .shortcut-control:not(:disabled)';
  await settings.click(reveal, { timeout: TIMEOUT });
  await settings.waitForSelector('[data-recording="reveal"]', { timeout: TIMEOUT });
  await settings.keyboard.down('Control');
  await settings.waitForSelector('[data-recording="reveal"] kbd:has-text("Ctrl")', { timeout: TIMEOUT });
  await settings.keyboard.up('Control');
  await settings.keyboard.press('F9');
  await settings.waitForSelector('text=请按下含 Ctrl、Alt、Shift 或 Win 的组合键', { timeout: TIMEOUT });
  await settings.keyboard.press('Escape');
  await settings.waitForSelector('[data-recording]', { state: 'detached', timeout: TIMEOUT });
  expect((await heading(settings)) === '交互与快捷键', 'Esc while recording left the category');
  await settings.click(reveal);
  await settings.waitForSelector('[data-recording="reveal"]', { timeout: TIMEOUT });
  await settings.keyboard.press('Control+Alt+F11');
  const outcome = await until('the recorded shortcut', async () => {
    const stored = (await invokeInPage(settings, 'system_status')).answer?.bindings?.reveal;
    if (stored === 'Ctrl+Alt+F11') return `stored ${stored}`;
    const refused = await settings.$('#setting-reveal-shortcut + .record-error');
    return refused ? `refused: ${await refused.textContent()}` : null;
  });
  await readableShot('shortcuts');
  ok(`recording shows modifiers, refuses a bare key, Esc cancels; Ctrl+Alt+F11 is ${outcome}`);

  // The search: two terms, arrows with wrap-around, Enter locates, Esc clears.
  await settings.keyboard.press('Control+f');
  expect(await settings.evaluate(() => document.activeElement?.getAttribute('aria-label') === '搜索设置'), 'Ctrl+F does not focus the search');
  await settings.keyboard.type('图标 大小');
  await settings.waitForSelector('#settings-results #setting-result-icon-size.result-selected', { timeout: TIMEOUT });
  const names = await settings.$$eval('#settings-results [role="option"]', (all) => all.map((o) => o.id));
  expect(JSON.stringify(names) === JSON.stringify(['setting-result-icon-size']), `results for 图标 大小: ${names}`);
  await shoot(settings, 'search');
  await settings.keyboard.press('Enter');
  await settings.waitForSelector('#setting-icon-size.setting-located', { timeout: TIMEOUT });
  const focused = await settings.evaluate(() => document.activeElement?.getAttribute('aria-label'));
  expect(focused === '图标大小', `the located setting's focus is on ${focused}`);
  expect((await settings.$('nav[aria-label="设置"]')) !== null, 'the categories are not back after choosing a result');
  ok('searching "图标 大小" lists one row; Enter opens appearance and focuses the icon-size range');

  // "字体" finds the note font alone; Enter lands on its section with the families read.
  await settings.focus('input[aria-label="搜索设置"]');
  await settings.keyboard.type('字体');
  await settings.waitForSelector('#setting-result-font.result-selected', { timeout: TIMEOUT });
  await settings.keyboard.press('Enter');
  await settings.waitForSelector('#setting-font.setting-located', { timeout: TIMEOUT });
  expect((await heading(settings)) === '便笺与编辑', `searching 字体 lands on ${await heading(settings)}`);
  const fonts = await settings.$$eval('select[aria-label="便笺字体"] option', (all) => all.length);
  const fontError = await settings.$eval('#setting-font ~ .error', (e) => e.textContent);
  expect(fonts > 1 || fontError !== '', 'the font select offers no family and shows no error');
  await shoot(settings, 'font-located');
  ok(`searching "字体" lands on the note font section (${fonts} choices${fontError ? `, ${fontError}` : ''})`);

  // The expanded note size is read from the main window's controls.
  await settings.click('nav[aria-label="设置"] button:has-text("位置与窗口")');
  await until('the window controls', async () => (await settings.inputValue('input[aria-label="便笺宽度"]')) !== '' && !(await settings.$('input[aria-label="便笺宽度"]:disabled')));
  ok(`the expanded note size reads ${await settings.inputValue('input[aria-label="便笺宽度"]')} × ${await settings.inputValue('input[aria-label="便笺高度"]')}`);

  await settings.focus('input[aria-label="搜索设置"]');
  await settings.keyboard.type('没有这种设置');
  await settings.waitForSelector('#settings-results >> text=没有找到相关设置', { timeout: TIMEOUT });
  await settings.keyboard.press('Escape');
  await until('Esc to clear the search', async () => (await settings.inputValue('input[aria-label="搜索设置"]')) === '');
  await settings.waitForSelector('nav[aria-label="设置"]', { timeout: TIMEOUT });
  ok('a search without matches says so and Esc clears it');

  // A style chosen here is stored and the island page follows it: liquid draws light.
  await settings.click('nav[aria-label="设置"] button:has-text("外观")');
  await settings.click('#setting-material button:has-text("液态玻璃")');
  await settings.waitForSelector('#setting-material button[aria-pressed="true"]:has-text("液态玻璃")', { timeout: TIMEOUT });
  await until('the island page to follow the material', () => main.evaluate(() => document.documentElement.dataset.theme === 'light'));
  const stored = await invokeInPage(main, 'appearance_get');
  expect(stored.answer?.material === 'liquid', `stored material: ${JSON.stringify(stored)}`);
  ok('choosing 液态玻璃 stores it and "appearance-changed" reaches the island page');

  // A still icon and its colour.
  await settings.fill('#icon-color-hex', '#abc');
  await settings.keyboard.press('Enter');
  await until('the colour to be stored', async () => (await invokeInPage(main, 'appearance_get')).answer?.iconColor === '#AABBCC');
  await settings.click('[aria-label="静态图标"] button[aria-label="月亮"]');
  await until('the icon to be stored', async () => (await invokeInPage(main, 'appearance_get')).answer?.icon?.value === 'moon');
  await settings.fill('#icon-color-hex', '#12345');
  await settings.keyboard.press('Enter');
  await settings.waitForSelector('#icon-color-error', { timeout: TIMEOUT });
  ok('#abc is stored as #AABBCC, a built-in icon is chosen, and #12345 is refused');
  await shoot(settings, 'appearance-changed');

  // A picture imported into the icon library, saved, becomes the island icon of the island page.
  // The island page renders only while in front; the settings page comes back after the shot.
  const stamp = async (page, name) => {
    const file = join(shots, `${name}.png`);
    await page.bringToFront().catch(() => {});
    const attempt = () => page.screenshot({ path: file, timeout: 8000 }).then(() => file);
    // A page that was in the background may miss the first frame request.
    const taken = await attempt()
      .catch(attempt)
      .catch((error) => `no screenshot: ${error.message.split('\n')[0]}`);
    await settings.bringToFront().catch(() => {});
    return taken;
  };
  await settings.click('#setting-icon-motion button:has-text("我的图标")');
  await settings.waitForSelector('[aria-label="我的图标"] button.add:not(:disabled)', { timeout: TIMEOUT });
  await settings.setInputFiles('input[aria-label="导入我的图标"]', { name: '水獭.png', mimeType: 'image/png', buffer: discPng() });
  await settings.waitForSelector('section[aria-label="调整图标"]', { timeout: TIMEOUT });
  const named = await settings.inputValue('input[aria-label="图标名称"]');
  expect(named === '水獭', `the imported icon is named ${named}`);
  await settings.waitForSelector('section[aria-label="调整图标"] .stage .sheet', { timeout: TIMEOUT });
  await settings.$eval('section[aria-label="调整图标"]', (editor) => editor.scrollIntoView({ block: 'end' }));
  await readableShot('icon-editor');
  await settings.click('section[aria-label="调整图标"] button:has-text("保存并使用")');
  await settings.waitForSelector('section[aria-label="调整图标"]', { state: 'detached', timeout: TIMEOUT });
  const chosen = await until('the library icon to be stored', async () => {
    const icon = (await invokeInPage(main, 'appearance_get')).answer?.icon;
    return icon?.kind === 'library' ? icon.value : null;
  });
  await settings.waitForSelector('[aria-label="我的图标"] .tile.selected button[aria-label="使用 水獭"][aria-pressed="true"]', { timeout: TIMEOUT });
  // Headless, a page in the background renders no frames, so nothing of it counts as on screen;
  // the icon is on the collapsed island (a fresh start shows the island expanded).
  await main.bringToFront().catch(() => {});
  if ((await main.$eval('main.island', (island) => island.dataset.expanded)) === 'true') {
    await main.click('[aria-label="收起便笺"]');
    await until('the island to collapse', () => main.$eval('main.island', (island) => island.dataset.expanded === 'false'));
  }
  await until('the island page to draw the library icon', () =>
    main.evaluate(() => document.querySelector('.island-icon [data-icon-kind="library"] .art .sheet') !== null),
  );
  const islandShot = await stamp(main, 'island-library-icon');
  await readableShot('icon-library');
  ok(`an imported picture is saved as library icon ${chosen.slice(0, 8)}… and drawn by the island page (${islandShot})`);

  // Esc in the editor's name field closes the editor, back to its tile, and leaves the window open.
  await settings.bringToFront().catch(() => {});
  await settings.click('[aria-label="我的图标"] button[aria-label="调整 水獭"]');
  await settings.focus('input[aria-label="图标名称"]');
  await settings.keyboard.press('Escape');
  await settings.waitForSelector('section[aria-label="调整图标"]', { state: 'detached', timeout: TIMEOUT });
  const returned = await settings.evaluate(() => document.activeElement?.getAttribute('aria-label'));
  expect(returned === '调整 水獭' && !settings.isClosed(), `Esc in the icon editor leaves focus on ${returned}`);
  ok('Esc in the icon editor closes only the editor');

  // A two-frame animation: marked as animated, its still frame chosen in the editor, the speed
  // offered, and played by the island page.
  await settings.setInputFiles('input[aria-label="导入我的图标"]', { name: '跳跳.gif', mimeType: 'image/gif', buffer: twoFrameGif() });
  await settings.waitForSelector('section[aria-label="调整图标"] output[for="library-poster"]', { timeout: TIMEOUT });
  const frames = await settings.textContent('section[aria-label="调整图标"] output[for="library-poster"]');
  expect(frames.replace(/\s+/g, ' ').trim() === '1 / 2', `the animation reads ${frames} frames`);
  await settings.waitForSelector('#library-speed', { timeout: TIMEOUT });
  await settings.click('section[aria-label="调整图标"] button:has-text("保存并使用")');
  await settings.waitForSelector('[aria-label="我的图标"] .tile.selected button[aria-label="使用 跳跳"] [aria-label="动画"]', { timeout: TIMEOUT });
  await main.bringToFront().catch(() => {});
  await until('the island page to play the animation', () =>
    main.evaluate(() => document.querySelector('.island-icon [data-icon-kind="library"] .art[data-moving="true"]') !== null),
  );
  await settings.bringToFront().catch(() => {});
  await readableShot('icon-library-animated');
  ok('a two-frame GIF is imported as an animated library icon and the island page plays it');

  // Deleting the icon in use puts the default note back; a click on a tile selects that entry.
  await settings.click('[aria-label="我的图标"] button[aria-label="删除 跳跳"]');
  const asked = await settings.textContent('.library-manager .confirm[role="alert"]');
  expect(asked.includes('删除「跳跳」？当前图标将恢复为默认便笺。'), `the delete confirmation reads ${asked}`);
  await settings.click('.library-manager .confirm button:has-text("删除图标")');
  await settings.waitForSelector('[aria-label="我的图标"] button[aria-label="使用 跳跳"]', { state: 'detached', timeout: TIMEOUT });
  const reset = (await invokeInPage(main, 'appearance_get')).answer?.icon;
  expect(reset?.kind === 'builtin' && reset.value === 'note', `the icon after deleting it: ${JSON.stringify(reset)}`);
  await settings.click('[aria-label="我的图标"] button[aria-label="使用 水獭"]');
  await until('the library icon to be selected again', async () => (await invokeInPage(main, 'appearance_get')).answer?.icon?.value === chosen);
  ok('deleting the icon in use restores the default note, and a click on a tile selects that entry');

  // An emoji goes through the add panel into the editor; Esc steps back and closes the panel.
  await settings.click('[aria-label="我的图标"] button.add');
  await settings.waitForSelector('[role="dialog"][aria-label="添加图标"]', { timeout: TIMEOUT });
  await settings.click('[role="dialog"] button:has-text("添加 Emoji")');
  await settings.fill('input[aria-label="添加 Emoji"]', '🐱🐶');
  await settings.keyboard.press('Enter');
  await settings.waitForSelector('[role="dialog"] >> text=请输入一个完整 Emoji。', { timeout: TIMEOUT });
  await shoot(settings, 'icon-add-emoji');
  await settings.keyboard.press('Escape');
  await settings.waitForSelector('[role="dialog"][aria-label="添加图标"]', { timeout: TIMEOUT });
  await settings.keyboard.press('Escape');
  await settings.waitForSelector('[role="dialog"][aria-label="添加图标"]', { state: 'hidden', timeout: TIMEOUT });
  expect((await heading(settings)) === '外观', 'Esc in the add panel left the appearance page');
  ok('two emoji are refused in the add panel; Esc returns to its choices, then closes it');

  // An animated figure drawn by the page reaches the island too.
  await settings.click('#setting-icon-motion button:has-text("动画图标")');
  await settings.click('[aria-label="动画图标"] button:has-text("小马")');
  await until('the animated icon to be stored', async () => (await invokeInPage(main, 'appearance_get')).answer?.icon?.value === 'horse');
  await until('the island page to draw the horse', () => main.evaluate(() => document.querySelector('.island-icon [data-figure="horse"]') !== null));
  await settings.waitForSelector('select[aria-label="动画速度"]', { timeout: TIMEOUT });
  await readableShot('icon-animated');
  ok(`choosing 小马 stores it and the island page draws it (${await stamp(main, 'island-animated-icon')})`);

  // A page archived by the island is read in the archived list, deleted from there and restored
  // from the recently deleted list through the main window.
  const seeded = { pageId: 'seeded-otter', schemaVersion: 1, revision: 1, title: '水獭观察', document: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: '水獭在河边晒太阳' }] }] } };
  const saved = await invokeInPage(main, 'storage_save', { requestId: 'seed', page: seeded });
  expect(!saved.error, `storage_save failed: ${saved.error}`);
  const archived = await invokeInPage(main, 'organization_apply', {
    change: { kind: 'move', id: seeded.pageId, revision: saved.answer?.revision ?? 1, from: 'daily', to: 'archived', blank: '6f1c7f0e-3c55-4d7b-9a39-2f1f2d7a9c11' },
    silent: true,
  });
  expect(!archived.error && !archived.answer?.error, `archiving failed: ${JSON.stringify(archived)}`);
  await settings.click('nav[aria-label="设置"] button:has-text("隐私与数据")');
  await settings.waitForSelector('#setting-storage .path:not(:has-text("读取中…"))', { timeout: TIMEOUT });
  const history = await invokeInPage(settings, 'clipboard_settings');
  expect(typeof history.answer?.limit === 'number', `clipboard_settings: ${JSON.stringify(history)}`);
  await until('the clipboard limit read natively', async () => (await settings.inputValue('input[aria-label="剪贴板历史条数上限"]')) === String(history.answer.limit));
  await readableShot('privacy');
  ok(`the privacy page shows the clipboard history limit ${history.answer.limit} that clipboard_settings answers`);
  await settings.click('#setting-archived');
  await settings.click(`[data-page="${seeded.pageId}"]`, { timeout: TIMEOUT });
  await settings.waitForSelector('[aria-label="页面只读预览"] >> text=水獭在河边晒太阳', { timeout: TIMEOUT });
  await readableShot('archived-reader');
  await settings.click('[aria-label="归档页更多操作"]');
  await settings.click('[role="menuitem"]:has-text("删除")');
  await settings.waitForSelector('.toast >> text=已移到最近删除', { timeout: TIMEOUT });
  await settings.click('.back:has-text("隐私与数据")');
  await settings.click('#setting-deleted');
  await settings.click(`[data-page="${seeded.pageId}"]`, { timeout: TIMEOUT });
  await settings.click('button:has-text("恢复到归档")', { timeout: TIMEOUT });
  await settings.waitForSelector('.toast >> text=已恢复到原归属', { timeout: TIMEOUT });
  await readableShot('deleted-restored');
  const back = await invokeInPage(settings, 'organization_list', { state: 'archived', query: '', offset: 0 });
  expect(back.answer?.items?.some((entry) => entry.pageId === seeded.pageId), `archived after restoring: ${JSON.stringify(back)}`);
  ok('a page archived by the island is read, deleted and restored to the archive from the settings window');

  // A second settings_open reaches the open window as "settings-navigate"; Esc then closes it.
  await settings.click('nav[aria-label="设置"] button:has-text("通用")');
  const again = await invokeInPage(main, 'settings_open', { section: 'about' });
  expect(!again.error, `settings_open (about) failed: ${again.error}`);
  await until('the about category', async () => (await heading(settings)) === '关于与更新');
  await settings.focus('input[aria-label="搜索设置"]');
  await settings.keyboard.type('字体');
  await settings.waitForSelector('#setting-result-font', { timeout: TIMEOUT });
  await settings.keyboard.press('Escape');
  await until('Esc to clear the search', async () => (await settings.inputValue('input[aria-label="搜索设置"]')) === '');
  // The window may close before the key's release reaches it.
  await settings.keyboard.press('Escape').catch(() => {});
  expect(await waitForNoPage(browser, 'settings', TIMEOUT), 'the second Esc did not close the settings window');
  ok('settings_open on an open window navigates it; Esc clears the search, then closes the window');
}

const program = await startProgram({ binary, timeout: TIMEOUT });
let failed = false;
try {
  await run(program);
} catch (error) {
  failed = true;
  console.error(`settings e2e: FAIL: ${error instanceof Failure ? error.message : error.stack}`);
  console.error(program.output?.() ?? '');
} finally {
  await program.stop();
}
process.exit(failed ? 1 : 0);
