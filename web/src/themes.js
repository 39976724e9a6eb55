// Colour themes of the program's own look. Every style sheet of that look reads a palette
// colour X as var(--c-X, #X); a theme sets --c-X on the body for every palette colour: the
// green accents turn to the theme's hue, the greys take a faint tint, other colours stay.
// The chosen theme is kept in the pages' shared local storage, so all windows follow it.

export const STORAGE_KEY = 'korv.theme';

export const PALETTE = Object.freeze([
  '000', '0000', '0008', '000a', '000b', '000d', '041', '080808', '0a0a0a', '0c0c0c', '0e0e0e',
  '0fa801', '0fbc01', '0fbc0180', '0fd400', '111', '111e', '141414', '151515', '191919', '1a1a1a',
  '1c1c1c', '1d4a18', '1d6a14', '1f5a17', '222', '262626', '2a1512', '2a2a2a', '2b2b2b', '2c2c2c',
  '2d5a27', '2f6b28', '333', '383838', '3a3a3a', '3c7a33', '444', '4a4a4a', '4bd83a', '555',
  '57e544', '57e544b0', '5a5a5a', '666', '6a6a6a', '777', '7d9c78', '888', '8a8a8a', '969696',
  '999', '9a9a9a', 'aaa', 'b5b5b5', 'bbb', 'cfcfcf', 'cfe8cb', 'd8c37a', 'ddd', 'e0e05a', 'e8e8e8',
  'eee', 'f2f2f2', 'f5c542', 'ff8a7a', 'fff',
]);

const theme = (id, name, accent, vivid, tint, tintAmount, lift = 0) =>
  Object.freeze({ id, name, accent, vivid, tint, tintAmount, lift });

// The first entry is the default.
export const THEMES = Object.freeze([
  theme('', 'Vantu Original', 110, 1, 0, 0),
  theme('midnight', 'Vantu Midnight', 200, 0.8, 218, 0.16, 0.06),
  theme('amber', 'Vantu Amber', 36, 0.85, 30, 0.09),
  theme('dusk', 'Vantu Dusk', 340, 0.55, 275, 0.12, 0.1),
  theme('graphite', 'Vantu Graphite', 210, 0.08, 215, 0.04, 0.14),
]);

/** A palette colour (hex digits, no "#") as [hue in degrees, saturation, lightness, alpha], all but hue 0 to 1. */
export function toHsl(hex) {
  const digits = hex.length <= 4 ? [...hex].map((c) => c + c).join('') : hex;
  const pair = (i) => parseInt(digits.slice(2 * i, 2 * i + 2), 16) / 255;
  const r = pair(0);
  const g = pair(1);
  const b = pair(2);
  const a = digits.length === 8 ? pair(3) : 1;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l, a];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h;
  if (max === r) h = 60 * ((g - b) / d + (g < b ? 6 : 0));
  else if (max === g) h = 60 * ((b - r) / d + 2);
  else h = 60 * ((r - g) / d + 4);
  return [h, s, l, a];
}

const one = (x) => x.toFixed(1);

/** The CSS colour of one palette colour (as hue, saturation, lightness, alpha) under a theme. */
export function recolor(t, h, s, l, a = 1) {
  const alpha = a < 1 ? ` / ${a.toFixed(3)}` : '';
  if (s > 0.2 && h >= 60 && h <= 165) {
    const light = l > 0.3 ? Math.min(0.92, l + t.lift) : l;
    const hue = (t.accent + h - 110 + 360) % 360;
    return `hsl(${one(hue)} ${one(s * t.vivid * 100)}% ${one(light * 100)}%${alpha})`;
  }
  if (s <= 0.2) {
    return `hsl(${t.tint} ${one(t.tintAmount * 100 * (1 - Math.abs(l - 0.45)))}% ${one(l * 100)}%${alpha})`;
  }
  return `hsl(${h} ${s * 100}% ${l * 100}%${alpha})`;
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // storage refused to this page
  }
}

/** The chosen theme: the entry whose id is stored, else the default. */
export function currentTheme() {
  let id = '';
  try {
    id = storage()?.getItem(STORAGE_KEY) ?? '';
  } catch {
    // unreadable storage counts as no choice
  }
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

/** Sets --c-X on the body for every palette colour (removes them for the default theme). */
export function applyTheme(t, doc = globalThis.document) {
  const body = doc?.body;
  if (!body) return;
  for (const hex of PALETTE) {
    if (t.id === '') body.style.removeProperty(`--c-${hex}`);
    else body.style.setProperty(`--c-${hex}`, recolor(t, ...toHsl(hex)));
  }
  body.setAttribute('data-theme', t.id);
}

/** Stores the theme's id for every window and applies it here. */
export function setTheme(id) {
  try {
    storage()?.setItem(STORAGE_KEY, id);
  } catch {
    // a full or refused storage still recolours this window
  }
  applyTheme(THEMES.find((t) => t.id === id) ?? THEMES[0]);
}

let following = false;

/** Applies the chosen theme and again whenever another window chooses one. */
export function followTheme() {
  applyTheme(currentTheme());
  if (following || typeof globalThis.addEventListener !== 'function') return;
  following = true;
  globalThis.addEventListener('storage', (e) => {
    if (e.key === STORAGE_KEY) applyTheme(currentTheme());
  });
}
