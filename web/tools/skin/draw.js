// The built-in classic skin "korv-default", drawn pixel by pixel from the sprite tables:
// plain panels, one-pixel bevels, seven-segment digits and the brand green. Deterministic:
// the same tables always give the same bytes (no clock, no randomness).
import { PNG } from 'pngjs';
import {
  MAIN_SPRITES as M,
  MAIN_POSITIONS as P,
  MARQUEE,
  MINI_VIS,
  SLIDER_STEPS,
  volumeFrame,
  balanceFrame,
  digitSprite,
  EQ_SPRITES as E,
  EQ_POSITIONS,
  eqSliderFrame,
  PLAYLIST_SPRITES as L,
  PLAYLIST_MENUS,
  MENU_ITEM,
  FRAME_CLOSE_DOWN,
  FRAME_MINIMIZE_DOWN,
  GLYPHS,
  TITLE_FONT,
} from '../../src/skin/tables.js';

const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];

// The palette of the skin.
export const C = {
  green: hex('#57e544'),
  greenDim: hex('#1d6a14'),
  greenDeep: hex('#0f3a0b'),
  lcd: hex('#070b07'),
  panel: hex('#23272c'),
  panelDark: hex('#1a1d21'),
  face: hex('#33383e'),
  facePressed: hex('#272b30'),
  light: hex('#5a626b'),
  dark: hex('#0b0c0e'),
  ink: hex('#c9cfc4'),
  inkDim: hex('#7d8479'),
  inkOff: hex('#5d645b'),
  title: hex('#2c3a2a'),
  titleOff: hex('#2a2d31'),
  amber: hex('#e5c044'),
  black: hex('#000000'),
};

export class Canvas {
  constructor(w, h, fill = C.panel) {
    this.w = w;
    this.h = h;
    this.data = Buffer.alloc(w * h * 4, 255);
    this.rect(0, 0, w, h, fill);
  }
  set(x, y, c) {
    if (x < 0 || y < 0 || x >= this.w || y >= this.h) return;
    const i = (y * this.w + x) * 4;
    this.data[i] = c[0];
    this.data[i + 1] = c[1];
    this.data[i + 2] = c[2];
    this.data[i + 3] = 255;
  }
  get(x, y) {
    const i = (y * this.w + x) * 4;
    return [this.data[i], this.data[i + 1], this.data[i + 2]];
  }
  rect(x, y, w, h, c) {
    for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) this.set(i, j, c);
  }
  // One-pixel bevel: light top and left, dark bottom and right (swapped when sunk).
  bevel(x, y, w, h, sunk = false) {
    const [a, b] = sunk ? [C.dark, C.light] : [C.light, C.dark];
    for (let i = x; i < x + w; i++) this.set(i, y, a), this.set(i, y + h - 1, b);
    for (let j = y; j < y + h; j++) this.set(x, j, a), this.set(x + w - 1, j, b);
  }
  box(x, y, w, h, face, sunk = false) {
    this.rect(x, y, w, h, face);
    this.bevel(x, y, w, h, sunk);
  }
  pattern(x, y, rows, c) {
    rows.forEach((row, j) => [...row].forEach((bit, i) => bit === '1' && this.set(x + i, y + j, c)));
  }
  // Text in a font of rows per character; `gap` pixels between characters.
  text(x, y, str, c, font = MINI_FONT, gap = 1) {
    for (const ch of str) {
      const rows = font[ch];
      if (!rows) {
        x += gap + 3;
        continue;
      }
      this.pattern(x, y, rows, c);
      x += rows[0].length + gap;
    }
  }
  png() {
    const png = new PNG({ width: this.w, height: this.h, colorType: 2, inputColorType: 6 });
    this.data.copy(png.data);
    return PNG.sync.write(png, { colorType: 2, inputColorType: 6, deflateLevel: 9 });
  }
}

export function textWidth(str, font = MINI_FONT, gap = 1) {
  let w = 0;
  for (const ch of str) w += (font[ch] ? font[ch][0].length : 3) + gap;
  return Math.max(0, w - gap);
}

