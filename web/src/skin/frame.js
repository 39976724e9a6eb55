// The classic title bar's geometry, title pixels and colours, as pure functions.
import { PLAYLIST_SPRITES, TITLE_FONT } from './tables.js';

const PIECES = ['topLeft', 'topTile', 'topRight'];

/** The pledit pieces of a focused or unfocused bar. */
export function framePieces(focused) {
  return Object.fromEntries(PIECES.map((k) => [k, PLAYLIST_SPRITES[focused ? k : `${k}Off`]]));
}

/** The title's lit pixels [x, y] in the title font, and its width d in pixels. */
export function titlePixels(text) {
  const pixels = [];
  let pen = 0;
  for (const ch of String(text)) {
    const rows = Object.hasOwn(TITLE_FONT, ch) ? TITLE_FONT[ch] : null;
    if (rows) {
      rows.forEach((row, y) => {
        for (let x = 0; x < row.length; x++) if (row[x] === '1') pixels.push([pen + x, y]);
      });
    }
    // A character without a glyph has width 0 and still leaves the 1-pixel gap.
    pen += (rows ? rows[0].length : 0) + 1;
  }
  return { pixels, width: pen - 1 };
}

/**
 * The bar for a window of the given inner width (CSS pixels) and title, in skin pixels: its
 * width a, the tiles' left edges, the upper-cased title with its width d, and the plain
 * band of width b at g that the title sits on.
 */
export function frameLayout(innerWidth, title) {
  const a = Math.max(100, Math.ceil(innerWidth / 2));
  const count = Math.max(0, Math.ceil((a - 50) / 25));
  const tiles = Array.from({ length: count }, (_, i) => 25 + 25 * i);
  const text = String(title ?? '').toUpperCase();
  const d = titlePixels(text).width;
  const b = d + 12;
  const g = Math.round((a - b) / 2);
  return { a, tiles, right: a - 25, text, d, b, g, close: [a - 11, 3], minimize: [a - 20, 3] };
}

/** The title's colour: an installed skin's playlist colours, else the built-in pair. */
export function titleColor(state, focused) {
  if (state.current != null) return focused ? state.colors.current : state.colors.normal;
  return focused ? '#f4f0e0' : '#a0a0b0';
}

/** A text as a CSS string in double quotation marks. */
export function cssString(text) {
  const escaped = String(text).replace(/[\\"\u0000-\u001f\u007f]/g, (c) =>
    c === '\\' || c === '"' ? `\\${c}` : `\\${c.charCodeAt(0).toString(16)} `,
  );
  return `"${escaped}"`;
}

/** The body variables of the skin's playlist colours, which the HTML views take. */
export function playlistVariables(colors) {
  return {
    '--pl-normal': colors.normal,
    '--pl-current': colors.current,
    '--pl-bg': colors.normal_bg,
    '--pl-sel': colors.selected_bg,
    '--pl-font': `${cssString(colors.font)}, Arial, sans-serif`,
  };
}
