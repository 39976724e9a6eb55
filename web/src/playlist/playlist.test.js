import { describe, test, expect } from 'vitest';
import { REVEAL_LABEL } from '../lib/platform.js';
import { menuWire } from '../lib/menu.js';
import {
  frameGeometry,
  handleTop,
  handleFraction,
  bottomBox,
  transportBox,
  stripLayout,
  runningTime,
  playTime,
  rowLabel,
  durationText,
  rowTip,
  facts,
  footerMenus,
  repeatButton,
  contextPlace,
  sortMenu,
  openMenu,
  rowMenu,
  fontFamily,
} from './playlist.js';

const row = (id, fields = {}) => ({ id, title: `T${id}`, artist: '', duration: null, radio: false, missing: false, location: '', ...fields });

describe('classic frame', () => {
  test.each([
    [550, 348, { W: 275, H: 174, top: 9, sides: 4, bottom: 0 }],
    [900, 348, { W: 450, H: 174, top: 16, sides: 4, bottom: 7 }],
    [100, 100, { W: 275, H: 116, top: 9, sides: 2, bottom: 0 }],
  ])('%i x %i', (w, h, want) => {
    const g = frameGeometry(w, h);
    expect({ W: g.W, H: g.H, top: g.topTiles.length, sides: g.sides.length, bottom: g.bottomTiles.length }).toEqual(want);
    expect(g.topTiles[0]).toBe(25);
    expect(g.sides[g.sides.length - 1]).toBe(20 + 29 * (want.sides - 1));
    expect(g.title).toBe(Math.round((want.W - 100) / 2));
    expect(g.close).toEqual([want.W - 11, 3]);
    expect(g.minimize).toEqual([want.W - 20, 3]);
    expect(g.list).toEqual({ left: 24, top: 40, width: 2 * want.W - 64, height: 2 * want.H - 116 });
  });

  test('bottom bar boxes, transport and strips', () => {
    expect(bottomBox(275, 174, 'add')).toEqual([14, 144, 22, 18]);
    expect(bottomBox(450, 174, 'list')).toEqual([300 + 104, 144, 22, 18]);
    expect(bottomBox(275, 174, 'runningTime')).toEqual([125 + 7, 146, 59, 7]);
    expect(transportBox(275, 174, 1)).toEqual([128, 158, 8, 9]);
    expect(transportBox(275, 174, 6)).toEqual([178, 158, 8, 9]);
    const s = stripLayout([43, 144, 22, 18], 4);
    expect(s.boxes[0]).toEqual([43, 144, 22, 18]);
    expect(s.boxes[3]).toEqual([43, 90, 22, 18]);
    expect(s.barAt).toEqual([40, 90]);
  });

  test('scroll handle position and drag', () => {
    expect(handleTop(174, 0)).toBe(20);
    expect(handleTop(174, 1)).toBe(20 + 98);
    expect(handleFraction(174, 0.25, 49)).toBeCloseTo(0.5);
    expect(handleFraction(174, 0.9, 1000)).toBe(1);
    expect(handleFraction(174, 0.1, -1000)).toBe(0);
  });
});

describe('readouts', () => {
  const rows = [row(1, { duration: 180 }), row(2, { radio: true }), row(3)];
  test.each([
    [rows, [], '0:00/3:00+'],
    [rows, [1], '3:00/3:00+'],
    [rows, [2], '0:00/3:00+'],
    [[row(1, { duration: 7507 })], [], '0:00/125:07'],
    [[], [], '0:00/0:00'],
  ])('running time %#', (list, ids, text) => {
    expect(runningTime(list, new Set(ids))).toBe(text);
  });

  test.each([
    [{ status: 'playing', seconds: 65.7 }, ' 1:05'],
    [{ status: 'paused', seconds: 6000 }, '100:00'],
    [{ status: 'stopped', seconds: 5 }, ''],
    [{ status: 'error', seconds: 5 }, ''],
    [null, ''],
  ])('play time %#', (snapshot, text) => {
    expect(playTime(snapshot)).toBe(text);
  });
});

describe('rows', () => {
  test('label, length and tooltip', () => {
    expect(rowLabel(row(1, { artist: 'A', title: '<b>x</b>' }), 0)).toBe('1. A - <b>x</b>');
    expect(durationText(row(1, { radio: true, duration: 10 }), '∞ LIVE')).toBe('∞ LIVE');
    expect(durationText(row(1, { duration: 61 }), 'LIVE')).toBe('1:01');
    expect(durationText(row(1), 'LIVE')).toBe('');
    expect(rowTip(row(1, { missing: true, location: '/gone.mp3' }))).toBe("Can't find /gone.mp3");
    expect(rowTip(row(1, { artist: 'A' }))).toBe('A - T1');
  });

  test('the skin font is quoted, never spliced into CSS', () => {
    expect(fontFamily('Tahoma')).toBe('"Tahoma", Arial, sans-serif');
    expect(fontFamily('x"; } body { color: red')).toBe('"x\\"; } body { color: red", Arial, sans-serif');
    expect(fontFamily('')).toBe('Arial, sans-serif');
  });
});

