import { describe, it, expect, beforeEach, vi } from 'vitest';
import { fft } from '../lib/fft.js';

function recorder() {
  const rects = [];
  return {
    rects,
    fillStyle: '',
    fillRect(x, y, w, h) {
      rects.push({ x, y, w, h, colour: this.fillStyle });
    },
  };
}

const sine = (n, bin, amp = 100) =>
  Uint8Array.from({ length: n }, (_, i) => Math.round(128 + amp * Math.sin((2 * Math.PI * bin * i) / 512)));

async function fresh(stored) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('korv.miniVis', stored);
  return import('./minivis.svelte.js');
}

describe('fft', () => {
  it('matches the direct transform for several sizes', () => {
    for (const n of [1, 2, 8, 64]) {
      const xr = Float32Array.from({ length: n }, (_, i) => Math.sin(i * 1.7) + (i % 3));
      const xi = Float32Array.from({ length: n }, (_, i) => Math.cos(i * 0.3));
      const re = xr.slice();
      const im = xi.slice();
      fft(re, im);
      for (let k = 0; k < n; k++) {
        let sr = 0;
        let si = 0;
        for (let t = 0; t < n; t++) {
          const a = (-2 * Math.PI * k * t) / n;
          sr += xr[t] * Math.cos(a) - xi[t] * Math.sin(a);
          si += xr[t] * Math.sin(a) + xi[t] * Math.cos(a);
        }
        expect(re[k]).toBeCloseTo(sr, 3);
        expect(im[k]).toBeCloseTo(si, 3);
      }
    }
  });

  it('refuses lengths that are not a power of two', () => {
    expect(() => fft(new Float32Array(6), new Float32Array(6))).toThrow(RangeError);
  });
});

describe('mini visualizer mode', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [undefined, 'spectrum'],
    ['scope', 'scope'],
    ['off', 'off'],
    ['bars', 'spectrum'],
  ])('stored %s starts as %s', async (stored, mode) => {
    const m = await fresh(stored);
    expect(m.miniVis.mode).toBe(mode);
  });

  it('cycles spectrum, scope, off and stores each step', async () => {
    const m = await fresh();
    const seen = [];
    for (let i = 0; i < 3; i++) {
      m.cycleMiniVis();
      seen.push([m.miniVis.mode, localStorage.getItem('korv.miniVis')]);
    }
    expect(seen).toEqual([
      ['scope', 'scope'],
      ['off', 'off'],
      ['spectrum', 'spectrum'],
    ]);
  });
});

describe('MiniVisualizer', () => {
  let m;
  beforeEach(async () => {
    m = await fresh();
  });

  it('draws the background and the odd-point grid, then nothing more when off', () => {
    const ctx = recorder();
    new m.MiniVisualizer(ctx).draw(null, ['#111', '#222'], 'off', 0.016);
    expect(ctx.rects[0]).toEqual({ x: 0, y: 0, w: 76, h: 16, colour: '#111' });
    const grid = ctx.rects.slice(1);
    expect(grid).toHaveLength(38 * 8);
    expect(grid.every((r) => r.x % 2 === 1 && r.y % 2 === 1 && r.colour === '#222')).toBe(true);
  });

  it('uses the fallback colours', () => {
    const ctx = recorder();
    new m.MiniVisualizer(ctx).draw(null, [], 'off', 0);
    expect(ctx.rects[0].colour).toBe('#000');
    expect(ctx.rects[1].colour).toBe('#182129');
  });

  it('scope: stride 13 from sample 36 over 1,024 samples', () => {
    const samples = new Uint8Array(1024).fill(128);
    // Mark exactly the samples the scope must read.
    for (let x = 0; x < 76; x++) samples[36 + 13 * x] = 255;
    const ctx = recorder();
    new m.MiniVisualizer(ctx).draw(samples, [], 'scope', 0.016);
    const dots = ctx.rects.slice(1 + 38 * 8);
    expect(dots).toHaveLength(76);
    // 255 maps to round(127/128*8+8) = 16, clamped to 15: colour 18 + min(4, 3) = index 21.
    expect(dots.every((d, x) => d.x === x && d.y === 15 && d.colour === '#fff')).toBe(true);
  });

  it('spectrum: the last bar never rises, bars fall at 60 px/s, peaks hold 0.3 s then fall at 20 px/s', () => {
    const vis = new m.MiniVisualizer(recorder());
    const loud = Uint8Array.from({ length: 1024 }, (_, i) => (i % 2 ? 255 : 0));
    const noise = Uint8Array.from({ length: 1024 }, (_, i) => (i * 7919) % 256);
    vis.draw(noise, [], 'spectrum', 0.016);
    expect(vis.height[17]).toBeGreaterThan(0);
    expect(vis.height[18]).toBe(0);
    vis.draw(loud, [], 'spectrum', 0.016);
    const bar = vis.height.findIndex((h) => h > 10);
    expect(bar).toBeGreaterThanOrEqual(0);
    const h0 = vis.height[bar];
    const p0 = vis.peak[bar];
    vis.draw(null, [], 'spectrum', 0.1);
    expect(vis.height[bar]).toBeCloseTo(h0 - 6, 4);
    expect(vis.peak[bar]).toBeCloseTo(p0, 5); // holding (0.2 s left)
    vis.draw(null, [], 'spectrum', 0.1);
    vis.draw(null, [], 'spectrum', 0.1);
    // 0.3 s of holding are over: from now on the peak falls at 20 px/s.
    const before = vis.peak[bar];
    vis.draw(null, [], 'spectrum', 0.05);
    expect(vis.peak[bar]).toBeCloseTo(Math.max(0, before - 1), 4);
  });

  it('draws rows from the bottom in colours 17 down and the peak mark in colour 23', () => {
    const colours = Array.from({ length: 24 }, (_, i) => `c${i}`);
    const ctx = recorder();
    const vis = new m.MiniVisualizer(ctx);
    vis.draw(sine(1024, 32), colours, 'spectrum', 0.016);
    const bars = ctx.rects.slice(1 + 38 * 8);
    for (const r of bars) {
      expect(r.w).toBe(3);
      expect(r.x % 4).toBe(0);
      if (r.colour !== 'c23') expect(r.colour).toBe(`c${17 - (15 - r.y)}`);
    }
    expect(bars.some((r) => r.colour === 'c23')).toBe(true);
  });
});

describe('miniSpectrum', () => {
  it('peaks at the bin of a sine', async () => {
    const m = await fresh();
    const mags = m.miniSpectrum(sine(1024, 32));
    expect(mags).toHaveLength(256);
    let best = 0;
    for (let k = 1; k < 256; k++) if (mags[k] > mags[best]) best = k;
    expect(best).toBe(32);
  });

  it('is flat zero for silence', async () => {
    const m = await fresh();
    expect(Math.max(...m.miniSpectrum(new Uint8Array(600).fill(128)))).toBe(0);
  });
});