// A 3 by 5 capital font for the skin's labels.
export const MINI_FONT = Object.fromEntries(
  Object.entries({
    A: '010 101 111 101 101',
    B: '110 101 110 101 110',
    C: '011 100 100 100 011',
    D: '110 101 101 101 110',
    E: '111 100 110 100 111',
    F: '111 100 110 100 100',
    G: '011 100 101 101 011',
    H: '101 101 111 101 101',
    I: '111 010 010 010 111',
    K: '101 101 110 101 101',
    L: '100 100 100 100 111',
    M: '101 111 111 101 101',
    N: '110 101 101 101 101',
    O: '010 101 101 101 010',
    P: '110 101 110 100 100',
    Q: '010 101 101 110 011',
    R: '110 101 110 101 101',
    S: '011 100 010 001 110',
    T: '111 010 010 010 010',
    U: '101 101 101 101 111',
    V: '101 101 101 101 010',
    W: '101 101 111 111 101',
    X: '101 101 010 101 101',
    Y: '101 101 010 010 010',
    Z: '111 001 010 100 111',
    ' ': '0 0 0 0 0',
  }).map(([c, rows]) => [c, rows.split(' ')]),
);

// Icons of the transport buttons, 9 pixels high at most.
const ICONS = {
  previous: ['1000001', '1000011', '1000111', '1001111', '1000111', '1000011', '1000001'],
  play: ['1000', '1100', '1110', '1111', '1110', '1100', '1000'],
  pause: ['11011', '11011', '11011', '11011', '11011', '11011', '11011'],
  stop: ['1111111', '1111111', '1111111', '1111111', '1111111', '1111111', '1111111'],
  next: ['1000001', '1100001', '1110001', '1111001', '1110001', '1100001', '1000001'],
  eject: ['0001000', '0011100', '0111110', '1111111', '0000000', '1111111'],
};

const centre = (outer, inner) => Math.floor((outer - inner) / 2);

function iconButton(cv, [x, y, w, h], icon, pressed, colour = C.ink) {
  cv.box(x, y, w, h, pressed ? C.facePressed : C.face, pressed);
  const d = pressed ? 1 : 0;
  cv.pattern(x + centre(w, icon[0].length) + d, y + centre(h, icon.length) + d, icon, pressed ? C.green : colour);
}

function labelButton(cv, [x, y, w, h], label, pressed, lit = false) {
  cv.box(x, y, w, h, pressed ? C.facePressed : C.face, pressed);
  const d = pressed ? 1 : 0;
  const colour = lit ? C.green : pressed ? C.ink : C.inkDim;
  cv.text(x + centre(w, textWidth(label)) + d, y + centre(h, 5) + d, label, colour);
}

// A button with a lamp at its left (a lit label alone where the label needs the room):
// off, off pressed, on, on pressed.
function lampButton(cv, rects, label) {
  rects.forEach(([x, y, w, h], i) => {
    const pressed = i % 2 === 1;
    const on = i >= 2;
    cv.box(x, y, w, h, pressed ? C.facePressed : C.face, pressed);
    const d = pressed ? 1 : 0;
    const lamp = textWidth(label) <= w - 10;
    if (lamp) cv.rect(x + 3 + d, y + centre(h, 3) + d, 3, 3, on ? C.green : C.greenDeep);
    const left = lamp ? 7 : 0;
    const room = w - left - (lamp ? 1 : 0);
    cv.text(x + left + centre(room, textWidth(label)) + d, y + centre(h, 5) + d, label, on ? C.green : C.inkDim);
  });
}

// ---- main: the player's background ---------------------------------------------------

