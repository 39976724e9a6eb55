// @vitest-environment node
// The virtual list in a real browser engine: Debian's Chromium, headless, driven over its
// debugging protocol, against a page built by Vite.
import { test, expect, beforeAll, afterAll } from 'vitest';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';
import { mkdtempSync, rmSync, readFileSync, existsSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = fileURLToPath(new URL('../..', import.meta.url));
const ORIGIN = 'http://vlist.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function findOnPath(name) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const path = join(dir, name);
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch {
      // not in this folder
    }
  }
  return null;
}

let work, context, page;

beforeAll(async () => {
  const executablePath = findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (scripts/install-deps installs it)');
  work = mkdtempSync(join(tmpdir(), 'vantu-vlist-'));
  const outDir = join(work, 'dist');
  await build({
    configFile: false,
    root: WEB,
    base: './',
    logLevel: 'silent',
    plugins: [svelte()],
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(WEB, 'src/test/vlist-page.html') } },
  });

  const asRoot = process.getuid?.() === 0;
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath,
    headless: true,
    chromiumSandbox: !asRoot,
    viewport: { width: 400, height: 300 },
    args: [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...(asRoot ? ['--no-sandbox'] : []),
    ],
  });
  // The built page is answered from its folder; nothing goes to the network.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const file = join(outDir, decodeURIComponent(url.pathname));
    if (url.origin !== ORIGIN || !file.startsWith(outDir) || !existsSync(file)) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
  page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(`${ORIGIN}/src/test/vlist-page.html`);
  await page.waitForFunction(() => window.listReady === true, null, { timeout: 60_000 }).catch((err) => {
    throw new Error(`the test page did not start: ${errors.join('; ') || err}`);
  });
}, 180_000);

afterAll(async () => {
  await context?.close();
  if (work) rmSync(work, { recursive: true, force: true });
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
