import { test, expect } from 'vitest';
import { EMPTY_STATION, flagEmoji, formatLabel, tagList } from './radio.js';

test.each([
  ['DE', '🇩🇪'],
  ['gb', '🇬🇧'],
  ['Fr', '🇫🇷'],
  ['DEU', ''],
  ['', ''],
  ['D1', ''],
  ['ÄÖ', ''],
  [null, ''],
])('flagEmoji(%j)', (code, flag) => {
  expect(flagEmoji(code)).toBe(flag);
});

test.each([
  [{ codec: 'MP3', bitrate: 128 }, 'MP3 128k'],
  [{ codec: 'UNKNOWN', bitrate: 64 }, '64k'],
  [{ codec: 'AAC', bitrate: 0 }, 'AAC'],
  [{ codec: '', bitrate: 0 }, ''],
  [{ codec: 'UNKNOWN', bitrate: 0 }, ''],
])('formatLabel(%j)', (station, label) => {
  expect(formatLabel({ ...EMPTY_STATION, ...station })).toBe(label);
});

test('tagList and the empty station', () => {
  expect(tagList({ tags: ' jazz, ,smooth jazz,,  ' })).toEqual(['jazz', 'smooth jazz']);
  expect(tagList(EMPTY_STATION)).toEqual([]);
  expect(Object.keys(EMPTY_STATION)).toHaveLength(15);
  expect(Object.values(EMPTY_STATION).every((v) => v === '' || v === 0)).toBe(true);
});