function drawMain() {
  const cv = new Canvas(275, 116, C.panel);
  cv.bevel(0, 0, 275, 116);
  // Title strip (normally covered by the title bar).
  cv.rect(1, 1, 273, 13, C.title);
  // Left display: status, time and the mini visualizer.
  cv.box(20, 22, 88, 41, C.lcd, true);
  // Right display: the scrolling title.
  cv.box(108, 24, 160, 13, C.lcd, true);
  // Bit rate and sample rate readouts with their labels.
  const [kx, ky] = P.kbps;
  cv.box(kx - 1, ky - 1, 17, 8, C.lcd, true);
  cv.text(kx + 18, ky, 'KBPS', C.inkDim);
  const [hx, hy] = P.khz;
  cv.box(hx - 1, hy - 1, 12, 8, C.lcd, true);
  cv.text(hx + 13, hy, 'KHZ', C.inkDim);
  // Slider beds and the position groove.
  cv.rect(P.volume[0] - 1, P.volume[1] - 1, 70, 15, C.panelDark);
  cv.rect(P.balance[0] - 1, P.balance[1] - 1, 40, 15, C.panelDark);
  cv.rect(P.position[0] - 1, P.position[1] - 1, 250, 12, C.panelDark);
  // Transport well.
  cv.rect(14, 86, 118, 22, C.panelDark);
  // Brand mark in the about area: a "V" over a bar.
  const [ax, ay, aw, ah] = P.about;
  cv.box(ax, ay, aw, ah, C.panelDark, true);
  cv.pattern(ax + 2, ay + 3, ['100000001', '100000001', '010000010', '010000010', '001000100', '000101000', '000010000'], C.green);
  cv.rect(ax + 2, ay + 11, 9, 1, C.greenDim);
  // The two areas the player draws itself are left plain.
  cv.rect(...MARQUEE, C.lcd);
  cv.rect(...MINI_VIS, C.lcd);
  return cv;
}

// ---- titlebar -------------------------------------------------------------------------

const TITLE = 'VANTU RADIO';

function drawTitlebar() {
  const cv = new Canvas(320, 43, C.panelDark);
  for (const [rect, active] of [
    [M.title, true],
    [M.titleOff, false],
  ]) {
    const [x, y, w, h] = rect;
    cv.rect(x, y, w, h, active ? C.title : C.titleOff);
    cv.bevel(x, y, w, h);
    // Grooves either side of the name.
    const tw = textWidth(TITLE, TITLE_FONT);
    const tx = x + centre(w, tw);
    for (const gy of [y + 5, y + 8]) {
      cv.rect(x + 30, gy, tx - x - 36, 1, active ? C.greenDim : C.inkOff);
      cv.rect(tx + tw + 6, gy, x + w - (tx + tw + 6) - 44, 1, active ? C.greenDim : C.inkOff);
    }
    cv.text(tx, y + 5, TITLE, active ? C.green : C.inkOff, TITLE_FONT);
  }
  const glyphs = {
    options: ['0000000', '0111110', '0000000', '0111110', '0000000', '0111110'],
    minimize: ['0000000', '0000000', '0000000', '0000000', '0000000', '0111110'],
    shade: ['0111110', '0100010', '0111110', '0000000', '0000000', '0000000'],
    close: ['1000100', '0101000', '0010000', '0101000', '1000100'],
  };
  for (const name of ['options', 'minimize', 'shade', 'close']) {
    for (const pressed of [false, true]) {
      const [x, y, w, h] = M[name + (pressed ? 'Down' : '')];
      cv.box(x, y, w, h, pressed ? C.facePressed : C.face, pressed);
      const g = glyphs[name];
      cv.pattern(x + 1 + (pressed ? 1 : 0), y + centre(h, g.length) + (pressed ? 1 : 0), g, pressed ? C.green : C.ink);
    }
  }
  // The clutter bar: five small buttons, lit when pressed.
  for (const pressed of [false, true]) {
    const [x, y, w, h] = M[pressed ? 'clutterDown' : 'clutter'];
    cv.rect(x, y, w, h, C.panelDark);
    'OAIDV'.split('').forEach((letter, i) => {
      const by = y + 3 + i * 8;
      cv.box(x + 1, by, w - 2, 7, pressed ? C.facePressed : C.face, pressed);
      cv.text(x + 3, by + 1, letter, pressed ? C.green : C.inkDim);
    });
  }
  return cv;
}

