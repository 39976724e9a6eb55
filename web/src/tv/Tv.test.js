import { test, expect, afterEach, beforeEach, vi, describe } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { mockBridge } from '../lib/bridge.js';
import Tv from './Tv.svelte';
import { clockText, songOf, tagsOf } from './tv.js';

let component, target, state;

const io = {
  frame: () => 0,
  cancel: () => {},
  milkdrop: () => ({ resize() {}, load() {}, render() {} }),
  presets: () => [],
  poll: () => () => {},
};

const settle = async () => {
  for (let i = 0; i < 4; i++) {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  }
};

const station = (fields = {}) => ({ stationuuid: 'u1', name: ' Radio One ', favicon: '', tags: '', countrycode: 'DE', country: 'Germany', ...fields });
const now = (fields = {}) => ({ status: 'playing', title: '', source: '', live: true, khz: 44.1, ...fields });

async function open() {
  mockBridge((name) => {
    if (name === 'tv_state') return typeof state === 'function' ? state() : state;
    return null;
  });
  target = document.createElement('div');
  document.body.append(target);
  component = mount(Tv, { target, props: { io } });
  await settle();
}

// Answers the next poll with `next`.
async function answer(next) {
  state = next;
  await vi.advanceTimersByTimeAsync(1000);
  flushSync();
}

const q = (s) => target.querySelector(s);

beforeEach(() => {
  vi.useFakeTimers();
  state = () => new Promise(() => {});
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  target?.remove();
  mockBridge(null);
  vi.useRealTimers();
});

describe('the overlay', () => {
  test('idle before the first answer and while stopped; the picture runs behind it', async () => {
    await open();
    expect(q('.idle p').textContent).toBe('Pick a station on your iPhone. It shows here, full screen.');
    expect(q('.visualizer canvas')).not.toBeNull();
    await answer({ now: now({ status: 'stopped' }), station: station(), visualizer: null });
    expect(q('.idle')).not.toBeNull();
    expect(q('.air')).toBeNull();
  });

  test('on air: the name trimmed, the song, the flag, country and three tags', async () => {
    await open();
    await answer({ now: now({ title: 'Song A' }), station: station({ tags: 'pop, ,rock,jazz ,news' }) });
    expect(q('.air').textContent).toBe('ON AIR');
    expect(q('.name').textContent).toBe('Radio One');
    expect(q('.song').textContent).toBe('Song A');
    expect(q('.meta').textContent).toBe('🇩🇪 Germany · pop · rock · jazz');
  });

  test('a title equal to the name shows no song; no tags shows only the flag and country', async () => {
    await open();
    await answer({ now: now({ title: ' Radio One ' }), station: station() });
    expect(q('.song')).toBeNull();
    expect(q('.meta').textContent).toBe('🇩🇪 Germany');
  });

  test('connecting without a title: "Tuning in…" and "W AIR..."', async () => {
    await open();
    await answer({ now: now({ status: 'connecting' }), station: station() });
    expect(q('.song.tuning').textContent).toBe('Tuning in…');
    expect(q('.air.tuning').textContent).toBe('W AIR...');
  });

  test('a failing logo is hidden; a new station makes a new lower third', async () => {
    await open();
    await answer({ now: now(), station: station({ favicon: 'https://x.test/a.png' }) });
    const img = q('.logo img');
    expect(img.getAttribute('src')).toBe('favicon://localhost/https%3A%2F%2Fx.test%2Fa.png');
    img.dispatchEvent(new Event('error'));
    flushSync();
    expect(q('.logo img')).toBeNull();
    expect(q('.logo')).not.toBeNull();
    const third = q('.third');
    await answer({ now: now(), station: station({ favicon: 'https://x.test/a.png' }) });
    expect(q('.third')).toBe(third);
    await answer({ now: now(), station: station({ stationuuid: 'u2', favicon: 'https://x.test/a.png' }) });
    expect(q('.third')).not.toBe(third);
    expect(q('.logo img')).not.toBeNull();
  });

  test('a failing poll keeps the last picture', async () => {
    await open();
    await answer({ now: now(), station: station() });
    await answer(() => Promise.reject('gone'));
    expect(q('.name').textContent).toBe('Radio One');
  });
});

test('pure rules', () => {
  expect(songOf({ live: false, title: 'T' }, station())).toBe('');
  expect(songOf({ live: true, title: 'T' }, null)).toBe('T');
  expect(tagsOf({ tags: null })).toBe('');
  expect(clockText(new Date(2026, 0, 1, 7, 5), 'en-GB')).toBe('7:05');
  expect(clockText(new Date(2026, 0, 1, 7, 5), 'en-US')).toMatch(/^7:05\s(AM|am)$/);
});
