// The sprite tables of the classic look: rectangles [x, y, w, h] in pixels of a skin
// bitmap (the bitmap is the part named in each comment), positions [left, top] in pixels of
// the classic window. Buttons with four rectangles list them as off, off pressed, on, on
// pressed.

// The player window.
export const MAIN_SPRITES = Object.freeze({
  background: [0, 0, 275, 116], // main
  title: [27, 0, 275, 14], // titlebar
  titleOff: [27, 15, 275, 14],
  options: [0, 0, 9, 9],
  optionsDown: [0, 9, 9, 9],
  minimize: [9, 0, 9, 9],
  minimizeDown: [9, 9, 9, 9],
  shade: [0, 18, 9, 9],
  shadeDown: [9, 18, 9, 9],
  close: [18, 0, 9, 9],
  closeDown: [18, 9, 9, 9],
  clutter: [304, 0, 8, 43],
  clutterDown: [312, 0, 8, 43],
  previous: [0, 0, 23, 18], // cbuttons
  previousDown: [0, 18, 23, 18],
  play: [23, 0, 23, 18],
  playDown: [23, 18, 23, 18],
  pause: [46, 0, 23, 18],
  pauseDown: [46, 18, 23, 18],
  stop: [69, 0, 23, 18],
  stopDown: [69, 18, 23, 18],
  next: [92, 0, 22, 18],
  nextDown: [92, 18, 22, 18],
  eject: [114, 0, 22, 16],
  ejectDown: [114, 16, 22, 16],
  playing: [0, 0, 9, 9], // playpaus
  paused: [9, 0, 9, 9],
  stopped: [18, 0, 9, 9],
  notWorking: [36, 0, 3, 9],
  working: [39, 0, 3, 9],
  stereoOn: [0, 0, 29, 12], // monoster
  stereoOff: [0, 12, 29, 12],
  monoOff: [29, 12, 27, 12],
  posBar: [0, 0, 248, 10], // posbar
  posThumb: [248, 0, 29, 10],
  // The pressed thumb, where classic bitmaps keep it.
  posThumbDown: [278, 0, 29, 10],
  volumeThumb: [15, 422, 14, 11], // volume, balance
  volumeThumbDown: [0, 422, 14, 11],
  repeat: [[0, 0, 28, 15], [0, 15, 28, 15], [0, 30, 28, 15], [0, 45, 28, 15]], // shufrep
  shuffle: [[28, 0, 47, 15], [28, 15, 47, 15], [28, 30, 47, 15], [28, 45, 47, 15]],
  eqButton: [[0, 61, 23, 12], [46, 61, 23, 12], [0, 73, 23, 12], [46, 73, 23, 12]],
  plButton: [[23, 61, 23, 12], [69, 61, 23, 12], [23, 73, 23, 12], [69, 73, 23, 12]],
});

export const MAIN_POSITIONS = Object.freeze({
  options: [6, 3],
  minimize: [244, 3],
  shade: [254, 3],
  close: [264, 3],
  clutter: [10, 22],
  previous: [16, 88],
  play: [39, 88],
  pause: [62, 88],
  stop: [85, 88],
  next: [108, 88],
  eject: [136, 89],
  status: [26, 28],
  work: [24, 28],
  minus: [36, 32],
  digits: [[48, 26], [60, 26], [78, 26], [90, 26]],
  kbps: [111, 43],
  khz: [156, 43],
  mono: [212, 41],
  stereo: [239, 41],
  volume: [107, 57],
  balance: [177, 57],
  eq: [219, 58],
  pl: [242, 58],
  position: [16, 72],
  shuffle: [164, 89],
  repeat: [210, 89],
  about: [253, 91, 13, 15], // a clickable area, no bitmap
});

// Where the player puts its title text and its mini visualizer (not drawn from a sprite).
export const MARQUEE = Object.freeze([111, 27, 154, 6]);
export const MINI_VIS = Object.freeze([24, 43, 76, 16]);