// ---- cbuttons, playpaus, monoster -------------------------------------------------------

function drawCbuttons() {
  const cv = new Canvas(136, 36, C.panelDark);
  for (const name of ['previous', 'play', 'pause', 'stop', 'next', 'eject']) {
    iconButton(cv, M[name], ICONS[name], false);
    iconButton(cv, M[name + 'Down'], ICONS[name], true);
  }
  return cv;
}

function drawPlaypaus() {
  const cv = new Canvas(42, 9, C.lcd);
  cv.pattern(...M.playing.slice(0, 2).map((v, i) => v + [2, 1][i]), ['1000', '1100', '1110', '1111', '1110', '1100', '1000'], C.green);
  cv.pattern(M.paused[0] + 2, 1, ['11011', '11011', '11011', '11011', '11011', '11011', '11011'], C.amber);
  cv.rect(M.stopped[0] + 2, 2, 5, 5, C.inkDim);
  cv.rect(M.notWorking[0], 1, 3, 7, C.greenDeep);
  cv.rect(M.working[0], 1, 3, 7, C.green);
  return cv;
}

function drawMonoster() {
  const cv = new Canvas(56, 24, C.lcd);
  const lamp = ([x, y, w, h], label, on) => cv.text(x + centre(w, textWidth(label)), y + centre(h, 5), label, on ? C.green : C.greenDeep);
  lamp(M.stereoOn, 'STEREO', true);
  lamp(M.stereoOff, 'STEREO', false);
  lamp([29, 0, 27, 12], 'MONO', true);
  lamp(M.monoOff, 'MONO', false);
  return cv;
}

// ---- posbar, volume, balance --------------------------------------------------------------

function thumb(cv, [x, y, w, h], pressed) {
  cv.box(x, y, w, h, pressed ? C.greenDim : C.face, false);
  const mid = x + Math.floor(w / 2);
  for (const dx of [-2, 0, 2]) cv.rect(mid + dx, y + 3, 1, h - 6, pressed ? C.green : C.light);
}

function drawPosbar() {
  const cv = new Canvas(307, 10, C.panelDark);
  const [x, y, w, h] = M.posBar;
  cv.box(x, y, w, h, C.lcd, true);
  cv.rect(x + 2, y + 4, w - 4, 2, C.greenDeep);
  thumb(cv, M.posThumb, false);
  thumb(cv, M.posThumbDown, true);
  return cv;
}

// Green for a fill level from 0 (deep) to 1 (the brand green).
const level = (f) => C.greenDeep.map((v, i) => Math.round(v + (C.green[i] - v) * f));

function drawVolume() {
  const cv = new Canvas(68, 433, C.panelDark);
  for (let t = 0; t < SLIDER_STEPS; t++) {
    const [x, y, w, h] = volumeFrame(t);
    cv.box(x, y, w, h, C.lcd, true);
    const fill = Math.round(((w - 4) * t) / (SLIDER_STEPS - 1));
    cv.rect(x + 2, y + 5, fill, 3, level(t / (SLIDER_STEPS - 1)));
    cv.rect(x + 2 + fill, y + 6, w - 4 - fill, 1, C.greenDeep);
  }
  thumb(cv, M.volumeThumb, false);
  thumb(cv, M.volumeThumbDown, true);
  return cv;
}

function drawBalance() {
  const cv = new Canvas(47, 433, C.panelDark);
  for (let t = 0; t < SLIDER_STEPS; t++) {
    const [x, y, w, h] = balanceFrame(t);
    cv.box(x, y, w, h, C.lcd, true);
    const half = Math.floor((w - 4) / 2);
    const fill = Math.round((half * t) / (SLIDER_STEPS - 1));
    const mid = x + 2 + half;
    cv.rect(x + 2, y + 6, w - 4, 1, C.greenDeep);
    cv.rect(mid - fill, y + 5, 2 * fill, 3, level(t / (SLIDER_STEPS - 1)));
    cv.rect(mid, y + 3, 1, h - 6, C.inkDim);
  }
  thumb(cv, M.volumeThumb, false);
  thumb(cv, M.volumeThumbDown, true);
  return cv;
}

