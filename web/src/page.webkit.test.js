// @vitest-environment node
// The built page in a real WebKitGTK view (the engine of the program's windows) under a
// private X server: each window address is routed to its look and title bar, and the
// engine's own Linux user agent takes the desktop path. Outside the program there is no
// bridge, so every desktop window takes the classic look.
import { test, expect, beforeAll, afterAll } from 'vitest';
import { build } from 'vite';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const WEB = fileURLToPath(new URL('..', import.meta.url));
let work, xvfb, display;

// Starts Xvfb on a free display; it writes the display's number to the descriptor given.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1024x768x24'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let text = '';
    let log = '';
    child.stderr.on('data', (chunk) => (log += chunk));
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ child, display: `:${text.trim()}` });
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${log}`)));
  });
}

function probe(urls) {
  return new Promise((resolve, reject) => {
    const home = join(work, 'home');
    mkdirSync(home, { recursive: true });
    const child = spawn('dbus-run-session', ['--', join(work, 'webkit-probe'), ...urls], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        PATH: process.env.PATH,
        DISPLAY: display,
        GDK_BACKEND: 'x11',
        GDK_SCALE: '1',
        NO_AT_BRIDGE: '1',
        WEBKIT_DISABLE_COMPOSITING_MODE: '1',
        HOME: home,
        XDG_CACHE_HOME: join(home, 'cache'),
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'),
      },
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.stderr.on('data', (chunk) => (err += chunk));
    child.on('error', reject);
    child.on('exit', (code) => {
      const lines = out.split('\n').filter((line) => line.startsWith('{'));
      if (lines.length !== urls.length) reject(new Error(`the probe ended (${code}) with ${lines.length} pages: ${err}`));
      else resolve(lines.map((line) => JSON.parse(line)));
    });
  });
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'vantu-page-'));
  await build({ root: WEB, logLevel: 'silent', build: { outDir: join(work, 'dist'), emptyOutDir: true } });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' });
  execFileSync('cc', [join(WEB, 'src/test/webkit-probe.c'), '-o', join(work, 'webkit-probe'), ...flags.trim().split(/\s+/)]);
  ({ child: xvfb, display } = await startXvfb());
}, 180_000);

afterAll(() => {
  xvfb?.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('every window address gets its look and title bar in WebKitGTK', async () => {
  const page = pathToFileURL(join(work, 'dist', 'index.html')).href;
  const cases = [
    // address suffix, body classes, title bar
    ['', ['museum'], false],
    ['#main', ['museum'], false],
    ['#library', ['museum', 'with-frame'], true],
    ['#radio', ['museum', 'with-frame'], true],
    ['#visualizer', ['museum', 'with-frame'], true],
    ['#playlist', ['museum'], false],
    ['#eq', ['museum'], false],
    ['#tv', ['original'], false],
    ['?tv', ['original'], false],
    ['?tv=1', ['museum'], false],
  ];
  const results = await probe(cases.map(([suffix]) => page + suffix));
  expect(results[0].ua).toContain('X11; Linux');
  expect(results[0].touchPoints).toBe(0);
  expect(results.map(({ classes, bar }) => [classes, bar])).toEqual(cases.map(([, classes, bar]) => [classes, bar]));
}, 300_000);
