import { describe, test, expect, afterEach, beforeEach, vi } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { emitLocal, mockBridge } from '../lib/bridge.js';
import { AudioAnalyzer } from './analyzer.js';
import Visualizer from './Visualizer.svelte';

const addon = (id, fields = {}) => ({ id, name: `Vis ${id}`, version: '1', author: '', description: '', entry: 'index.html', api: 1, builtin: true, ...fields });

// A renderer that records what it is asked.
function fakeRenderer() {
  const r = { loads: [], renders: [], sizes: [] };
  r.make = (canvas, w, h) => {
    r.sizes.push([w, h]);
    return {
      resize: (nw, nh) => r.sizes.push([nw, nh]),
      load: (preset, blend) => r.loads.push([preset, blend]),
      render: (mono, left, right) => r.renders.push({ mono, left, right }),
    };
  };
  return r;
}

let component, target, calls, answers, renderer, frames, clock, pcm;

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  }
};

const named = (name) => calls.filter((c) => c.name === name);
const q = (sel) => target.querySelector(sel);
const buttonByText = (text) => [...target.querySelectorAll('button')].find((b) => b.textContent.trim() === text);

async function open(extra = {}, props = {}) {
  answers = { visualizers_list: [], 'setting:visualizersChecked': 2_000_000, ...extra };
  calls = [];
  mockBridge((name, args) => {
    calls.push({ name, args });
    let a = answers[name];
    if (name === 'get_setting') a = answers[`setting:${args.key}`] ?? null;
    if (typeof a === 'function') return a(args);
    return a ?? null;
  });
  renderer = fakeRenderer();
  frames = [];
  clock = { ms: 1_000_000, unix: 2_000_000 };
  pcm = {};
  const bound = { name: '' };
  target = document.createElement('div');
  document.body.append(target);
  component = mount(Visualizer, {
    target,
    props: {
      get name() {
        return bound.name;
      },
      set name(v) {
        bound.name = v;
      },
      ...props,
      io: {
        now: () => clock.ms,
        unix: () => clock.unix,
        frame: (f) => frames.push(f),
        cancel: () => {},
        milkdrop: renderer.make,
        presets: () => [
          ['A preset', { p: 'a' }],
          ['B preset', { p: 'b' }],
          ['C preset', { p: 'c' }],
        ],
        subscribe: (cb) => {
          pcm.push = cb;
          return answers.subscribe_error ? Promise.reject(answers.subscribe_error) : null;
        },
        userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
        ...(props.io ?? {}),
      },
    },
  });
  await settle();
  return bound;
}

// Runs the newest animation frame callback.
function animate(t) {
  const f = frames.pop();
  frames.length = 0;
  f(t);
}

beforeEach(() => {
  vi.useFakeTimers();
  // Frames point at the "vis" scheme, which only the shell serves.
  // (happy-dom then logs each frame it does not load; those lines are dropped.)
  if (window.happyDOM?.settings) window.happyDOM.settings.disableIframePageLoading = true;
  const log = console.error;
  vi.spyOn(console, 'error').mockImplementation((...args) => {
    if (!String(args[0]?.message ?? args[0]).includes('Iframe page loading is disabled')) log(...args);
  });
  window.happyDOM?.setInnerHeight?.(600);
});