// ---- shufrep ------------------------------------------------------------------------------

function drawShufrep() {
  const cv = new Canvas(92, 85, C.panelDark);
  lampButton(cv, M.repeat, 'REPEAT');
  lampButton(cv, M.shuffle, 'SHUFFLE');
  lampButton(cv, M.eqButton, 'EQ');
  lampButton(cv, M.plButton, 'PL');
  return cv;
}

// ---- numbers: seven-segment digits ------------------------------------------------------

// Segments of a 9 by 13 cell; the middle one is row 6, x 2 to 6 (the minus sign is read
// from it in the "2").
const SEGMENTS = {
  a: [2, 1, 5, 1],
  b: [7, 2, 1, 4],
  c: [7, 7, 1, 4],
  d: [2, 11, 5, 1],
  e: [1, 7, 1, 4],
  f: [1, 2, 1, 4],
  g: [2, 6, 5, 1],
};
const DIGIT_SEGMENTS = ['abcdef', 'bc', 'abdeg', 'abcdg', 'bcfg', 'acdfg', 'acdefg', 'abc', 'abcdefg', 'abcdfg'];

function drawNumbers() {
  const cv = new Canvas(90, 13, C.lcd);
  for (let d = 0; d < 10; d++) {
    const [x] = digitSprite(d);
    for (const s of DIGIT_SEGMENTS[d]) {
      const [sx, sy, w, h] = SEGMENTS[s];
      cv.rect(x + sx, sy, w, h, C.green);
    }
  }
  return cv;
}

// ---- text: the skin font ------------------------------------------------------------------

// The title-font glyph drawn in a cell of the skin font: lower-case letters use their
// capitals; narrow glyphs sit in the middle of the 5-pixel cell.
export const fontGlyph = (ch) => TITLE_FONT[ch.toUpperCase()] ?? TITLE_FONT[ch];
export const glyphLeft = (rows) => Math.floor((5 - rows[0].length) / 2);

function drawText() {
  const cv = new Canvas(155, 18, C.lcd);
  for (const [ch, [row, col]] of Object.entries(GLYPHS)) {
    const rows = fontGlyph(ch);
    if (rows) cv.pattern(col * 5 + glyphLeft(rows), row * 6, rows, C.green);
  }
  return cv;
}

// ---- eqmain -----------------------------------------------------------------------------

function eqSlot(cv, x, y, t) {
  // A vertical groove with a bar from the middle: up for boosts (t < 14), down for cuts.
  const [w, h] = [14, 63];
  cv.box(x, y, w, h, C.lcd, true);
  cv.rect(x + 6, y + 3, 2, h - 6, C.greenDeep);
  const mid = y + 31;
  const amount = Math.round((Math.abs(13.5 - t) / 13.5) * 27);
  const top = t < 14 ? mid - amount : mid;
  cv.rect(x + 5, top, 4, amount + 1, level(Math.abs(13.5 - t) / 13.5));
}

