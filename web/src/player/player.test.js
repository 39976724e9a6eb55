import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { IDLE_TEXT } from '../engine.js';
import * as m from './model.js';
import { PlayerState } from './player.svelte.js';
import { originalColours } from './minivis.js';

const snapshot = (over = {}) => ({
  status: 'playing',
  source: 'Station',
  title: '',
  error: '',
  notice: '',
  id: 3,
  index: 0,
  count: 1,
  shuffle: false,
  repeat: 'off',
  seconds: 10,
  duration: null,
  live: false,
  volume: 0.5,
  balance: 0,
  eq: { on: false },
  kbps: 128,
  khz: 44.1,
  ...over,
});

describe('title rules', () => {
  it.each([
    ['no snapshot', null, '', IDLE_TEXT],
    ['idle queue', snapshot({ status: 'stopped', count: 0 }), '', IDLE_TEXT],
    ['a failed command', snapshot(), 'Could not do it', 'Could not do it'],
    ['the snapshot error', snapshot({ error: 'Stream gone' }), '', 'Stream gone'],
    ['a notice', snapshot({ notice: 'buffering' }), '', 'Station: buffering'],
    [
      'a live entry at index 2 of 3 while connecting',
      snapshot({ status: 'connecting', live: true, index: 2, count: 3, duration: null }),
      '',
      'Connecting: 3. Station',
    ],
    ['a title and a duration', snapshot({ title: 'Song', source: 'a.mp3', duration: 185 }), '', 'Song (a.mp3) (3:05)'],
  ])('%s', (_, snap, error, text) => {
    expect(m.titleText(snap, error)).toBe(text);
  });

  it('an error stays until the next command clears it', async () => {
    const answers = { pause: () => Promise.reject('Nothing to pause'), play: () => Promise.resolve(null) };
    const p = new PlayerState('original', { invoke: (n) => answers[n]() });
    p.snap = snapshot();
    await p.call('pause');
    expect(p.shown.text).toBe('Nothing to pause');
    await p.call('play');
    expect(p.shown.text).toBe('Station');
  });
});

describe('shown text and scrolling', () => {
  it.each([
    [31, true],
    [30, false],
  ])('classic: %i characters scroll: %s', (n, scrolls) => {
    const text = 'x'.repeat(n);
    const q = m.marquee(text, true, 3);
    expect(q.wraps).toBe(scrolls);
    if (scrolls) {
      expect(q.text).toBe(`${text}  ***  `);
      expect(q.offset).toBe(15);
      expect(m.marquee(text, true, n + 7).offset).toBe(0);
    }
  });

  it.each([
    [29, true],
    [28, false],
  ])('own look: %i characters rotate: %s', (n, rotates) => {
    const text = 'abcdefghijklmnopqrstuvwxyz0123456789'.slice(0, n);
    const at2 = m.rotated(text, true, 2);
    expect(at2.length).toBe(Math.min(28, n));
    expect(at2 === text.slice(0, 28)).toBe(!rotates);
    if (rotates) expect(at2.startsWith('cdef')).toBe(true);
  });

  it('seek previews in both looks; messages do not scroll', () => {
    const state = { snap: snapshot({ duration: 200 }), error: '', preview: 65, message: '' };
    expect(m.shownText(state, 'classic')).toEqual({ text: 'Seek to: 1:05/3:20', scrolls: false });
    expect(m.shownText(state, 'original')).toEqual({ text: 'Seek to 1:05 / 3:20', scrolls: false });
    expect(m.shownText({ ...state, preview: null, message: 'Volume: 50%' }, 'original')).toEqual({
      text: 'Volume: 50%',
      scrolls: false,
    });
  });
});

