// The drawing kit of the classic look: the reactive skin state, the addresses of the skin's
// bitmaps, the CSS of one sprite and the skin font's cells. The sprite tables are
// re-exported from tables.js so that a view imports everything from here.
import { insideShell, invoke, listen } from '../lib/bridge.js';
import { GLYPHS, GLYPH_SIZE } from './tables.js';
import './skin.css';

export * from './tables.js';

/** The last known skin state of the back end; the defaults hold until the first answer. */
export const skinState = $state({
  look: 'classic',
  current: null,
  installed: [],
  version: 0,
  colors: { normal: '#00E000', current: '#FFFFFF', normal_bg: '#000000', selected_bg: '#1E3A8A', font: 'Arial' },
  vis: [],
});

function merge(state) {
  if (!state || typeof state !== 'object') return;
  // An answer overtaken by a newer event is dropped.
  if (typeof state.version === 'number' && state.version < skinState.version) return;
  const { colors, ...rest } = state;
  Object.assign(skinState, rest);
  if (colors && typeof colors === 'object') skinState.colors = { ...skinState.colors, ...colors };
}

function baseOverride() {
  const base = globalThis.__KORV_SKIN_BASE__;
  return base === undefined || base === null ? null : String(base);
}

let following = false;

/**
 * Starts following the back end's skin state, once per page; does nothing outside the
 * desktop shell or with the base override set. Views call it when they mount.
 */
export function followSkin() {
  if (following) return;
  following = true;
  if (baseOverride() !== null || !insideShell()) return;
  listen('skin', merge);
  invoke('skin_state').then(merge, () => {
    // Without an answer the defaults stay until the next "skin" event.
  });
}

/**
 * Where a part's bitmap is read from, and whether its name takes ".png": the override, the
 * shell's "skin" scheme, or the built-in skin beside the page.
 */
export function skinBase({ override, inside, userAgent }) {
  if (override !== null) return { base: override, png: true };
  if (inside) {
    const base = String(userAgent ?? '').includes('Windows') ? 'http://skin.localhost/' : 'skin://localhost/';
    return { base, png: false };
  }
  return { base: '/assets/skins/korv-default/', png: true };
}

/** The CSS value url("…") of one part of the current skin. */
export function skinUrl(part) {
  const { base, png } = skinBase({
    override: baseOverride(),
    inside: insideShell(),
    userAgent: globalThis.navigator?.userAgent,
  });
  return `url("${base}${part}${png ? '.png' : ''}?v=${skinState.version}")`;
}

/** The CSS declarations of one sprite box: part, rectangle [x, y, w, h], optional [left, top]. */
export function sprite(part, [x, y, w, h], position) {
  let css = `background-image: ${skinUrl(part)}; background-position: ${-x}px ${-y}px; width: ${w}px; height: ${h}px;`;
  if (position) css += ` left: ${position[0]}px; top: ${position[1]}px;`;
  return css;
}

function cell(ch) {
  return Object.hasOwn(GLYPHS, ch) ? GLYPHS[ch] : null;
}

/** The rectangle of a character's cell in the skin font bitmap "text". */
export function glyph(ch) {
  const lower = String(ch).toLowerCase();
  const found =
    cell(lower) ?? cell(lower.normalize('NFD').replace(/[\u0300-\u036f]/g, '')) ?? GLYPHS[' '];
  const [w, h] = GLYPH_SIZE;
  return [found[1] * w, found[0] * h, w, h];
}
