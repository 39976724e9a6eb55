// The built-in add-on visualizers (resources/visualizers), run as the sandboxed frame runs
// them: they answer the window's messages only, draw on their canvas, say when they listen,
// and touch neither the network nor storage.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const folder = join(dirname(fileURLToPath(import.meta.url)), '../../../resources/visualizers');
const source = (id) => readFileSync(join(folder, id, 'main.js'), 'utf8');

let drawn;
let posted;

/** A 2-D context that records the texts and fonts it is given. */
function recorder() {
  const ctx = { texts: [], fonts: [], fills: 0 };
  return new Proxy(ctx, {
    get(target, key) {
      if (key in target) return target[key];
      if (key === 'fillText') return (text) => target.texts.push({ text, font: target.font });
      if (key === 'fillRect') return () => (target.fills += 1);
      return () => {};
    },
    set(target, key, value) {
      target[key] = value;
      if (key === 'font') target.fonts.push(value);
      return true;
    },
  });
}

function start(id, search = '') {
  window.history.replaceState(null, '', `/${id}/index.html${search}`);
  document.body.innerHTML = '<canvas id="picture"></canvas>';
  drawn = recorder();
  HTMLCanvasElement.prototype.getContext = () => drawn;
  new Function(source(id))();
}

function send(data, from = window.parent) {
  window.dispatchEvent(new MessageEvent('message', { data, source: from }));
}

const frame = (extra = {}) => ({
  type: 'korv-frame', api: 1, time: 1, dt: 1 / 60, playing: true, title: 'Song', artist: '',
  bands: new Float32Array(32).fill(0.5), wave: new Float32Array(256).fill(0.25), level: 0.5, bass: 0.5,
  mid: 0.5, treble: 0.5, kick: 0, snare: 0, hat: 0, kickHit: false, snareHit: false, hatHit: false,
  beat: false, beatIndex: 0, phase: 0, bpm: 120, confidence: 0, pulse: 0, ...extra,
});

beforeEach(() => {
  posted = [];
  vi.spyOn(window, 'postMessage').mockImplementation((message, target) => posted.push({ message, target }));
});
afterEach(() => vi.restoreAllMocks());

describe('built-in add-ons', () => {
  it.each(['quarlo', 'scope', 'ticker'])('%s says it is ready, draws frames from its parent only', (id) => {
    start(id);
    expect(posted).toEqual([{ message: { type: 'korv-ready' }, target: '*' }]);
    send(frame(), {});
    expect(drawn.texts).toEqual([]);
    send(frame());
    expect(drawn.fills).toBeGreaterThan(0);
    send({ type: 'korv-frame', bands: 'not a list', wave: null, title: 5 });  // never throws
  });

  it.each(['quarlo', 'scope', 'ticker'])('%s reaches neither the network nor storage', (id) => {
    expect(source(id)).not.toMatch(/fetch|XMLHttpRequest|WebSocket|EventSource|Storage|indexedDB|import\(|cookie/);
  });

  it.each(['quarlo', 'scope'])('%s shows the title in larger type on the TV', (id) => {
    start(id);
    send(frame());
    const small = parseInt(drawn.texts.at(-1).font, 10);
    expect(drawn.texts.at(-1).text).toBe('Song');
    start(id, '?tv=1');
    send(frame());
    expect(parseInt(drawn.texts.at(-1).font, 10)).toBeGreaterThan(small * 1.5);
  });

  it('ticker shows the three series of its market message, or the problem', () => {
    start('ticker');
    const series = (symbol, change) => ({
      symbol, name: symbol, previous_close: 100, last: 100 + change, change, points: [[0, 0], [30, change]],
    });
    send({ type: 'korv-markets', today: { date: '2026-12-18', open: false, fetched: 1,
      series: [series('SPY', 0.5), series('QQQ', -1.25), series('DIA', 0)] } });
    const texts = drawn.texts.map((t) => t.text);
    for (const expected of ['S&P 500', '+0.50%', 'Nasdaq', '\u22121.25%', 'Dow', '+0.00%', 'Market closed \u00b7 2026-12-18'])
      expect(texts).toContain(expected);

    for (const [problem, shown] of [
      ['no-key', 'Add your Twelve Data key to see the markets'],
      ["bad-key: Twelve Data didn't accept that key", "Twelve Data didn't accept that key"],
      ['limit', 'No market data right now'],
    ]) {
      drawn.texts.length = 0;
      send({ type: 'korv-markets', problem });
      send(frame());
      expect(new Set(drawn.texts.map((t) => t.text))).toEqual(new Set([shown]));
    }
  });
});
