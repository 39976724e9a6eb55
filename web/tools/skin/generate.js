// Writes the built-in skin's files into a folder: node tools/skin/generate.js OUT_DIR
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { drawSkin } from './draw.js';

const out = process.argv[2];
if (!out) {
  console.error('usage: generate.js OUT_DIR');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
for (const [name, bytes] of Object.entries(drawSkin())) writeFileSync(join(out, name), bytes);
