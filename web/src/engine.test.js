import { afterEach, describe, expect, test } from 'vitest';
import { mockBridge } from './lib/bridge.js';
import {
  AUDIO_EXTENSIONS,
  IDLE_TEXT,
  PLAYLIST_EXTENSIONS,
  REPEAT_LABELS,
  fileName,
  formatTime,
  nextRepeat,
  openFiles,
  songLabel,
} from './engine.js';

describe('formatTime', () => {
  test.each([
    [0, '0:00'],
    [5, '0:05'],
    [59.99, '0:59'],
    [60, '1:00'],
    [605.4, '10:05'],
    [3725, '62:05'],
    [-3, '0:00'],
    [NaN, '0:00'],
    [null, '0:00'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

test('songLabel joins artist and title only when there is an artist', () => {
  expect(songLabel({ artist: 'Nina', title: 'Sea' })).toBe('Nina - Sea');
  expect(songLabel({ artist: '', title: 'Sea' })).toBe('Sea');
  expect(songLabel({ title: 'Sea' })).toBe('Sea');
});

test('nextRepeat cycles off, all, one and the labels name each mode', () => {
  expect(['off', 'all', 'one'].map(nextRepeat)).toEqual(['all', 'one', 'off']);
  expect(REPEAT_LABELS[nextRepeat('all')]).toBe('Repeat: this song');
  expect(REPEAT_LABELS.off).toBe('Repeat: off');
});

test('fileName takes the part after the last slash of either kind', () => {
  expect(fileName('/music/a b/song.mp3')).toBe('song.mp3');
  expect(fileName('C:\\music\\song.flac')).toBe('song.flac');
  expect(fileName('a/b\\c')).toBe('c');
  expect(fileName('plain')).toBe('plain');
  expect(fileName('/folder/')).toBe('');
});

test('the extension lists and the idle text', () => {
  expect(AUDIO_EXTENSIONS).toContain('opus');
  expect(AUDIO_EXTENSIONS).toHaveLength(11);
  expect(PLAYLIST_EXTENSIONS).toEqual(['m3u', 'm3u8', 'pls']);
  expect(IDLE_TEXT).toBe("Vantu Radio - the world's radio, free - click here to tune in");
});

describe('openFiles', () => {
  let remove;
  afterEach(() => remove?.());

  test('asks the dialog for music and playlists and plays what was chosen', async () => {
    const calls = [];
    remove = mockBridge((name, args) => {
      calls.push([name, args]);
      return name === 'plugin:dialog|open' ? ['/m/a.mp3', '/m/list.pls'] : null;
    });
    await openFiles();
    expect(calls[0][0]).toBe('plugin:dialog|open');
    const filter = calls[0][1].options.filters[0];
    expect(filter.name).toBe('Music');
    expect(filter.extensions).toEqual([...AUDIO_EXTENSIONS, ...PLAYLIST_EXTENSIONS]);
    expect(calls[0][1].options.multiple).toBe(true);
    expect(calls[1]).toEqual(['play_files', { paths: ['/m/a.mp3', '/m/list.pls'] }]);
  });

  test('a cancelled dialog plays nothing; a failed play rejects with its text', async () => {
    const calls = [];
    remove = mockBridge((name) => {
      calls.push(name);
      if (name === 'play_files') throw new Error('No music found there');
      return null;
    });
    await openFiles();
    expect(calls).toEqual(['plugin:dialog|open']);
    await expect(openFiles(async () => ['/empty'])).rejects.toBe('No music found there');
  });
});