function drawEqmain() {
  const cv = new Canvas(275, 315, C.panelDark);
  const [bx, by, bw, bh] = E.background;
  cv.rect(bx, by, bw, bh, C.panel);
  cv.bevel(bx, by, bw, bh);
  cv.rect(1, 1, 273, 13, C.title);
  // Slider beds, their labels, the graph and the scale.
  const [px, py] = EQ_POSITIONS.preamp;
  cv.rect(px - 1, py - 1, 16, 65, C.panelDark);
  cv.text(px + 1, py + 66, 'PRE', C.inkDim);
  const bands = ['60', '170', '310', '600', '1K', '3K', '6K', '12K', '14K', '16K'];
  const DIGITS = Object.fromEntries([...'0123456789K'].map((c) => [c, TITLE_FONT[c]]));
  bands.forEach((label, i) => {
    const x = EQ_POSITIONS.band0[0] + EQ_POSITIONS.bandStep * i;
    cv.rect(x - 1, py - 1, 16, 65, C.panelDark);
    const small = [...label].map((c) => c).join('');
    cv.text(x + centre(14, textWidth(small, DIGITS, 0) - 1), py + 66, small, C.inkDim, DIGITS, 0);
  });
  cv.box(86, 17, 113, 19, C.lcd, true);
  cv.text(45, 40, '+', C.inkDim, TITLE_FONT);
  cv.text(45, 66, '0', C.inkDim, TITLE_FONT);
  cv.text(45, 92, '-', C.inkDim, TITLE_FONT);
  // Title bars.
  for (const [rect, active] of [
    [E.title, true],
    [E.titleOff, false],
  ]) {
    const [x, y, w, h] = rect;
    cv.rect(x, y, w, h, active ? C.title : C.titleOff);
    cv.bevel(x, y, w, h);
    const name = 'EQUALIZER';
    const tw = textWidth(name, TITLE_FONT);
    cv.text(x + centre(w, tw), y + 5, name, active ? C.green : C.inkOff, TITLE_FONT);
  }
  // Close button (drawn over the title's right end by the view).
  const [cx, cy, cw, ch] = E.close;
  cv.box(cx, cy, cw, ch, C.face);
  cv.pattern(cx + 1, cy + 2, ['1000100', '0101000', '0010000', '0101000', '1000100'], C.ink);
  lampButton(cv, E.on, 'ON');
  labelButton(cv, E.presets, 'PRESETS', false);
  thumb(cv, E.thumb, false);
  thumb(cv, E.thumbDown, true);
  for (let t = 0; t < SLIDER_STEPS; t++) {
    const [x, y] = eqSliderFrame(t);
    eqSlot(cv, x, y, t);
  }
  // Graph background, its line colours (top to bottom: red, amber, green) and the preamp line.
  const [gx, gy, gw, gh] = E.graph;
  cv.rect(gx, gy, gw, gh, C.lcd);
  for (let i = 0; i < gw; i += 4) cv.set(gx + i, gy + 9, C.greenDeep);
  const [lx, ly, , lh] = E.graphColors;
  for (let j = 0; j < lh; j++) {
    const f = j / (lh - 1);
    const colour = f < 0.5 ? [229, Math.round(80 + 2 * f * 112), 68] : [Math.round(229 - (f - 0.5) * 2 * 142), 229, 68];
    cv.set(lx, ly + j, colour);
  }
  cv.rect(...E.preampLine, C.amber);
  return cv;
}

// ---- pledit -------------------------------------------------------------------------------

const FRAME_GLYPHS = {
  close: ['1000100', '0101000', '0010000', '0101000', '1000100'],
  minimize: ['0000000', '0000000', '0000000', '0000000', '0111110'],
};

// The top pieces' common face: a plate with a bevelled upper edge and a groove pair.
function topStrip(cv, x, y, w, active) {
  const face = active ? C.title : C.titleOff;
  cv.rect(x, y, w, 20, face);
  for (const gy of [y + 8, y + 11]) cv.rect(x, gy, w, 1, active ? C.greenDim : C.inkOff);
  cv.rect(x, y + 19, w, 1, C.dark);
}

