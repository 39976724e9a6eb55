// The built-in skin as the generator draws it: every bitmap decodes at its classic size,
// every sprite lies inside its bitmap, and the pixel facts the renderer relies on hold.
import { describe, expect, it } from 'vitest';
import { PNG } from 'pngjs';
import { drawSkin, fontGlyph, glyphLeft } from '../../tools/skin/draw.js';
import {
  MAIN_SPRITES,
  MARQUEE,
  MINI_VIS,
  MINUS,
  NO_MINUS,
  EQ_SPRITES,
  PLAYLIST_SPRITES,
  PLAYLIST_MENUS,
  MENU_ITEM,
  FRAME_CLOSE_DOWN,
  FRAME_MINIMIZE_DOWN,
  GLYPHS,
  TITLE_FONT,
  volumeFrame,
  balanceFrame,
  digitSprite,
  eqSliderFrame,
} from './tables.js';

const files = drawSkin();
const images = Object.fromEntries(
  Object.entries(files)
    .filter(([name]) => name.endsWith('.png'))
    .map(([name, bytes]) => [name.slice(0, -4), PNG.sync.read(bytes)]),
);
const px = (img, x, y) => {
  const i = (y * img.width + x) * 4;
  return `${img.data[i]},${img.data[i + 1]},${img.data[i + 2]}`;
};
const crop = (img, [x, y, w, h]) => {
  const out = [];
  for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) out.push(px(img, i, j));
  return out.join(' ');
};
const plain = (img, rect) => new Set(crop(img, rect).split(' ')).size === 1;

const EXTENTS = {
  main: [275, 116],
  titlebar: [320, 43],
  cbuttons: [136, 36],
  playpaus: [42, 9],
  monoster: [56, 24],
  posbar: [307, 10],
  volume: [68, 433],
  balance: [47, 433],
  shufrep: [92, 85],
  numbers: [90, 13],
  text: [155, 18],
  eqmain: [275, 315],
  pledit: [276, 186],
};

// Every sprite with the bitmap it is cut from.
function sprites() {
  const out = [];
  const bitmapOf = {
    background: 'main', title: 'titlebar', titleOff: 'titlebar', options: 'titlebar', optionsDown: 'titlebar',
    minimize: 'titlebar', minimizeDown: 'titlebar', shade: 'titlebar', shadeDown: 'titlebar', close: 'titlebar',
    closeDown: 'titlebar', clutter: 'titlebar', clutterDown: 'titlebar', playing: 'playpaus', paused: 'playpaus',
    stopped: 'playpaus', notWorking: 'playpaus', working: 'playpaus', stereoOn: 'monoster', stereoOff: 'monoster',
    monoOff: 'monoster', posBar: 'posbar', posThumb: 'posbar', posThumbDown: 'posbar', repeat: 'shufrep',
    shuffle: 'shufrep', eqButton: 'shufrep', plButton: 'shufrep',
  };
  for (const [key, rect] of Object.entries(MAIN_SPRITES)) {
    const rects = Array.isArray(rect[0]) ? rect : [rect];
    const bitmaps = key.startsWith('volumeThumb') ? ['volume', 'balance'] : [bitmapOf[key] ?? 'cbuttons'];
    for (const b of bitmaps) for (const r of rects) out.push([b, key, r]);
  }
  for (let t = 0; t < 28; t++) {
    out.push(['volume', `frame ${t}`, volumeFrame(t)], ['balance', `frame ${t}`, balanceFrame(t)]);
    out.push(['eqmain', `slider ${t}`, eqSliderFrame(t)]);
  }
  for (let d = 0; d < 10; d++) out.push(['numbers', `digit ${d}`, digitSprite(d)]);
  for (const [key, rect] of Object.entries(EQ_SPRITES))
    for (const r of Array.isArray(rect[0]) ? rect : [rect]) out.push(['eqmain', key, r]);
  for (const [key, rect] of Object.entries(PLAYLIST_SPRITES)) out.push(['pledit', key, rect]);
  for (const [menu, { bar, items }] of Object.entries(PLAYLIST_MENUS)) {
    out.push(['pledit', `${menu} bar`, bar]);
    for (const cells of items) for (const [x, y] of cells) out.push(['pledit', menu, [x, y, ...MENU_ITEM]]);
  }
  for (const [ch, [row, col]] of Object.entries(GLYPHS)) out.push(['text', ch, [col * 5, row * 6, 5, 6]]);
  return out;
}