describe('controls', () => {
  let sent;
  let p;
  beforeEach(() => {
    vi.useFakeTimers();
    sent = [];
    p = new PlayerState('original', {
      invoke: async (name, args) => {
        sent.push([name, args]);
        return name === 'layout_save' ? args.name.trim() : null;
      },
    });
  });
  afterEach(() => vi.useRealTimers());

  it('Up at 0.98 sends 1 and says so for 900 ms', () => {
    p.snap = snapshot({ volume: 0.98 });
    p.key(new KeyboardEvent('keydown', { key: 'ArrowUp' }));
    expect(sent).toEqual([['set_volume', { volume: 1 }]]);
    expect(p.shown.text).toBe('Volume: 100%');
    vi.advanceTimersByTime(899);
    expect(p.message).toBe('Volume: 100%');
    vi.advanceTimersByTime(1);
    expect(p.message).toBe('');
  });

  it.each([
    [0.05, 0, 'Balance: center'],
    [-0.5, -0.5, 'Balance: 50% left'],
    [1.4, 1, 'Balance: 100% right'],
  ])('balance %f sends %f with %s', (given, value, message) => {
    p.setBalance(given);
    expect(sent).toEqual([['set_balance', { balance: value }]]);
    expect(p.message).toBe(message);
  });

  it.each([
    ['z', ['skip', { by: -1 }]],
    ['X', ['play', undefined]],
    ['c', ['pause', undefined]],
    ['V', ['stop', undefined]],
    ['b', ['skip', { by: 1 }]],
    ['s', ['set_shuffle', { on: true }]],
    ['R', ['set_repeat', { repeat: 'all' }]],
    [' ', ['pause', undefined]],
  ])('key %j', (key, call) => {
    p.snap = snapshot();
    expect(p.key(new KeyboardEvent('keydown', { key }))).toBe(true);
    expect(sent).toEqual([call]);
  });

  it('keys with Control, Alt or Super held are ignored; Space plays when not playing', () => {
    p.snap = snapshot({ status: 'paused' });
    for (const mod of ['ctrlKey', 'altKey', 'metaKey']) expect(p.key(new KeyboardEvent('keydown', { key: 'x', [mod]: true }))).toBe(false);
    p.key(new KeyboardEvent('keydown', { key: ' ' }));
    expect(sent).toEqual([['play', undefined]]);
  });

  it('arrows seek 5 s only when seekable, never below 0', () => {
    p.snap = snapshot({ duration: 100, seconds: 3 });
    p.key(new KeyboardEvent('keydown', { key: 'ArrowLeft' }));
    p.key(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    p.snap = snapshot({ live: true, duration: 100 });
    p.key(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    expect(sent).toEqual([
      ['seek', { seconds: 0 }],
      ['seek', { seconds: 8 }],
    ]);
  });

  it('the classic player ignores keys while the layout-name box is open', () => {
    const c = new PlayerState('classic', { invoke: async (n, a) => sent.push([n, a]) });
    c.layoutName = 'Layout 1';
    expect(c.key(new KeyboardEvent('keydown', { key: 'x' }))).toBe(false);
    expect(sent).toEqual([]);
  });

  it('Play opens the radio while nothing is loaded', async () => {
    p.snap = snapshot({ status: 'stopped', count: 0 });
    await p.play();
    expect(sent).toEqual([['open_radio', undefined]]);
  });

  it('a released seek keeps the preview until 150 ms after the answer', async () => {
    p.snap = snapshot({ duration: 100 });
    await p.releaseSeek(42);
    expect(sent).toEqual([['seek', { seconds: 42 }]]);
    expect(p.preview).toBe(42);
    vi.advanceTimersByTime(150);
    expect(p.preview).toBe(null);
  });

  it('saving a layout shows the answered name for 2 s', async () => {
    p.layoutName = 'Layout 1';
    await p.saveLayout('  Evening ');
    expect(p.layoutName).toBe(null);
    expect(p.message).toBe('Saved layout Evening');
    vi.advanceTimersByTime(1999);
    expect(p.message).toBe('Saved layout Evening');
    vi.advanceTimersByTime(1);
    expect(p.message).toBe('');
  });
});

describe('the paused blink', () => {
  afterEach(() => vi.useRealTimers());

  // The time shows for two ticks and hides for two: 320 ms each in the classic player,
  // 440 ms in the own look; only while paused.
  it.each([
    ['classic', 160],
    ['original', 220],
  ])('%s: ticks of %i ms', async (look, ms) => {
    vi.useFakeTimers();
    const p = new PlayerState(look, {
      invoke: async (n) => (n === 'snapshot' ? snapshot({ status: 'paused' }) : null),
      listen: () => () => {},
      onFileDrop: () => () => {},
    });
    await p.start();
    const seen = [];
    for (let i = 0; i < 8; i++) {
      seen.push(m.blinkHidden(p.snap.status, p.tick));
      vi.advanceTimersByTime(ms);
    }
    expect(seen).toEqual([false, false, true, true, false, false, true, true]);
    p.snap = snapshot({ status: 'playing' });
    vi.advanceTimersByTime(2 * ms);
    expect(p.tick % 4).toBe(2);
    expect(m.blinkHidden(p.snap.status, p.tick)).toBe(false);
    p.stop();
  });
});

describe('drops, start and the mini visualizer feed', () => {
  it('enter and leave set and clear the outline; a drop sends one play_files', async () => {
    let dropHandler;
    const sent = [];
    const p = new PlayerState('original', {
      invoke: async (n, a) => {
        sent.push([n, a]);
        return n === 'snapshot' ? snapshot() : null;
      },
      listen: () => () => {},
      onFileDrop: (h) => {
        dropHandler = h;
        return () => {};
      },
      setInterval: () => 1,
      clearInterval: () => {},
    });
    await p.start();
    expect(p.snap.source).toBe('Station');
    dropHandler({ type: 'enter', x: 1, y: 1 });
    expect(p.dropping).toBe(true);
    dropHandler({ type: 'leave' });
    expect(p.dropping).toBe(false);
    dropHandler({ type: 'enter' });
    dropHandler({ type: 'drop', paths: ['/a b.mp3', '/é.flac'], x: 1, y: 1 });
    expect(p.dropping).toBe(false);
    expect(sent.filter(([n]) => n === 'play_files')).toEqual([['play_files', { paths: ['/a b.mp3', '/é.flac'] }]]);
    p.stop();
  });

  it.each([
    ['playing and fresh', 'playing', 100, true],
    ['paused', 'paused', 100, false],
    ['500 ms old', 'playing', 500, false],
  ])('%s', (_, status, age, gets) => {
    const frame = { heardAt: 1000, mono: new Uint8Array(4) };
    expect(m.feedSamples(frame, status, 1000 + age) === frame.mono).toBe(gets);
  });

  it('the own look draws with 24 colours', () => {
    const colours = originalColours(null, null);
    expect(colours).toHaveLength(24);
    expect(colours[0]).toBe('#000000');
    expect(colours[18]).toBe('#ffffff');
  });

  it('sliders follow the pointer at a displayed scale of 2', () => {
    // A 68-pixel volume slider drawn 136 wide, thumb 14: the thumb's centre travels 108 px.
    expect(m.sliderValue(14, 0, 136, 68, 14)).toBe(0);
    expect(m.sliderValue(68, 0, 136, 68, 14)).toBeCloseTo(0.5, 10);
    expect(m.sliderValue(200, 0, 136, 68, 14)).toBe(1);
  });
});
