// Benchmark of the library window (not a test; `make bench` runs it):
//   1. indexTracks, sortTracks, filterTracks and groupTracks over 100,000 synthetic tracks in Node;
//   2. with the probe program given (node bench/library.bench.js <build>/vantu_probe), the time
//      to the first rows of the view over 100,000 tracks in the real webview under Xvfb.
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { indexTracks, sortTracks, filterTracks, groupTracks, makeCollator } from '../src/library/library.js';
import { syntheticTracks } from './tracks.js';

const COUNT = 100000;
const HERE = fileURLToPath(new URL('.', import.meta.url));

function time(label, fn, runs = 5) {
  const times = [];
  let result;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    result = fn();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  console.log(`${label.padEnd(44)} median ${times[runs >> 1].toFixed(1).padStart(8)} ms   min ${times[0].toFixed(1).padStart(8)} ms`);
  return result;
}

function pure() {
  const tracks = syntheticTracks(COUNT);
  const collator = makeCollator('en');
  console.log(`== library module, ${COUNT.toLocaleString('en')} tracks`);
  const index = time('indexTracks', () => indexTracks(tracks, collator));
  // The first sort of a fresh index builds its sort keys; later sorts reuse them.
  time('indexTracks + sortTracks (artist, first)', () => sortTracks(tracks, { key: 'artist' }, indexTracks(tracks, collator)));
  time('sortTracks artist ascending (keys built)', () => sortTracks(tracks, { key: 'artist' }, index));
  time('sortTracks title descending', () => sortTracks(tracks, { key: 'title', descending: true }, index));
  time('sortTracks year descending', () => sortTracks(tracks, { key: 'year', descending: true }, index));
  const sorted = sortTracks(tracks, { key: 'artist' }, index);
  time('filterTracks "love night"', () => filterTracks(sorted, index, 'love night'));
  time('filterTracks "cafe" + group filter', () => filterTracks(sorted, index, 'cafe', { section: 'genre', id: 'love' }));
  time('filterTracks one letter "e"', () => filterTracks(sorted, index, 'e'));
  for (const section of ['artist', 'album', 'genre', 'year']) {
    time(`groupTracks ${section}`, () => groupTracks(tracks, section, collator, index));
  }
}

function startXvfb() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ child, display: `:${text.trim()}` });
    });
    child.on('error', reject);
  });
}

const POLL = `for (let i = 0; i < 2400; i++) {
  if (window.__bench) return JSON.stringify(window.__bench);
  await new Promise((r) => setTimeout(r, 50));
}
return 'timed out';`;

async function webview(probe) {
  const work = mkdtempSync(join(tmpdir(), 'vantu-libbench-'));
  try {
    const pages = join(work, 'pages');
    await build({
      configFile: false,
      root: HERE,
      base: './',
      logLevel: 'silent',
      plugins: [svelte()],
      define: { __VANTU_SITE_DOMAIN__: '"vantu-radio.invalid"' },
      build: { outDir: pages, emptyOutDir: true, rollupOptions: { input: join(HERE, 'library-page.html') } },
    });
    renameSync(join(pages, 'library-page.html'), join(pages, 'index.html'));
    const home = join(work, 'home');
    mkdirSync(home, { recursive: true });
    const { child: xvfb, display } = await startXvfb();
    try {
      const result = await new Promise((resolve, reject) => {
        const child = spawn('dbus-run-session', ['--', probe], {
          stdio: ['ignore', 'pipe', 'pipe'],
          env: {
            PATH: process.env.PATH,
            DISPLAY: display,
            GDK_SCALE: '1',
            NO_AT_BRIDGE: '1',
            WEBKIT_DISABLE_COMPOSITING_MODE: '1',
            HOME: home,
            XDG_DATA_HOME: join(home, 'data'),
            XDG_CACHE_HOME: join(home, 'cache'),
            XDG_CONFIG_HOME: join(home, 'config'),
            XDG_RUNTIME_DIR: '',
            PULSE_SERVER: `unix:${join(work, 'no-sound-server')}`,
            PROBE_PAGES: pages,
            PROBE_EVAL: POLL,
          },
        });
        let out = '';
        child.stdout.on('data', (chunk) => {
          out += chunk;
          const line = out.split('\n').find((l) => l.startsWith('EVAL '));
          if (line) {
            child.kill('SIGTERM');
            resolve(line.slice(5));
          }
        });
        child.on('error', reject);
        child.on('exit', () => resolve(null));
      });
      const parsed = result && JSON.parse(JSON.parse(result));
      console.log(`== library view in the webview (main window 550 x 232)`);
      console.log(JSON.stringify(parsed));
    } finally {
      xvfb.kill();
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

pure();
if (process.argv[2]) await webview(process.argv[2]);
else console.log('(no probe program given: the webview part is left out)');
