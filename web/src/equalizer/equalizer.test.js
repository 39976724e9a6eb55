import { describe, it, expect } from 'vitest';
import * as m from './model.js';

const ROCK = { name: 'Rock', preamp: -2, bands: [4.5, 3, -1, -2.5, -1, 1.5, 3.5, 4.5, 4.5, 4.5], builtin: true };

describe('equalizer rules', () => {
  it.each([
    [0.24, 0],
    [0.25, 0.5],
    [-1.25, -1],
    [-1.26, -1.5],
    [13, 12],
    [-40, -12],
    [-0.2, 0],
  ])('snapDb(%f) = %f', (v, want) => {
    expect(Object.is(m.snapDb(v), want)).toBe(true);
  });

  it.each([
    [2.5, '+2.5 dB'],
    [0, '0.0 dB'],
    [-2.5, '-2.5 dB'],
  ])('valueText(%f)', (v, t) => expect(m.valueText(v)).toBe(t));

  it.each([
    [-1, 1, 'Preamp: +1.0 dB'],
    [3, -2, '600 Hz: -2.0 dB'],
    [4, 0.5, '1 kHz: +0.5 dB'],
    [9, 12, '16 kHz: +12.0 dB'],
  ])('sliderStatus(%i, %f)', (i, v, t) => expect(m.sliderStatus(i, v)).toBe(t));

  it('names the preset by exact values; half a decibel off is Custom; moving a slider turns it on', () => {
    const presets = [{ name: 'Flat', preamp: 0, bands: Array(10).fill(0), builtin: true }, ROCK];
    const rock = { on: true, preamp: ROCK.preamp, bands: [...ROCK.bands] };
    expect(m.presetName(presets, rock)).toBe('Rock');
    const moved = m.withSlider({ ...rock, on: false }, 4, -0.5);
    expect(moved.on).toBe(true);
    expect(m.presetName(presets, moved)).toBe('Custom');
  });

  it.each([
    ['Custom', 'My EQ'],
    ['Jazz', 'Jazz'],
  ])('exports %s as %s', (n, e) => expect(m.exportName(n)).toBe(e));

  it.each([
    [3, 'Added 3 presets'],
    [1, 'Added 1 preset'],
  ])('import of %i', (n, t) => expect(m.addedText(n)).toBe(t));

  it('the own curve is flat at y 20 when off, and rises at a raised band', () => {
    const off = m.originalCurve({ on: false, preamp: 6, bands: Array(10).fill(12) });
    expect(off.split(' ').every((pt) => pt.endsWith(',20'))).toBe(true);
    const bands = Array(10).fill(0);
    bands[4] = 12;
    const points = m.originalCurve({ on: true, preamp: 0, bands }).split(' ').map((pt) => pt.split(',').map(Number));
    const at1k = points.reduce((best, p) => (Math.abs(20 * 1000 ** (p[0] / 200) - 1000) < Math.abs(20 * 1000 ** (best[0] / 200) - 1000) ? p : best));
    expect(at1k[1]).toBeLessThan(9); // about +12 dB near 1 kHz
    expect(points[0][1]).toBeCloseTo(20, 0);
  });

  it('a band peaks at its centre with its gain', () => {
    expect(m.bandResponse(1000, 6, 1000)).toBeCloseTo(6, 1);
    expect(Math.abs(m.bandResponse(1000, 6, 100))).toBeLessThan(0.5);
    expect(m.bandResponse(1000, 0, 1000)).toBe(0);
  });

  // Printed once from the back end's own coefficients (audio::eq::peaking, 32-bit floats)
  // at 44,100 Hz; the page's doubles agree to well within a hundredth of a decibel.
  it.each([
    [1000, 12, 1000, 12.0],
    [1000, 12, 500, 2.54542],
    [1000, 12, 2000, 2.522352],
    [1000, -12, 1000, -12.0],
    [60, 6, 30, 1.15625],
    [60, -3.5, 60, -3.500144],
    [16000, 12, 16000, 12.0],
    [16000, 12, 8000, 0.775649],
    [170, 0.5, 170, 0.500032],
    [3000, -12, 20000, -0.00843],
    [600, -7.5, 1000, -2.38652],
  ])('band %i Hz at %f dB answers at %f Hz what the back end filters', (f0, gain, f, db) => {
    expect(Math.abs(m.bandResponse(f0, gain, f) - db)).toBeLessThan(0.01);
  });
});

describe('applying settings', () => {
  it('a drag never has two previews in flight and ends with one save of the newest values', async () => {
    const sent = [];
    let inFlight = 0;
    let most = 0;
    const releases = [];
    const applier = new m.Applier((settings, save) => {
      sent.push([settings.bands[4], save]);
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise((resolve) =>
        releases.push(() => {
          inFlight--;
          resolve();
        }),
      );
    });
    const drag = [1, 1.5, 2, 2.5, 3].map((v) => applier.apply({ on: true, preamp: 0, bands: [0, 0, 0, 0, v, 0, 0, 0, 0, 0] }, false));
    expect(sent).toEqual([[1, false]]);
    releases.shift()();
    await Promise.resolve();
    await Promise.resolve();
    expect(sent).toEqual([
      [1, false],
      [3, false],
    ]);
    const done = applier.apply({ on: true, preamp: 0, bands: [0, 0, 0, 0, 3.5, 0, 0, 0, 0, 0] }, true);
    expect(sent.at(-1)).toEqual([3.5, true]);
    while (releases.length) releases.shift()();
    await Promise.all([...drag, done]);
    expect(most).toBeLessThanOrEqual(2); // the one preview and the final save
    expect(sent.filter(([, save]) => !save)).toHaveLength(2);
    expect(sent.filter(([, save]) => save)).toEqual([[3.5, true]]);
  });
});

describe('classic drawing', () => {
  it('Flat draws the curve at row 9 with the preamp line on it', () => {
    const g = m.classicGraph({ on: true, preamp: 0, bands: Array(10).fill(0) });
    expect(g.preamp).toBe(9);
    expect(g.columns.every(([a, b]) => a === 9 && b === 9)).toBe(true);
  });

  it('the preamp line and a raised band move up, columns join the previous row', () => {
    const bands = Array(10).fill(0);
    bands[9] = 12;
    const g = m.classicGraph({ on: true, preamp: 12, bands });
    expect(g.preamp).toBe(0);
    const last = g.columns.at(-1);
    expect(last[0]).toBeLessThan(5);
    for (let x = 1; x < g.columns.length; x++) {
      const [a, b] = g.columns[x];
      expect(a).toBeLessThanOrEqual(b);
    }
  });

  it.each([
    [0, 12],
    [5.5 * 2, 12],
    [63 * 2, -12],
    [31.5 * 2, 0],
  ])('a pointer at %f of a slider shown at twice its size gives %f', (y, v) => {
    expect(m.classicSliderValue(y, 0, 126)).toBeCloseTo(v, 6);
  });
});