function drawPledit() {
  const cv = new Canvas(276, 186, C.panelDark);
  for (const active of [true, false]) {
    const off = active ? '' : 'Off';
    const face = active ? C.title : C.titleOff;
    const [lx, ly] = L['topLeft' + off];
    topStrip(cv, lx, ly, 25, active);
    cv.rect(lx, ly, 3, 20, C.dark);  // the left edge
    cv.rect(lx + 1, ly, 1, 19, C.light);
    // Column 3 is a plain band of the face colour: the frame stretches it behind a title.
    cv.rect(lx + 3, ly, 1, 20, face);
    cv.rect(lx + 3, ly, 3, 20, face);
    const [tx, ty, tw] = L['title' + off];
    topStrip(cv, tx, ty, tw, active);
    const name = 'PLAYLIST';
    const nw = textWidth(name, TITLE_FONT);
    cv.rect(tx + centre(tw, nw) - 6, ty, nw + 12, 19, face);
    cv.text(tx + centre(tw, nw), ty + 4, name, active ? C.green : C.inkOff, TITLE_FONT);
    const [gx, gy] = L['topTile' + off];
    topStrip(cv, gx, gy, 25, active);
    const [rx, ry] = L['topRight' + off];
    topStrip(cv, rx, ry, 25, active);
    cv.rect(rx + 3, ry + 2, 22, 12, face);
    cv.rect(rx + 22, ry, 3, 20, C.dark);
    cv.rect(rx + 23, ry, 1, 19, C.light);
    // The window buttons: minimize at x 5, close at x 14 of the piece, 3 down.
    for (const [name, bx] of [
      ['minimize', 5],
      ['close', 14],
    ]) {
      cv.box(rx + bx, ry + 3, 9, 9, C.face);
      cv.pattern(rx + bx + 1, ry + 5, FRAME_GLYPHS[name], active ? C.ink : C.inkOff);
    }
  }
  // Pressed window buttons.
  for (const [rect, glyph] of [
    [FRAME_CLOSE_DOWN, FRAME_GLYPHS.close],
    [FRAME_MINIMIZE_DOWN, FRAME_GLYPHS.minimize],
  ]) {
    const [x, y, w, h] = rect;
    cv.box(x, y, w, h, C.facePressed, true);
    cv.pattern(x + 2, y + 3, glyph, C.green);
  }
  // Sides.
  const [sx, sy, sw, sh] = L.left;
  cv.rect(sx, sy, sw, sh, C.panel);
  cv.rect(sx, sy, 1, sh, C.light);
  cv.rect(sx + sw - 1, sy, 1, sh, C.dark);
  const [qx, qy, qw, qh] = L.right;
  cv.rect(qx, qy, qw, qh, C.panel);
  cv.rect(qx, qy, 1, qh, C.light);
  cv.rect(qx + qw - 1, qy, 1, qh, C.dark);
  cv.rect(qx + 5, qy, 10, qh, C.panelDark);  // the scroll track
  // Scroll handle.
  for (const [rect, pressed] of [
    [L.handle, false],
    [L.handleDown, true],
  ]) {
    const [x, y, w, h] = rect;
    cv.box(x, y, w, h, pressed ? C.greenDim : C.face, false);
    for (const dy of [-2, 0, 2]) cv.rect(x + 2, y + Math.floor(h / 2) + dy, w - 4, 1, pressed ? C.green : C.light);
  }
  // Bottom pieces.
  const [blx, bly, blw, blh] = L.bottomLeft;
  cv.rect(blx, bly, blw, blh, C.panel);
  cv.rect(blx, bly, blw, 1, C.light);
  cv.rect(blx, bly, 1, blh, C.light);
  cv.rect(blx, bly + blh - 1, blw, 1, C.dark);
  [
    ['ADD', 14],
    ['REM', 43],
    ['SEL', 72],
    ['MISC', 101],
  ].forEach(([label, x]) => labelButton(cv, [blx + x, bly + 8, 22, 18], label, false));
  const [brx, bry, brw, brh] = L.bottomRight;
  cv.rect(brx, bry, brw, brh, C.panel);
  cv.rect(brx, bry, brw, 1, C.light);
  cv.rect(brx + brw - 1, bry, 1, brh, C.dark);
  cv.rect(brx, bry + brh - 1, brw, 1, C.dark);
  cv.box(brx + 7, bry + 10, 59, 7, C.lcd, true);  // running time
  cv.box(brx + 66, bry + 23, 31, 7, C.lcd, true);  // play time
  const transport = [ICONS.previous, ICONS.play, ICONS.pause, ICONS.stop, ICONS.next, ICONS.eject];
  transport.forEach((icon, k) => {
    const x = brx + 3 + 10 * k;
    cv.box(x, bry + 22, 8, 9, C.face);
    const small = icon.filter((_, j) => j % 2 === 0 || icon.length < 7).map((r) => r.replace(/(.)./g, '$1'));
    cv.pattern(x + centre(8, small[0].length), bry + 22 + centre(9, small.length), small, C.ink);
  });
  labelButton(cv, [brx + 104, bry + 8, 22, 18], 'LIST', false);
  // Resize corner.
  for (let i = 0; i < 4; i++) cv.rect(brx + brw - 4 - 2 * i, bry + brh - 3 - 2 * i, 2 * i + 2, 1, C.inkOff);
  const [tlx, tly, tlw, tlh] = L.bottomTile;
  cv.rect(tlx, tly, tlw, tlh, C.panel);
  cv.rect(tlx, tly, tlw, 1, C.light);
  cv.rect(tlx, tly + tlh - 1, tlw, 1, C.dark);
  // Menu strips.
  const labels = {
    add: ['FILE', 'DIR', 'URL'],
    remove: ['DUP', 'SEL', 'CROP', 'ALL'],
    select: ['ALL', 'NONE', 'INV'],
    misc: ['OPT', 'SHOW', 'SORT'],
    list: ['OPEN', 'SAVE', 'NEW'],
  };
  const [iw, ih] = MENU_ITEM;
  for (const [menu, { bar, items }] of Object.entries(PLAYLIST_MENUS)) {
    const [x, y, w, h] = bar;
    cv.rect(x, y, w, h, C.green);
    cv.rect(x + 1, y, 1, h, C.greenDim);
    items.forEach(([normal, pressed], i) => {
      labelButton(cv, [...normal, iw, ih], labels[menu][i], false);
      labelButton(cv, [...pressed, iw, ih], labels[menu][i], true, true);
    });
  }
  return cv;
}

