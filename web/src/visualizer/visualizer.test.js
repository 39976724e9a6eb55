import { describe, test, expect } from 'vitest';
import {
  MILKDROP,
  frameAddress,
  newsText,
  playbackFacts,
  refreshDue,
  shownEntry,
  sortedPresets,
  stepId,
  visualizerList,
  withoutCode,
} from './visualizer.js';
import { presetPack } from './milkdrop.js';

const addon = (id, fields = {}) => ({ id, name: id.toUpperCase(), version: '1', author: '', description: '', entry: 'index.html', api: 1, builtin: true, ...fields });

describe('the list and the shown entry', () => {
  test('installed entries keep their order, MilkDrop comes last, markets only when available', () => {
    const installed = [addon('quarlo'), addon('ticker', { markets: true }), addon('scope')];
    expect(visualizerList(installed, true).map((v) => v.id)).toEqual(['quarlo', 'ticker', 'scope', 'milkdrop']);
    expect(visualizerList(installed, false).map((v) => v.id)).toEqual(['quarlo', 'scope', 'milkdrop']);
    expect(visualizerList(null, true)).toEqual([MILKDROP]);
  });

  test('a chosen id that is not listed shows the first entry', () => {
    const list = visualizerList([addon('scope')], true);
    expect(shownEntry(list, 'gone').id).toBe('scope');
    expect(shownEntry(visualizerList([], true), 'quarlo')).toBe(MILKDROP);
  });

  test.each([
    ['a', 1, 'b'],
    ['milkdrop', 1, 'a'],
    ['a', -1, 'milkdrop'],
    ['b', 5, 'a'],
    ['gone', 1, 'b'],
  ])('stepping from %s by %i gives %s', (from, delta, to) => {
    expect(stepId(visualizerList([addon('a'), addon('b')], true), from, delta)).toBe(to);
  });
});

describe('refresh', () => {
  test.each([
    [{ added: [], updated: [], later: [], failed: [] }, false, ''],
    [{ added: [], updated: [], later: [], failed: [] }, true, 'You have every visualization'],
    [{ added: ['A'], updated: ['B'], later: [], failed: [] }, false, 'New: A, B'],
    [{ added: [], updated: [], later: ['C', 'D'], failed: ['E'] }, false, ''],
    [
      { added: ['A'], updated: [], later: ['C', 'D'], failed: ['E'] },
      true,
      "New: A · C, D need a newer Vantu Radio · couldn't download E",
    ],
    [{ added: [], updated: [], later: [], failed: ['E'] }, true, "You have every visualization · couldn't download E"],
  ])('news of %j (loud %s)', (result, loud, text) => {
    expect(newsText(result, loud)).toBe(text);
  });

  test.each([
    [null, 86401, true],
    [null, 86400, false],
    [10, 90010, true],
    [10, 86410, false],
    ['x', 90000, true],
  ])('checked %j at %i: due %s', (checked, now, due) => {
    expect(refreshDue(checked, now)).toBe(due);
  });
});

test.each([
  ['bad-key: Twelve Data didn\'t accept that key', "Twelve Data didn't accept that key"],
  ['no-key: none', 'none'],
  ['Network down: x', 'Network down: x'],
  ['plain', 'plain'],
])('error %j shows as %j', (text, shown) => {
  expect(withoutCode(text)).toBe(shown);
});

test('frame addresses', () => {
  const v = addon('scope', { entry: 'dist/main page.html' });
  expect(frameAddress(v, false, 'X11; Linux')).toBe('vis://localhost/scope/dist/main%20page.html');
  expect(frameAddress(addon('a'), true, 'X11; Linux')).toBe('vis://localhost/a/index.html?tv=1');
  expect(frameAddress(addon('a'), false, 'Linux; Android 14')).toBe('http://vis.localhost/a/index.html');
});

test('playback facts from a snapshot', () => {
  expect(playbackFacts({ status: 'playing', title: '', source: 'Radio X', khz: 48 })).toEqual({ playing: true, title: 'Radio X', artist: '', rate: 48000 });
  expect(playbackFacts({ status: 'connecting', title: 'T', khz: 0 })).toEqual({ playing: false, title: 'T', artist: '', rate: 44100 });
});

test('presets come sorted by name, so the order is fixed', () => {
  expect(sortedPresets({ b: 2, a: 1, C: 3 }).map(([n]) => n)).toEqual(['C', 'a', 'b']);
  const names = presetPack().map(([n]) => n);
  expect(names.length).toBeGreaterThan(10);
  expect(names).toEqual([...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
});
