// Real-browser checks: Debian's Chromium, headless, driven over its debugging protocol,
// against pages built by Vite and answered from the build folder (nothing goes to the network).
import { build } from 'vite';
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, readFileSync, existsSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB = fileURLToPath(new URL('../..', import.meta.url));
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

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

/**
 * Builds `page` (a path under web/) with the program's own Vite configuration and starts
 * Chromium. Answers { browser, origin, outDir, open(contextOptions), close() }; `open` gives
 * a new context whose requests to `origin` are answered from the build.
 */
export async function startBrowser(page, origin) {
  const executablePath = findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (scripts/install-deps installs it)');
  const work = mkdtempSync(join(tmpdir(), 'vantu-browser-'));
  const outDir = join(work, 'dist');
  await build({
    configFile: join(WEB, 'vite.config.js'),
    root: WEB,
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(WEB, page) } },
  });
  const asRoot = process.getuid?.() === 0;
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: !asRoot,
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
  const contexts = [];
  return {
    browser,
    origin,
    async open(options) {
      const context = await browser.newContext(options);
      contexts.push(context);
      await context.route('**/*', (route) => {
        const url = new URL(route.request().url());
        const file = join(outDir, decodeURIComponent(url.pathname));
        if (url.origin !== origin || !file.startsWith(outDir) || !existsSync(file)) return route.fulfill({ status: 404 });
        return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
      });
      return context;
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close().catch(() => {});
      rmSync(work, { recursive: true, force: true });
    },
  };
}

/** Polls `check` (a function run in the page) until it answers a truthy value, which it answers. */
export async function until(page, check, arg, timeout = 20000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(check, arg);
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${String(check)} (last: ${JSON.stringify(last)})`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
