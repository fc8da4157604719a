// Part of the whole road under Wine (cli/src/testing/windows/wine_road_e2e.sh): quillet.exe's
// settings window, opened from the island page and shown by Linux's Chromium through the relay,
// changes the island's appearance. Attaches to the browser's debugging port.
//   node e2e/wine-settings.mjs <port>
// Exits 0 when the island page follows the style chosen in the settings window, 1 otherwise.
import { chromium } from 'playwright-core';
import { invokeInPage, waitForPage } from './program.mjs';

const TIMEOUT = 30000;
const browser = await chromium.connectOverCDP(`http://127.0.0.1:${process.argv[2]}`, { timeout: TIMEOUT });
let status = 1;
try {
  const main = await waitForPage(browser, 'main', TIMEOUT);
  if (!main) throw new Error('no main page');
  const before = await main.evaluate(() => document.documentElement.dataset.theme);
  const opened = await invokeInPage(main, 'settings_open', { section: 'appearance' });
  if (opened.error) throw new Error(`settings_open: ${opened.error}`);
  const settings = await waitForPage(browser, 'settings', TIMEOUT);
  if (!settings) throw new Error('settings_open opened no settings page');
  await settings.waitForSelector('#setting-material button[aria-pressed="true"]:not(:disabled)', { timeout: TIMEOUT });
  await settings.click('#setting-material button:has-text("液态玻璃")');
  await settings.waitForSelector('#setting-material button[aria-pressed="true"]:has-text("液态玻璃")', { timeout: TIMEOUT });
  await main.waitForFunction(() => document.documentElement.dataset.theme === 'light', null, { timeout: TIMEOUT });
  console.log(`ok: 液态玻璃 chosen in the settings window; the island page's theme went from ${before} to light`);
  // Wine composes nothing: after the material's two retries the island is solid and its status
  // names the call the system refused.
  const deadline = Date.now() + TIMEOUT;
  let motion = null;
  while (Date.now() < deadline) {
    const layout = await invokeInPage(main, 'island_layout', {});
    if (layout.error) throw new Error(`island_layout: ${layout.error}`);
    motion = layout.answer?.motion ?? null;
    if (motion?.fallback) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const prefix = '液态玻璃后景暂时不可用，已使用纯色背景（';
  if (!motion?.fallback?.startsWith(prefix) || motion.material !== 'black' || motion.requestedMaterial !== 'liquid') {
    throw new Error(`the island's material status: ${JSON.stringify(motion)}`);
  }
  console.log(`ok: the island is solid with the status "${motion.fallback}"`);
  status = 0;
} catch (error) {
  console.log(`FAILED: ${error.message}`);
} finally {
  // Attached, not launched: this only detaches.
  await browser.close().catch(() => {});
}
process.exit(status);