export const SLIDER_STEPS = 28;
// Volume slider background for step t (0 to 27), in volume.
export const volumeFrame = (t) => [0, 15 * t, 68, 13];
// Balance slider background for step t (0 to 27), in balance.
export const balanceFrame = (t) => [9, 15 * t, 38, 13];
// Time digit d, in numbers.
export const digitSprite = (d) => [9 * d, 0, 9, 13];
export const MINUS = Object.freeze([20, 6, 5, 1]);
export const NO_MINUS = Object.freeze([9, 6, 5, 1]);

// The equalizer window, all in eqmain.
export const EQ_SPRITES = Object.freeze({
  background: [0, 0, 275, 116],
  title: [0, 134, 275, 14],
  titleOff: [0, 149, 275, 14],
  close: [0, 116, 9, 9],
  on: [[10, 119, 26, 12], [128, 119, 26, 12], [69, 119, 26, 12], [187, 119, 26, 12]],
  presets: [224, 164, 44, 12],
  thumb: [0, 164, 11, 11],
  thumbDown: [0, 176, 11, 11],
  graph: [0, 294, 113, 19],
  graphColors: [115, 294, 1, 19],
  preampLine: [0, 314, 113, 1],
});

// Equalizer slider background for step t (0 to 27), in eqmain.
export const eqSliderFrame = (t) => [13 + 15 * (t % 14), 164 + 65 * Math.floor(t / 14), 14, 63];

export const EQ_POSITIONS = Object.freeze({
  close: [264, 3],
  on: [14, 18],
  presets: [217, 18],
  preamp: [21, 38],
  band0: [78, 38],
  bandStep: 18,
});

// The playlist frame, all in pledit; the Off pieces are the unfocused window's.
export const PLAYLIST_SPRITES = Object.freeze({
  topLeft: [0, 0, 25, 20],
  title: [26, 0, 100, 20],
  topTile: [127, 0, 25, 20],
  topRight: [153, 0, 25, 20],
  topLeftOff: [0, 21, 25, 20],
  titleOff: [26, 21, 100, 20],
  topTileOff: [127, 21, 25, 20],
  topRightOff: [153, 21, 25, 20],
  left: [0, 42, 12, 29],
  right: [31, 42, 20, 29],
  bottomLeft: [0, 72, 125, 38],
  bottomRight: [126, 72, 150, 38],
  bottomTile: [179, 0, 25, 38],
  handle: [52, 53, 8, 18],
  handleDown: [61, 53, 8, 18],
});

// The pressed cells of the frame's close and minimize buttons, 9 by 9, in pledit.
export const FRAME_CLOSE_DOWN = Object.freeze([52, 42, 9, 9]);
export const FRAME_MINIMIZE_DOWN = Object.freeze([62, 42, 9, 9]);

// The playlist's five menu strips, in pledit: a bar and its items from the bottom up, each
// item the top-left corners [normal, pressed] of a 22 by 18 cell.
export const MENU_ITEM = Object.freeze([22, 18]);
export const PLAYLIST_MENUS = Object.freeze({
  add: { bar: [48, 111, 3, 54], items: [[[0, 149], [23, 149]], [[0, 130], [23, 130]], [[0, 111], [23, 111]]] },
  remove: {
    bar: [100, 111, 3, 72],
    items: [[[54, 168], [77, 168]], [[54, 149], [77, 149]], [[54, 130], [77, 130]], [[54, 111], [77, 111]]],
  },
  select: {
    bar: [150, 111, 3, 54],
    items: [[[104, 149], [127, 149]], [[104, 130], [127, 130]], [[104, 111], [127, 111]]],
  },
  misc: {
    bar: [200, 111, 3, 54],
    items: [[[154, 149], [177, 149]], [[154, 130], [177, 130]], [[154, 111], [177, 111]]],
  },
  list: {
    bar: [250, 111, 3, 54],
    items: [[[204, 149], [227, 149]], [[204, 130], [227, 130]], [[204, 111], [227, 111]]],
  },
});

