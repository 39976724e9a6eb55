// @vitest-environment node
// The virtual list in a real browser engine: Debian's Chromium, headless, driven over its
// debugging protocol, against a page built by Vite.
import { test, expect, beforeAll, afterAll } from 'vitest';
import { PNG } from 'pngjs';
import { startBrowser } from '../test/chromium.js';

const ORIGIN = 'http://vlist.test';

let chrome, page;

beforeAll(async () => {
  chrome = await startBrowser('src/test/vlist-page.html', ORIGIN);
  const context = await chrome.open({ viewport: { width: 400, height: 300 } });
  page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(`${ORIGIN}/src/test/vlist-page.html`);
  await page.waitForFunction(() => window.listReady === true, null, { timeout: 60_000 }).catch((err) => {
    throw new Error(`the test page did not start: ${errors.join('; ') || err}`);
  });
}, 180_000);

afterAll(async () => {
  await chrome?.close();
});

// Waits until the list has redrawn for its measured height and scroll position.
async function settled() {
  await page.waitForFunction(
    () => {
      const s = window.listState();
      return s.count <= s.bound && s.covers && s.contiguous;
    },
    null,
    { timeout: 60_000, polling: 50 },
  );
  return page.evaluate(() => window.listState());
}

test('10,000 rows: a bounded window of rows covers the view at the top, middle and end', async () => {
  const top = await settled();
  expect(top.clientHeight).toBe(200);
  expect(top.scrollHeight).toBe(240000);
  expect(top.first).toBe(0);
  expect(top.count).toBeLessThanOrEqual(Math.ceil(200 / 24) + 1 + 16);

  await page.evaluate(() => window.scrollList(0.5));
  const middle = await settled();
  expect(middle.scrollTop).toBeGreaterThan(100000);
  expect(middle.first).toBeGreaterThan(4000);
  expect(middle.count).toBeLessThanOrEqual(middle.bound);

  await page.evaluate(() => window.scrollList(1));
  const end = await settled();
  expect(end.last).toBe(9999);
  expect(end.count).toBeLessThanOrEqual(end.bound);

  await page.evaluate(() => window.scrollList(0));
  await settled();

  const shot = PNG.sync.read(await page.screenshot({ clip: { x: 0, y: 0, width: 320, height: 200 } }));
  const colours = new Set();
  for (let i = 0; i < shot.data.length; i += 4) colours.add(shot.data.readUInt32BE(i));
  expect(colours.size).toBeGreaterThan(2);
}, 180_000);
