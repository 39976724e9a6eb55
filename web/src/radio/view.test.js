import { test, expect } from 'vitest';
import { deadRecord, isPlaying, menuPlace, menuSong, songMenuTree, whenText, timerButtonText, footerText } from './view.js';

test.each([
  [{ live: true, status: 'playing', source: 'Jazz FM' }, ' Jazz FM  ', true],
  [{ live: true, status: 'connecting', source: ' Jazz FM' }, 'Jazz FM', true],
  [{ live: true, status: 'stopped', source: 'Jazz FM' }, 'Jazz FM', false],
  [{ live: true, status: 'error', source: 'Jazz FM' }, 'Jazz FM', false],
  [{ live: false, status: 'playing', source: 'Jazz FM' }, 'Jazz FM', false],
  [{ live: true, status: 'playing', source: 'Jazz' }, 'Jazz FM', false],
  [null, 'Jazz FM', false],
])('isPlaying(%j, %j)', (snapshot, name, playing) => {
  expect(isPlaying({ name }, snapshot)).toBe(playing);
});

test('a station is dead by its playing address, else by its listed one', () => {
  const dead = new Map([
    ['http://r/1', { url: 'http://r/1' }],
    ['http://l/2', { url: 'http://l/2' }],
  ]);
  expect(deadRecord({ url: 'http://l/1', url_resolved: 'http://r/1' }, dead)?.url).toBe('http://r/1');
  expect(deadRecord({ url: 'http://r/1', url_resolved: '' }, dead)?.url).toBe('http://r/1');
  expect(deadRecord({ url: 'http://l/2', url_resolved: 'http://r/2' }, dead)?.url).toBe('http://l/2');
  expect(deadRecord({ url: 'http://l/3', url_resolved: 'http://r/3' }, dead)).toBeNull();
});

test('the station menu stays 210 px from the right and 140 px above the bottom', () => {
  expect(menuPlace(100, 100, 800, 600)).toEqual({ x: 100, y: 100 });
  expect(menuPlace(700, 550, 800, 600)).toEqual({ x: 590, y: 460 });
});

test('texts: song times, menu songs, the timer button, the footer', () => {
  const now = new Date(2026, 4, 3, 18, 0);
  const today = new Date(2026, 4, 3, 9, 5).getTime() / 1000;
  const before = new Date(2026, 4, 2, 9, 5).getTime() / 1000;
  expect(whenText(today, now)).toBe(new Date(today * 1000).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' }));
  expect(whenText(before, now)).toMatch(/May/);
  expect(menuSong('x'.repeat(40))).toBe('x'.repeat(40));
  expect(menuSong('é'.repeat(60))).toBe('é'.repeat(39) + '…');
  expect(timerButtonText({ sleep_left: 61, alarm: { on: true, time: '06:45' } })).toBe('⏾ 2 min · ⏰ 06:45');
  expect(timerButtonText(null)).toBe('Sleep');
  expect(footerText({ label: 'Most played' }, { stations: 1200, loading: false })).toBe('Most played: 1,200 stations');
  expect(footerText({ label: 'Top voted' }, { stations: 0, loading: true })).toBe('Top voted: loading…');
  expect(footerText({ by: 'saved', label: 'Saved songs' }, { songs: 3 })).toBe('Saved songs: 3 songs');
});

test('the song menu of the title playing now, without own sites', () => {
  const done = [];
  const ops = new Proxy({}, { get: (_, name) => (...args) => done.push([name, ...args]) });
  const tree = songMenuTree({ song: 'A - B', sites: [{ name: 'S', url: 'u', builtin: true }] }, ops);
  expect(tree.map((it) => it.label ?? it.kind)).toEqual(['Find “A - B” on S', 'separator', 'Copy Song Name', 'Save This Song', 'Add a Search Site…']);
  tree[0].action();
  tree[2].action();
  expect(done).toEqual([['find', { name: 'S', url: 'u', builtin: true }, 'A - B'], ['copy', 'A - B']]);
});