// The skin font (the part text): 5 by 6 pixel cells, character to [row, column].
export const GLYPH_SIZE = Object.freeze([5, 6]);
export const GLYPHS = Object.freeze(
  (() => {
    const map = {};
    'abcdefghijklmnopqrstuvwxyz'.split('').forEach((c, i) => (map[c] = [0, i]));
    map['"'] = [0, 26];
    map['@'] = [0, 27];
    map[' '] = [0, 30];
    '0123456789'.split('').forEach((c, i) => (map[c] = [1, i]));
    ['\u2026', '.', ':', '(', ')', '-', "'", '!', '_', '+', '\\', '/', '[', ']', '^', '&', '%', ',', '=', '$', '#'].forEach(
      (c, i) => (map[c] = [1, 10 + i]),
    );
    ['\u00e5', '\u00f6', '\u00e4', '?', '*'].forEach((c, i) => (map[c] = [2, i]));
    const borrow = { '<': '[', '>': ']', '{': '(', '}': ')', ';': ':', '|': '!', '~': '-', '`': "'" };
    for (const [c, from] of Object.entries(borrow)) map[c] = map[from];
    return map;
  })(),
);

// The title font of the classic frame: five rows per character, "1" a lit pixel.
const FONT_ROWS = {
  0: '0110 1011 1101 1001 0110',
  1: '010 110 010 010 111',
  2: '1110 0001 0110 1000 1111',
  3: '1110 0001 0110 0001 1110',
  4: '1010 1010 1111 0010 0010',
  5: '1111 1000 1110 0001 1110',
  6: '0110 1000 1110 1001 0110',
  7: '1111 0001 0010 0100 0100',
  8: '0110 1001 0110 1001 0110',
  9: '0110 1001 0111 0001 0110',
  A: '0110 1001 1111 1001 1001',
  B: '1110 1001 1110 1001 1110',
  C: '0111 1000 1000 1000 0111',
  D: '1110 1001 1001 1001 1110',
  E: '1111 1000 1110 1000 1111',
  F: '1111 1000 1110 1000 1000',
  G: '0111 1000 1011 1001 0111',
  H: '1001 1001 1111 1001 1001',
  I: '111 010 010 010 111',
  J: '0011 0001 0001 1001 0110',
  K: '1001 1010 1100 1010 1001',
  L: '1000 1000 1000 1000 1111',
  M: '1001 1111 1111 1001 1001',
  N: '1001 1101 1011 1001 1001',
  O: '0110 1001 1001 1001 0110',
  P: '1110 1001 1110 1000 1000',
  Q: '0110 1001 1001 1011 0111',
  R: '1110 1001 1110 1010 1001',
  S: '0111 1000 0110 0001 1110',
  T: '11111 00100 00100 00100 00100',
  U: '1001 1001 1001 1001 0110',
  V: '1001 1001 1001 0110 0110',
  W: '1001 1001 1111 1111 1001',
  X: '1001 0110 0110 0110 1001',
  Y: '1001 1001 0111 0001 0110',
  Z: '1111 0010 0100 1000 1111',
  '"': '101 101 000 000 000',
  '@': '0110 1011 1011 1000 0111',
  ' ': '0 0 0 0 0',
  '\u2026': '00000 00000 00000 00000 10101',
  '.': '0 0 0 0 1',
  ':': '0 1 0 1 0',
  '(': '01 10 10 10 01',
  ')': '10 01 01 01 10',
  '-': '000 000 111 000 000',
  "'": '1 1 0 0 0',
  '!': '1 1 1 0 1',
  _: '0000 0000 0000 0000 1111',
  '+': '000 010 111 010 000',
  '\\': '100 100 010 001 001',
  '/': '001 001 010 100 100',
  '[': '11 10 10 10 11',
  ']': '11 01 01 01 11',
  '^': '010 101 000 000 000',
  '&': '0100 1010 0101 1010 0101',
  '%': '1001 0010 0100 1001 0000',
  ',': '0 0 0 1 1',
  '=': '000 111 000 111 000',
  $: '0111 1010 0110 0101 1110',
  '#': '01010 11111 01010 11111 01010',
  '\u00c5': '0110 0110 1001 1111 1001',
  '\u00d6': '1001 0110 1001 1001 0110',
  '\u00c4': '1001 0110 1001 1111 1001',
  '?': '1110 0001 0110 0000 0100',
  '*': '000 101 010 101 000',
};
export const TITLE_FONT = Object.freeze(
  Object.fromEntries(Object.entries(FONT_ROWS).map(([c, rows]) => [c, Object.freeze(rows.split(' '))])),
);
