import { describe, test, expect, vi } from 'vitest';
import {
  foldText,
  groupKey,
  groupTracks,
  indexTracks,
  sortTracks,
  filterTracks,
  totalTime,
  readViewState,
  listRows,
  radioRows,
  cellText,
  clampWidth,
  emptyText,
  countText,
  placeMenu,
  versionFollower,
  makeCollator,
} from './library.js';

const EN = makeCollator('en');

let nextId = 1;
function track(fields) {
  return {
    id: nextId++,
    path: `/m/${nextId}.mp3`,
    title: '',
    artist: '',
    albumArtist: '',
    album: '',
    genre: '',
    track: null,
    disc: null,
    year: null,
    duration: null,
    art: null,
    ...fields,
  };
}

const titles = (rows) => rows.map((r) => r.title);
const sorted = (rows, sort) => titles(sortTracks(rows, sort, indexTracks(rows, EN)));

describe('folding and group ids', () => {
  test.each([
    ['Zoë Ölen', 'zoe olen'],
    ['ÉCOLE', 'ecole'],
    ['Mötley Crüe', 'motley crue'],
    ['plain ASCII', 'plain ascii'],
    ['Ａｂ', 'ａｂ'],
  ])('%s folds to %s', (text, folded) => {
    expect(foldText(text)).toBe(folded);
  });

  test('albums of one name by two artists are two groups, one artist across albums is one', () => {
    const a = track({ title: 'a', album: 'Greatest Hits', artist: 'Queen' });
    const b = track({ title: 'b', album: 'greatest hits', artist: 'ABBA' });
    const c = track({ title: 'c', album: 'Greatest Hits', artist: 'Someone', albumArtist: 'QUEEN' });
    expect(groupKey(a, 'album')).toBe('greatest hits\0queen');
    expect(groupKey(b, 'album')).not.toBe(groupKey(a, 'album'));
    expect(groupKey(c, 'album')).toBe(groupKey(a, 'album'));
    expect(groupKey(c, 'artist')).toBe('queen');
    expect(groupKey(track({ album: '' , artist: 'X' }), 'album')).toBe('');
    expect(groupKey(track({ year: 1999 }), 'year')).toBe('1999');
  });

  test('groups: label and detail of the first track, counts, empty group last, years newest first', () => {
    const rows = [
      track({ album: 'Blue', artist: 'Joni' }),
      track({ album: 'blue', artist: 'joni' }),
      track({ album: 'Blue', artist: 'Weezer' }),
      track({ album: '', artist: 'Nobody' }),
      track({ album: 'Album 10', artist: 'Z' }),
      track({ album: 'Album 9', artist: 'Z' }),
    ];
    expect(groupTracks(rows, 'album', EN).map((g) => [g.label, g.detail, g.count])).toEqual([
      ['Album 9', 'Z', 1],
      ['Album 10', 'Z', 1],
      ['Blue', 'Joni', 2],
      ['Blue', 'Weezer', 1],
      ['', 'Nobody', 1],
    ]);
    const years = [track({ year: 1999 }), track({ year: null }), track({ year: 2021 }), track({ year: 2005 }), track({ year: 2021 })];
    expect(groupTracks(years, 'year', EN).map((g) => [g.label, g.count])).toEqual([
      ['2021', 2],
      ['2005', 1],
      ['1999', 1],
      ['', 1],
    ]);
    // The index's precomputed ids give the same groups.
    expect(groupTracks(years, 'year', EN, indexTracks(years, EN))).toEqual(groupTracks(years, 'year', EN));
  });
});