describe('built-in skin', () => {
  it('draws every bitmap at its classic size, and the same bytes every time', () => {
    expect(Object.keys(images).sort()).toEqual(Object.keys(EXTENTS).sort());
    for (const [name, [w, h]] of Object.entries(EXTENTS)) expect([name, images[name].width, images[name].height]).toEqual([name, w, h]);
    const again = drawSkin();
    for (const [name, bytes] of Object.entries(files)) expect(Buffer.compare(again[name], bytes), name).toBe(0);
  });

  it('holds every sprite inside its bitmap', () => {
    for (const [bitmap, key, [x, y, w, h]] of sprites()) {
      const img = images[bitmap];
      expect(x >= 0 && y >= 0 && x + w <= img.width && y + h <= img.height, `${bitmap} ${key}`).toBe(true);
    }
  });

  it('keeps the marquee and the mini visualizer plain in main', () => {
    expect(plain(images.main, MARQUEE)).toBe(true);
    expect(plain(images.main, MINI_VIS)).toBe(true);
  });

  it('lights the minus sign inside the 2 and leaves its blank inside the 1', () => {
    const n = images.numbers;
    const background = px(n, 0, 0);
    const minus = crop(n, MINUS).split(' ');
    expect(new Set(minus).size).toBe(1);
    expect(minus[0]).not.toBe(background);
    expect(crop(n, NO_MINUS).split(' ').every((p) => p === background)).toBe(true);
    expect(MINUS[0] >= digitSprite(2)[0] && MINUS[0] + 5 <= digitSprite(3)[0]).toBe(true);
    // The digits differ from one another.
    const digits = new Set(Array.from({ length: 10 }, (_, d) => crop(n, digitSprite(d))));
    expect(digits.size).toBe(10);
  });

  it('draws each skin-font cell as its title-font glyph with a blank sixth row', () => {
    const t = images.text;
    const background = px(t, GLYPHS[' '][1] * 5, GLYPHS[' '][0] * 6);
    const lit = px(t, GLYPHS['.'][1] * 5 + glyphLeft(TITLE_FONT['.']), GLYPHS['.'][0] * 6 + 4);
    expect(lit).not.toBe(background);
    const borrowed = [...'<>{};|~`'];
    for (const [ch, [row, col]] of Object.entries(GLYPHS)) {
      const rows = fontGlyph(ch);
      if (borrowed.includes(ch)) {
        // Drawn as the character whose cell it borrows.
        expect(Object.entries(GLYPHS).some(([o, cell]) => o !== ch && fontGlyph(o) && cell === GLYPHS[ch])).toBe(true);
        continue;
      }
      expect(rows, ch).toBeTruthy();
      const left = glyphLeft(rows);
      for (let y = 0; y < 6; y++)
        for (let x = 0; x < 5; x++) {
          const on = y < 5 && rows[y][x - left] === '1';
          expect(px(t, col * 5 + x, row * 6 + y), `${ch} at ${x},${y}`).toBe(on ? lit : background);
        }
    }
  });

  it('gives the classic frame a plain band and its window buttons in pledit', () => {
    const p = images.pledit;
    expect(plain(p, [3, 0, 1, 20])).toBe(true);
    expect(plain(p, [3, 21, 1, 20])).toBe(true);
    for (const y of [3, 24])
      for (const x of [167, 158]) expect(plain(p, [x, y, 9, 9]), `${x},${y}`).toBe(false);
    expect(crop(p, FRAME_CLOSE_DOWN)).not.toBe(crop(p, [167, 3, 9, 9]));
    expect(crop(p, FRAME_MINIMIZE_DOWN)).not.toBe(crop(p, [158, 3, 9, 9]));
    expect(crop(p, [167, 3, 9, 9])).not.toBe(crop(p, [158, 3, 9, 9]));
  });

  it('draws pressed, on and unfocused variants unlike the plain ones', () => {
    const S = MAIN_SPRITES;
    const pairs = [
      ['titlebar', S.title, S.titleOff],
      ['titlebar', S.clutter, S.clutterDown],
      ['posbar', S.posThumb, S.posThumbDown],
      ['volume', S.volumeThumb, S.volumeThumbDown],
      ['balance', S.volumeThumb, S.volumeThumbDown],
      ['monoster', S.stereoOn, S.stereoOff],
      ['monoster', [29, 0, 27, 12], S.monoOff],
      ['playpaus', S.working, S.notWorking],
      ['eqmain', EQ_SPRITES.title, EQ_SPRITES.titleOff],
      ['eqmain', EQ_SPRITES.thumb, EQ_SPRITES.thumbDown],
      ['pledit', PLAYLIST_SPRITES.handle, PLAYLIST_SPRITES.handleDown],
    ];
    for (const k of ['options', 'minimize', 'shade', 'close']) pairs.push(['titlebar', S[k], S[k + 'Down']]);
    for (const k of ['previous', 'play', 'pause', 'stop', 'next', 'eject']) pairs.push(['cbuttons', S[k], S[k + 'Down']]);
    for (const k of ['topLeft', 'title', 'topTile', 'topRight']) pairs.push(['pledit', PLAYLIST_SPRITES[k], PLAYLIST_SPRITES[k + 'Off']]);
    for (const { items } of Object.values(PLAYLIST_MENUS))
      for (const [a, b] of items) pairs.push(['pledit', [...a, ...MENU_ITEM], [...b, ...MENU_ITEM]]);
    for (const [bitmap, a, b] of pairs) expect(crop(images[bitmap], a), `${bitmap} ${a}`).not.toBe(crop(images[bitmap], b));
    // Four-state buttons: all four differ.
    for (const [bitmap, rects] of [
      ['shufrep', S.repeat],
      ['shufrep', S.shuffle],
      ['shufrep', S.eqButton],
      ['shufrep', S.plButton],
      ['eqmain', EQ_SPRITES.on],
    ])
      expect(new Set(rects.map((r) => crop(images[bitmap], r))).size, `${bitmap} ${rects[0]}`).toBe(4);
    expect(new Set([S.playing, S.paused, S.stopped].map((r) => crop(images.playpaus, r))).size).toBe(3);
    // Slider steps change the picture.
    expect(crop(images.volume, volumeFrame(0))).not.toBe(crop(images.volume, volumeFrame(27)));
    expect(crop(images.balance, balanceFrame(0))).not.toBe(crop(images.balance, balanceFrame(27)));
    expect(crop(images.eqmain, eqSliderFrame(0))).not.toBe(crop(images.eqmain, eqSliderFrame(27)));
  });

  it('writes 24 valid visualization colours and the playlist colours', () => {
    const lines = files['viscolor.txt'].toString().split('\n').map((l) => l.replace(/\r$/, ''));
    const colours = lines
      .map((l) => l.split(/[^0-9]+/).filter(Boolean).slice(0, 3).map(Number))
      .filter((n) => n.length === 3 && n.every((v) => v <= 255));
    expect(colours).toHaveLength(24);
    const text = files['pledit.txt'].toString();
    expect(text.startsWith('[Text]')).toBe(true);
    for (const key of ['Normal', 'Current', 'NormalBG', 'SelectedBG']) expect(text).toMatch(new RegExp(`^${key}=#[0-9A-F]{6}\\r$`, 'm'));
    expect(text).toMatch(/^Font=\S.*\r$/m);
  });
});
