// @vitest-environment node
import { test, expect } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('.', import.meta.url));

function styleSheets(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return styleSheets(path);
    if (entry.name.endsWith('.css')) return [[path, readFileSync(path, 'utf8')]];
    if (entry.name.endsWith('.svelte')) {
      const styles = [...readFileSync(path, 'utf8').matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)];
      return styles.map((m) => [path, m[1]]);
    }
    return [];
  });
}

// A colour theme recolours the page by setting --c-<digits> on the body, so every colour in
// every style sheet must be read through that variable with itself as the fallback.
test('every colour is a theme variable with itself as fallback', () => {
  const sheets = styleSheets(root);
  expect(sheets.length).toBeGreaterThan(2);
  const loose = sheets.flatMap(([path, css]) => {
    const rest = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/var\(--c-([0-9a-f]{3,8}), #\1\)/g, '');
    const found = rest.match(/#[0-9a-fA-F]{3,8}\b|\b(rgba?|hsla?)\(|var\(--c-[^)]*\)/g) ?? [];
    return found.map((colour) => `${relative(root, path)}: ${colour}`);
  });
  expect(loose).toEqual([]);
});