describe('sorting', () => {
  const rows = [
    track({ title: 'b', artist: 'Beta', year: 2001, duration: 200 }),
    track({ title: 'none', artist: '', year: null, duration: null }),
    track({ title: 'a', artist: 'alpha', year: 1990, duration: 61 }),
    track({ title: 'c', artist: 'Éclair', year: 2010, duration: 10 }),
  ];

  test.each([
    ['artist ascending', { key: 'artist' }, ['a', 'b', 'c', 'none']],
    ['artist descending', { key: 'artist', descending: true }, ['c', 'b', 'a', 'none']],
    ['year ascending', { key: 'year' }, ['a', 'b', 'c', 'none']],
    ['year descending', { key: 'year', descending: true }, ['c', 'b', 'a', 'none']],
    ['time descending', { key: 'duration', descending: true }, ['b', 'a', 'c', 'none']],
    ['a stale key sorts by artist ascending', { key: 'rating', descending: true }, ['a', 'b', 'c', 'none']],
  ])('%s: empty values stay last', (_, sort, order) => {
    expect(sorted(rows, sort)).toEqual(order);
  });

  test('ties by artist, album, disc, track (absent as 0), then title; numbers in texts by value', () => {
    const same = { genre: 'Rock' };
    const rows2 = [
      track({ ...same, title: 'z', artist: 'B', album: 'X', disc: 1, track: 1 }),
      track({ ...same, title: 'y', artist: 'A', album: 'Y', disc: 2, track: 1 }),
      track({ ...same, title: 'x', artist: 'A', album: 'Y', disc: 1, track: 2 }),
      track({ ...same, title: 'w', artist: 'A', album: 'Y', disc: 1, track: null }),
      track({ ...same, title: 'v2', artist: 'A', album: 'Y', disc: null, track: null }),
      track({ ...same, title: 'v10', artist: 'A', album: 'Y', disc: null, track: null }),
      track({ ...same, title: 'u', artist: 'A', album: 'X', disc: 9, track: 9 }),
    ];
    expect(sorted(rows2, { key: 'genre' })).toEqual(['u', 'v2', 'v10', 'w', 'x', 'y', 'z']);
    // Descending flips the column only; the tie order stays.
    expect(sorted(rows2, { key: 'genre', descending: true })).toEqual(['u', 'v2', 'v10', 'w', 'x', 'y', 'z']);
    expect(sorted([track({ title: 'Track 10' }), track({ title: 'track 9' }), track({ title: 'Track 1' })], { key: 'title' })).toEqual([
      'Track 1',
      'track 9',
      'Track 10',
    ]);
  });
});

describe('searching', () => {
  const rows = [
    track({ title: 'Bohemian Rhapsody', artist: 'Queen', album: 'A Night at the Opera' }),
    track({ title: 'Café del Mar', artist: 'Energy 52', album: 'Café' }),
    track({ title: 'Rhapsody in Blue', artist: 'Gershwin', albumArtist: 'Bernstein', album: 'Classics', genre: 'queen' }),
  ];
  const index = indexTracks(rows, EN);
  const find = (q, filter) => titles(filterTracks(rows, index, q, filter));

  test.each([
    ['two words in different fields', 'queen rhapsody', ['Bohemian Rhapsody']],
    ['accents and case ignored both ways', 'CAFE', ['Café del Mar']],
    ['a word inside a field', 'hapso', ['Bohemian Rhapsody', 'Rhapsody in Blue']],
    ['the album artist counts', 'bernstein', ['Rhapsody in Blue']],
    ['the genre does not', 'queen blue', []],
    ['extra white space', '  rhapsody   ', ['Bohemian Rhapsody', 'Rhapsody in Blue']],
    ['empty query', '', ['Bohemian Rhapsody', 'Café del Mar', 'Rhapsody in Blue']],
  ])('%s', (_, q, expected) => {
    expect(find(q)).toEqual(expected);
  });

  test('a group filter keeps its group only, with or without words', () => {
    const filter = { section: 'artist', id: 'bernstein' };
    expect(find('', filter)).toEqual(['Rhapsody in Blue']);
    expect(find('bohemian', filter)).toEqual([]);
  });

  test('the search texts are folded once per list, not per query', () => {
    const spy = vi.spyOn(String.prototype, 'normalize');
    const idx = indexTracks(rows, EN);
    const folds = spy.mock.calls.length;
    filterTracks(rows, idx, 'x');
    filterTracks(rows, idx, 'y');
    expect(spy.mock.calls.length - folds).toBe(0);
    spy.mockRestore();
  });
});