// ---- the texts ---------------------------------------------------------------------------

export const PLEDIT_TXT = ['[Text]', 'Normal=#57E544', 'Current=#FFFFFF', 'NormalBG=#0A0D0A', 'SelectedBG=#1D6A14', 'Font=Arial', ''].join('\r\n');

// 24 colours: background, grid dots, 16 spectrum rows from the top down, 5 oscilloscope
// shades from the centre line outwards, peak marks.
function viscolorTxt() {
  const lines = [
    [7, 11, 7, 'background'],
    [29, 42, 30, 'grid dots'],
  ];
  for (let k = 0; k < 16; k++) {
    const f = k / 15;
    const c = [Math.round(214 - 200 * f), Math.round(255 - 130 * f), Math.round(120 - 100 * f)];
    lines.push([...c, `spectrum row ${k + 1} from the top`]);
  }
  [
    [235, 255, 225],
    [170, 245, 150],
    [110, 220, 90],
    [70, 180, 60],
    [45, 130, 40],
  ].forEach((c, i) => lines.push([...c, `oscilloscope ${i + 1} from the centre`]));
  lines.push([200, 205, 195, 'peak marks']);
  return lines.map(([r, g, b, what]) => `${r},${g},${b} // ${what}`).join('\r\n') + '\r\n';
}

// Every file of the skin: name to bytes.
export function drawSkin() {
  const bitmaps = {
    main: drawMain,
    titlebar: drawTitlebar,
    cbuttons: drawCbuttons,
    playpaus: drawPlaypaus,
    monoster: drawMonoster,
    posbar: drawPosbar,
    volume: drawVolume,
    balance: drawBalance,
    shufrep: drawShufrep,
    numbers: drawNumbers,
    text: drawText,
    eqmain: drawEqmain,
    pledit: drawPledit,
  };
  const files = {};
  for (const [name, draw] of Object.entries(bitmaps)) files[name + '.png'] = draw().png();
  files['pledit.txt'] = Buffer.from(PLEDIT_TXT);
  files['viscolor.txt'] = Buffer.from(viscolorTxt());
  return files;
}