afterEach(() => {
  if (component) unmount(component);
  component = null;
  target?.remove();
  mockBridge(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('what is shown', () => {
  test('with nothing installed only MilkDrop is listed and shown, whatever the chosen id', async () => {
    const bound = await open({ 'setting:visualizer': 'quarlo' });
    expect(bound.name).toBe('MilkDrop classics');
    expect(q('iframe')).toBeNull();
    q('.name').click();
    flushSync();
    expect([...target.querySelectorAll('.menu .title')].map((e) => e.textContent)).toEqual(['MilkDrop classics']);
  });

  test('a chosen id that is not installed shows the first entry, in a sandboxed frame', async () => {
    const bound = await open({ visualizers_list: [addon('scope'), addon('quarlo')], 'setting:visualizer': 'gone' });
    expect(bound.name).toBe('Vis scope');
    const frame = q('iframe');
    expect(frame.getAttribute('src')).toBe('vis://localhost/scope/index.html');
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.getAttribute('title')).toBe('Vis scope');
    expect(q('canvas').classList.contains('hidden')).toBe(true);
  });

  test('a markets add-on is hidden on a phone without a key, listed on the desktop', async () => {
    const list = [addon('ticker', { markets: true }), addon('scope')];
    const phone = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)';
    await open({ visualizers_list: list, markets_today: () => Promise.reject('no-key: no key yet') }, { io: { userAgent: phone } });
    q('.name')?.click();
    flushSync();
    expect(q('iframe').getAttribute('src')).toBe('vis://localhost/scope/index.html');
    unmount(component);
    component = null;
    target.remove();

    const bound = await open({ visualizers_list: list, 'setting:visualizer': 'ticker', markets_today: () => Promise.reject('no-key: no key yet') });
    expect(bound.name).toBe('Vis ticker');
    expect(q('.keyform')).not.toBeNull();
    // Asked for its key: no Remove or Cancel.
    expect(buttonByText('Cancel')).toBeUndefined();
  });
});

describe('MilkDrop', () => {
  test('the first preset at once, the next every 15 s with a 2 s blend, cyclically', async () => {
    await open();
    expect(renderer.loads).toEqual([[{ p: 'a' }, 0]]);
    await vi.advanceTimersByTimeAsync(15000);
    expect(renderer.loads.at(-1)).toEqual([{ p: 'b' }, 2]);
    await vi.advanceTimersByTimeAsync(30000);
    expect(renderer.loads.map(([p]) => p.p)).toEqual(['a', 'b', 'c', 'a']);
  });

  test('presets do not change while an add-on is shown', async () => {
    await open({ visualizers_list: [addon('scope')] });
    await vi.advanceTimersByTimeAsync(45000);
    expect(renderer.loads).toHaveLength(1);
  });

  test('each animation frame renders the frame heard one display frame ahead, silence without one', async () => {
    await open();
    animate(0);
    const silence = renderer.renders.at(-1);
    expect(silence.mono).toHaveLength(1024);
    expect([silence.mono[0], silence.left[500], silence.right[1023]]).toEqual([128, 128, 128]);

    const frame = (heardAt, v) => ({ heardAt, mono: new Uint8Array(1024).fill(v), left: new Uint8Array(1024).fill(v + 1), right: new Uint8Array(1024).fill(v + 2) });
    pcm.push(frame(clock.ms + 10, 50));
    pcm.push(frame(clock.ms + 40, 90));
    animate(16);
    const r = renderer.renders.at(-1);
    expect([r.mono[0], r.left[0], r.right[0]]).toEqual([50, 51, 52]);
    clock.ms += 30;
    animate(32);
    expect(renderer.renders.at(-1).mono[0]).toBe(90);
  });

  test('a failing subscription shows its error text', async () => {
    await open({ subscribe_error: 'no tap here' });
    expect(q('.error').textContent).toBe('no tap here');
  });

  test('a renderer that cannot start shows and reports it', async () => {
    await open({}, {
      io: {
        milkdrop: () => {
          throw new Error('WebGL 2 is not available');
        },
      },
    });
    expect(q('.error').textContent).toBe('The visualizer could not start: WebGL 2 is not available');
    expect(named('report').map((c) => c.args)).toEqual([{ name: 'visualizer-error', data: 'WebGL 2 is not available' }]);
  });
});

describe('choosing', () => {
  test('the arrow keys step through the list cyclically and store the id', async () => {
    const bound = await open({ visualizers_list: [addon('a'), addon('b')], 'setting:visualizer': 'b' });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    flushSync();
    expect(bound.name).toBe('MilkDrop classics');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    flushSync();
    expect(bound.name).toBe('Vis a');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }));
    flushSync();
    await settle();
    expect(named('set_setting').map((c) => c.args)).toEqual([
      { key: 'visualizer', value: 'milkdrop' },
      { key: 'visualizer', value: 'a' },
      { key: 'visualizer', value: 'milkdrop' },
    ]);
  });

  test('a menu item chooses its entry and closes the menu', async () => {
    const bound = await open({ visualizers_list: [addon('a', { author: 'Ann', description: 'Waves' })] });
    q('.name').click();
    flushSync();
    const item = [...target.querySelectorAll('.menu button')][0];
    expect(item.getAttribute('title')).toBe('Waves');
    expect(item.querySelector('.author').textContent).toBe('Ann');
    [...target.querySelectorAll('.menu button')][1].click();
    flushSync();
    expect(bound.name).toBe('MilkDrop classics');
    expect(q('.menu')).toBeNull();
  });
});