describe('texts', () => {
  test.each([
    [[{ duration: 2 * 86400 + 5 * 3600 + 59 * 60 }], '2 d 5 h'],
    [[{ duration: 3 * 3600 + 12 * 60 + 59 }], '3 h 12 min'],
    [[{ duration: 44 * 60 + 30 }, { duration: 31 }, { duration: null }, { radio: true }], '45 min'],
    [[], '0 min'],
    [[{ duration: 86400 }], '1 d 0 h'],
  ])('totalTime %#', (rows, text) => {
    expect(totalTime(rows)).toBe(text);
  });

  test.each([
    [{ duration: 125.9 }, 'duration', '2:05'],
    [{ duration: 5 }, 'duration', '0:05'],
    [{ duration: null }, 'duration', ''],
    [{ duration: null, radio: true }, 'duration', 'LIVE'],
    [{ track: 7 }, 'track', '7'],
    [{ year: null }, 'year', ''],
    [{ title: '<b>x</b>' }, 'title', '<b>x</b>'],
  ])('cell %o %s', (row, key, text) => {
    expect(cellText(row, key)).toBe(text);
  });

  test('footer counts and empty-table texts', () => {
    expect(countText([{ duration: 60 }], 0)).toBe('1 song · 1 min');
    expect(countText([{ duration: 60 }, {}], 2)).toBe('2 songs · 1 min · 2 selected');
    expect(countText([], 1)).toBe('0 songs · 0 min');
    expect(emptyText({ query: 'abc', scanning: true, listOpen: true })).toBe('Nothing matches "abc"');
    expect(emptyText({ query: '', scanning: true, listOpen: true })).toBe('Looking for music…');
    expect(emptyText({ query: '', scanning: false, listOpen: true })).toBe('This playlist is empty');
    expect(emptyText({ query: '', scanning: false, listOpen: false })).toBe('No music here yet');
  });

  test('widths and menus stay within their limits', () => {
    expect([10, 36, 120, 800, 5000].map(clampWidth)).toEqual([36, 36, 120, 800, 800]);
    expect(placeMenu(500, 400, 600, 500, 210, 190)).toEqual({ x: 390, y: 310 });
    expect(placeMenu(20, 30, 600, 500, 210, 190)).toEqual({ x: 20, y: 30 });
    expect(placeMenu(20, 30, 100, 100, 210, 190)).toEqual({ x: 0, y: 0 });
  });
});

describe('stored view state', () => {
  test.each([
    [null, { sort: { key: 'artist', descending: false }, widths: {}, hidden: [], expanded: 'artist' }],
    [{}, { sort: { key: 'artist', descending: false }, widths: {}, hidden: [], expanded: null }],
    [
      { sort: { key: 'year', descending: true }, widths: { title: 300, bad: 'x' }, hidden: ['genre'], expanded: 'saved' },
      { sort: { key: 'year', descending: true }, widths: { title: 300 }, hidden: ['genre'], expanded: 'saved' },
    ],
    [
      { sort: { key: 'rating', descending: true }, widths: [], hidden: 'genre', expanded: 'moods' },
      { sort: { key: 'artist', descending: false }, widths: {}, hidden: [], expanded: null },
    ],
  ])('%o', (stored, view) => {
    expect(readViewState(stored)).toEqual(view);
  });
});

describe('open-list rows', () => {
  test('entries take the library track under their own id, path and names; others stay bare', () => {
    const known = track({ path: '/m/a.mp3', title: 'Old', artist: 'Old', album: 'LP', albumArtist: 'AA', genre: 'Jazz', track: 3, year: 1970, art: 'ab12' });
    const rows = listRows(
      [
        { id: 0, location: '/m/a.mp3', title: 'New', artist: 'Artist', duration: 100, radio: false, missing: false },
        { id: 1, location: '/gone.mp3', title: 'Gone', artist: '', duration: null, radio: false, missing: true },
      ],
      new Map([[known.path, known]]),
    );
    expect(rows[0]).toMatchObject({ id: 0, path: '/m/a.mp3', title: 'New', artist: 'Artist', album: 'LP', albumArtist: 'AA', genre: 'Jazz', track: 3, year: 1970, art: 'ab12', missing: false, radio: false });
    expect(rows[1]).toEqual({ id: 1, path: '/gone.mp3', title: 'Gone', artist: '', albumArtist: '', album: '', genre: '', duration: null, radio: false, missing: true });
  });

  test('favourite stations: resolved address first, two tags', () => {
    expect(radioRows([
      { name: 'One', url: 'http://a/', url_resolved: 'http://a/live', tags: ' jazz, ,blues,soul' },
      { name: 'Two', url: 'http://b/', url_resolved: '', tags: '' },
    ])).toEqual([
      { id: 0, path: 'http://a/live', title: 'One', artist: '', albumArtist: '', album: '', genre: 'jazz, blues', radio: true, missing: false },
      { id: 1, path: 'http://b/', title: 'Two', artist: '', albumArtist: '', album: '', genre: '', radio: true, missing: false },
    ]);
  });
});

describe('versionFollower', () => {
  test('offers during a load are taken once it ends', async () => {
    const loads = [];
    let release;
    const follow = versionFollower((v) => {
      loads.push(v);
      return new Promise((r) => (release = r));
    });
    follow(1);
    for (let v = 2; v <= 11; v++) follow(v);
    release();
    await Promise.resolve();
    await Promise.resolve();
    release();
    await new Promise((r) => setTimeout(r));
    expect(loads).toEqual([1, 11]);
    follow(11);
    expect(loads).toEqual([1, 11]);
  });
});
