// @vitest-environment node
import { expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PALETTE } from './themes.js';

// Only palette colours can be recoloured, so every colour the original look's style sheets
// use must be in it. The skin kit and the classic views draw from the skin instead.
const CLASSIC_ONLY = /(^|\/)skin\/|(^|\/)(Player|Equalizer|Playlist)\.svelte$/;

it('finds every colour of the original look in the palette', () => {
  const root = fileURLToPath(new URL('.', import.meta.url));
  const sheets = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) return sheets(path);
      if (entry.name.endsWith('.css')) return [[path, readFileSync(path, 'utf8')]];
      if (entry.name.endsWith('.svelte')) {
        return [...readFileSync(path, 'utf8').matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => [path, m[1]]);
      }
      return [];
    });
  const palette = new Set(PALETTE);
  const found = sheets(root)
    .filter(([path]) => !CLASSIC_ONLY.test(relative(root, path)))
    .flatMap(([path, css]) => [...css.matchAll(/--c-([0-9a-fA-F]+)/g)].map((m) => [relative(root, path), m[1]]));
  expect(found.length).toBeGreaterThan(10);
  expect(found.filter(([, hex]) => !palette.has(hex)).map((f) => f.join(': '))).toEqual([]);
});