describe('refresh', () => {
  test('a day-old check refreshes quietly: nothing new shows no news', async () => {
    await open({ 'setting:visualizersChecked': 2_000_000 - 90_000, visualizers_refresh: { added: [], updated: [], later: ['X'], failed: ['Y'] } });
    expect(named('visualizers_refresh')).toHaveLength(1);
    expect(q('.news')).toBeNull();
  });

  test('a quiet refresh that installs two shows their names, reloads the list, then the news goes', async () => {
    let installed = [];
    await open({
      'setting:visualizersChecked': 2_000_000 - 90_000,
      visualizers_list: () => installed,
      visualizers_refresh: () => {
        installed = [addon('a'), addon('b')];
        return { added: ['Vis a'], updated: ['Vis b'], later: [], failed: [] };
      },
    });
    expect(q('.news').textContent).toBe('New: Vis a, Vis b');
    expect(named('visualizers_list')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(6000);
    flushSync();
    expect(q('.news')).toBeNull();
  });

  test('a recent check does not refresh; the button refreshes loudly and shows failures', async () => {
    await open({ 'setting:visualizersChecked': 2_000_000 - 100, visualizers_refresh: () => Promise.reject('catalog unreachable') });
    expect(named('visualizers_refresh')).toHaveLength(0);
    buttonByText('Get new visualizations').click();
    flushSync();
    expect(buttonByText('Checking…').disabled).toBe(true);
    await settle();
    expect(q('.news').textContent).toBe('catalog unreachable');
    expect(buttonByText('Get new visualizations').disabled).toBe(false);
  });
});

describe('the key form', () => {
  async function openChange(extra = {}) {
    await open({ visualizers_list: [addon('ticker', { markets: true })], markets_today: { spy: 1 }, ...extra });
    buttonByText('Key…').click();
    flushSync();
    return q('.keyform');
  }

  test('Save needs 8 characters; a failure shows without its code; success closes and fetches again', async () => {
    let accept = false;
    const form = await openChange({ markets_key: () => (accept ? null : Promise.reject("bad-key: Twelve Data didn't accept that key")) });
    const input = form.querySelector('input');
    const save = () => buttonByText('Save key');
    input.value = '1234567';
    input.dispatchEvent(new Event('input'));
    flushSync();
    expect(save().disabled).toBe(true);
    input.value = ' 12345678 ';
    input.dispatchEvent(new Event('input'));
    flushSync();
    expect(save().disabled).toBe(false);
    save().click();
    await settle();
    expect(named('markets_key').at(-1).args).toEqual({ key: ' 12345678 ' });
    expect(q('.keyform .bad').textContent).toBe("Twelve Data didn't accept that key");

    accept = true;
    const before = named('markets_today').length;
    save().click();
    await settle();
    expect(q('.keyform')).toBeNull();
    expect(named('markets_today').length).toBe(before + 1);
  });

  test('keys in the form stay there; Escape closes it when opened by the user', async () => {
    const form = await openChange();
    const input = form.querySelector('input');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    flushSync();
    expect(named('set_setting')).toHaveLength(0);
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    flushSync();
    expect(q('.keyform')).toBeNull();
  });

  test('Remove my key sends null, closes and fetches again', async () => {
    await openChange();
    const before = named('markets_today').length;
    buttonByText('Remove my key').click();
    await settle();
    expect(named('markets_key').at(-1).args).toEqual({ key: null });
    expect(q('.keyform')).toBeNull();
    expect(named('markets_today').length).toBe(before + 1);
  });

  test('market data is fetched every 30 s only while a markets add-on is shown', async () => {
    await open({ visualizers_list: [addon('ticker', { markets: true }), addon('scope')], markets_today: { spy: 1 } });
    expect(named('markets_today')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60000);
    expect(named('markets_today')).toHaveLength(3);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    flushSync();
    await vi.advanceTimersByTimeAsync(60000);
    expect(named('markets_today')).toHaveLength(3);
    expect(buttonByText('Key…')).toBeUndefined();
  });
});

describe('the add-on frame message', () => {
  const KEYS = [
    'type', 'api', 'time', 'dt', 'playing', 'title', 'artist', 'bands', 'wave', 'level', 'bass', 'mid', 'treble',
    'kick', 'snare', 'hat', 'kickHit', 'snareHit', 'hatHit', 'beat', 'beatIndex', 'phase', 'bpm', 'confidence', 'pulse',
  ];

  test('each animation frame posts the facts and one analysis step, dt capped, fresh only for a new frame', async () => {
    const steps = vi.spyOn(AudioAnalyzer.prototype, 'run');
    await open({ visualizers_list: [addon('scope')] });
    const posted = [];
    Object.defineProperty(q('iframe'), 'contentWindow', { get: () => ({ postMessage: (m, origin) => posted.push([m, origin]) }) });
    emitLocal('engine', { status: 'playing', title: '', source: 'http://radio.test/live', khz: 48 });

    const tone = (v) => ({ heardAt: clock.ms + 20, mono: new Uint8Array(1024).fill(v), left: null, right: null });
    animate(1000); // nothing heard yet
    pcm.push(tone(200));
    animate(1016); // the tone is due (two display frames ahead)
    animate(1032); // the same frame again
    pcm.push(tone(60));
    animate(1532); // a new frame after the page stalled for half a second

    expect(posted.map(([, origin]) => origin)).toEqual(['*', '*', '*', '*']);
    const messages = posted.map(([m]) => m);
    expect(Object.keys(messages[0])).toEqual(KEYS);
    expect(messages[0]).toMatchObject({ type: 'korv-frame', api: 1, time: 1, dt: 0, playing: true, title: 'http://radio.test/live', artist: '', level: 0 });
    expect(messages.map((m) => m.dt)).toEqual([0, 0.016, 0.016, 0.1].map((v) => expect.closeTo(v, 9)));
    expect(messages[3].time).toBeCloseTo(1.532, 9);
    expect(messages[1].bands).toHaveLength(32);
    expect(messages[1].level).toBeCloseTo(72 / 128, 6);

    // Samples, rate, dt and fresh as the analysis got them.
    const args = steps.mock.calls.map(([samples, rate, dt, fresh]) => [samples?.[0] ?? null, rate, dt, fresh]);
    expect(args).toEqual([
      [null, 48000, 0, false],
      [200, 48000, expect.closeTo(0.016, 9), true],
      [200, 48000, expect.closeTo(0.016, 9), false],
      [60, 48000, expect.closeTo(0.1, 9), true],
    ]);
  });

  test('MilkDrop posts nothing and runs no analysis', async () => {
    const steps = vi.spyOn(AudioAnalyzer.prototype, 'run');
    await open();
    animate(0);
    animate(16);
    expect(steps).not.toHaveBeenCalled();
    expect(renderer.renders).toHaveLength(2);
  });
});

test('"korv-ready" from the frame gets the last market message again, from elsewhere nothing', async () => {
  await open({ visualizers_list: [addon('ticker', { markets: true })], markets_today: () => Promise.reject('limit: used up') });
  const frame = q('iframe');
  const posted = [];
  const own = { postMessage: (m, origin) => posted.push([m, origin]) };
  Object.defineProperty(frame, 'contentWindow', { get: () => own });
  const other = { postMessage: () => {} };
  window.dispatchEvent(new MessageEvent('message', { data: { type: 'korv-ready' }, source: other }));
  window.dispatchEvent(new MessageEvent('message', { data: { type: 'korv-ready' }, source: null }));
  window.dispatchEvent(new MessageEvent('message', { data: { type: 'other' }, source: own }));
  expect(posted).toEqual([]);
  window.dispatchEvent(new MessageEvent('message', { data: { type: 'korv-ready' }, source: own }));
  expect(posted).toEqual([[{ type: 'korv-markets', problem: 'limit: used up' }, '*']]);
  // Not a key problem: no form.
  expect(q('.keyform')).toBeNull();
});

describe('the toolbar', () => {
  test('shows on a key or pointer move and fades 2.5 s after the last', async () => {
    await open();
    const bar = q('.toolbar');
    expect(bar.classList.contains('shown')).toBe(true);
    await vi.advanceTimersByTimeAsync(2500);
    flushSync();
    expect(bar.classList.contains('shown')).toBe(false);
    window.dispatchEvent(new Event('pointermove'));
    flushSync();
    expect(bar.classList.contains('shown')).toBe(true);
  });

  test('a folded window hides the toolbar and errors while the picture runs', async () => {
    await open({ subscribe_error: 'no tap here' });
    expect(q('.error')).not.toBeNull();
    window.innerHeight = 60;
    window.dispatchEvent(new Event('resize'));
    flushSync();
    expect(q('.toolbar')).toBeNull();
    expect(q('.error')).toBeNull();
    const before = renderer.renders.length;
    animate(0);
    expect(renderer.renders.length).toBe(before + 1);
  });

  test('bare mode has no toolbar', async () => {
    await open({}, { bare: true });
    expect(q('.toolbar')).toBeNull();
  });
});