describe('menus', () => {
  const labels = (tree) => menuWire(tree).items.map((it) => (it.kind === 'separator' ? '-' : `${it.label}${it.enabled ? '' : ' (off)'}`));

  test('sort menu by the snapshot, disabled without rows', () => {
    expect(labels(sortMenu({ shuffle: true, repeat: 'one' }, false, () => {}))).toEqual([
      'Sort by Title (off)',
      'Sort by Artist (off)',
      'Sort by Folder and File (off)',
      '-',
      'Reverse List (off)',
      'Shuffle: On (turn off)',
      'Repeat: This Song (change)',
    ]);
    const tree = sortMenu(null, true, (k, v) => [k, v]);
    expect(tree.slice(5).map((it) => it.label)).toEqual(['Shuffle: Off (turn on)', 'Repeat: Off (change)']);
    expect(tree[6].action()).toEqual(['repeat', 'all']);
    expect(tree[5].action()).toEqual(['shuffle', true]);
  });

  test('open menu lists the saved playlists by name', () => {
    const tree = openMenu([{ id: 4, name: 'Mix' }], (k, v) => [k, v]);
    expect(labels(tree)).toEqual(['Open Playlist File…', '-', 'Mix']);
    expect(tree[2].action()).toEqual(['playList', 4]);
    expect(labels(openMenu([], () => {}))).toEqual(['Open Playlist File…']);
  });

  test.each([
    ['a single file', row(1), 1, ['Play', REVEAL_LABEL, '-', 'Remove']],
    ['a missing file', row(1, { missing: true }), 1, ['Play', 'Locate…', `${REVEAL_LABEL} (off)`, '-', 'Remove']],
    ['a station', row(1, { radio: true }), 1, ['Play', `${REVEAL_LABEL} (off)`, '-', 'Remove']],
    ['two rows', undefined, 2, ['Play (off)', `${REVEAL_LABEL} (off)`, '-', 'Remove']],
  ])('row menu for %s', (_, single, n, want) => {
    expect(labels(rowMenu(single, n, 'Remove', () => {}))).toEqual(want);
  });

  test('own look: an empty queue disables what needs rows', () => {
    const m = footerMenus({ hasRows: false, hasSelection: false, saved: [] });
    const off = Object.values(m)
      .flat()
      .filter((it) => it.enabled === false)
      .map((it) => it.label);
    expect(off.sort()).toEqual(
      ['By artist', 'By folder and file', 'By title', 'Clear playlist', 'Export with relative paths…', 'Export…', 'Keep only selected', 'Remove duplicates', 'Remove selected', 'Reverse', 'Save playlist…'].sort(),
    );
    expect(m.add.every((it) => it.enabled)).toBe(true);
    expect(m.list.find((it) => it.label === 'Open playlist file…').enabled).toBe(true);
    const full = footerMenus({ hasRows: true, hasSelection: false, saved: [{ id: 3, name: 'Mix' }] });
    expect(full.list.slice(4).map((it) => it.label ?? it.kind)).toEqual(['separator', 'Play a saved playlist', 'Mix']);
    expect(full.list[6]).toMatchObject({ action: 'playList', arg: 3 });
    expect(full.remove[0].enabled).toBe(false);
  });
});

describe('own look footer', () => {
  test.each([
    [[row(1, { duration: 7200 }), row(2, { duration: 1800 }), row(3)], '3 · 2 h 30 min'],
    [Array.from({ length: 1500 }, (_, i) => row(i, { duration: 60 })), '1,500 · 1 d 1 h'],
    [[row(1, { duration: 2700 })], '1 · 45 min'],
  ])('facts %#', (rows, text) => {
    expect(facts(rows, 'en-US')).toBe(text);
  });

  test.each([
    ['one', { text: 'REP 1', on: true, tip: 'Repeat: this song' }],
    ['all', { text: 'REP', on: true, tip: 'Repeat: all' }],
    ['off', { text: 'REP', on: false, tip: 'Repeat: off' }],
  ])('repeat button for %s', (repeat, want) => {
    expect(repeatButton({ repeat })).toEqual(want);
  });

  test('the row context menu stays inside the window', () => {
    expect(contextPlace(790, 100, 800, 600)).toEqual({ x: 595, y: 100 });
    expect(contextPlace(100, 590, 800, 600)).toEqual({ x: 100, y: 420 });
    expect(contextPlace(50, 60, 800, 600)).toEqual({ x: 50, y: 60 });
  });
});
