// The player's mini visualizer: a 76 x 16 spectrum or oscilloscope drawn on a 2-D canvas
// context, and the remembered choice of its mode.
import { fft } from '../lib/fft.js';

const KEY = 'korv.miniVis';
const MODES = ['spectrum', 'scope', 'off'];

function storedMode() {
  try {
    const v = globalThis.localStorage?.getItem(KEY);
    return v === 'scope' || v === 'off' ? v : 'spectrum';
  } catch {
    return 'spectrum';
  }
}

/** The mode of the mini visualizer: "spectrum", "scope" or "off". */
export const miniVis = $state({ mode: storedMode() });

/** Sets and stores the mode. */
export function setMiniVis(mode) {
  if (!MODES.includes(mode)) return;
  miniVis.mode = mode;
  try {
    globalThis.localStorage?.setItem(KEY, mode);
  } catch {
    // Storage can be unavailable; the mode still applies to this page.
  }
}

/** Spectrum, then scope, then off, then spectrum again. */
export function cycleMiniVis() {
  setMiniVis(MODES[(MODES.indexOf(miniVis.mode) + 1) % MODES.length]);
}

const SIZE = 512;
const HANN = new Float32Array(SIZE);
for (let i = 0; i < SIZE; i++) HANN[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (SIZE - 1));
const re = new Float32Array(SIZE);
const im = new Float32Array(SIZE);

/** 256 unscaled magnitudes of the newest 512 samples (bytes, 128 silence), Hann-windowed. */
export function miniSpectrum(samples) {
  const start = samples.length - SIZE;
  for (let i = 0; i < SIZE; i++) {
    re[i] = ((samples[start + i] - 128) / 128) * HANN[i];
    im[i] = 0;
  }
  fft(re, im);
  const out = new Float32Array(SIZE / 2);
  for (let k = 0; k < SIZE / 2; k++) out[k] = Math.sqrt(re[k] * re[k] + im[k] * im[k]);
  return out;
}

const W = 76;
const H = 16;
const BARS = 19;
const round = (v) => Math.floor(v + 0.5);

// First and end bin of each bar.
const RANGES = Array.from({ length: BARS }, (_, b) => {
  const lo = Math.max(1, Math.floor(2 * 1.33 ** b));
  const hi = Math.max(lo + 1, Math.floor(2 * 1.33 ** (b + 1)));
  return [lo, hi];
});

export class MiniVisualizer {
  #ctx;
  height = new Float32Array(BARS);
  peak = new Float32Array(BARS);
  hold = new Float32Array(BARS);

  constructor(ctx) {
    this.#ctx = ctx;
  }

  #fill(colour, x, y, w, h) {
    this.#ctx.fillStyle = colour;
    this.#ctx.fillRect(x, y, w, h);
  }

  /** Draws one picture; `dt` is the time in seconds since the last call. */
  draw(samples, colours, mode, dt) {
    const c = (i, fallback) => (colours && colours[i]) || fallback;
    this.#fill(c(0, '#000'), 0, 0, W, H);
    const grid = c(1, '#182129');
    for (let y = 1; y < H; y += 2) for (let x = 1; x < W; x += 2) this.#fill(grid, x, y, 1, 1);
    if (mode === 'off') return;
    if (mode === 'scope') {
      if (!samples || samples.length < W) return;
      const s = Math.floor(samples.length / W);
      const first = samples.length - W * s;
      for (let x = 0; x < W; x++) {
        const v = samples[first + x * s];
        const y = Math.min(15, Math.max(0, round(((v - 128) / 128) * 8 + 8)));
        this.#fill(c(18 + Math.min(4, Math.floor(Math.abs(y - 8) / 2)), '#fff'), x, y, 1, 1);
      }
      return;
    }
    const mags = samples && samples.length >= SIZE ? miniSpectrum(samples) : null;
    for (let b = 0; b < BARS; b++) {
      let h = 0;
      if (mags) {
        const [lo, hi] = RANGES[b];
        let e = 0;
        for (let k = lo; k < hi && k < mags.length; k++) e = Math.max(e, mags[k]);
        h = Math.min(16, Math.max(0, (Math.log10(1 + e * (1 + 0.15 * b)) / 1.3) * 16));
      }
      this.height[b] = Math.max(h, this.height[b] - 60 * dt);
      if (this.height[b] >= this.peak[b]) {
        this.peak[b] = this.height[b];
        this.hold[b] = 0.3;
      } else {
        this.hold[b] -= dt;
        if (this.hold[b] < 0) this.peak[b] = Math.max(0, this.peak[b] - 20 * dt);
      }
      const rows = round(this.height[b]);
      for (let d = 0; d < rows; d++) this.#fill(c(17 - d, '#0f0'), 4 * b, 15 - d, 3, 1);
      const p = round(this.peak[b]);
      if (p > 0) this.#fill(c(23, '#ccc'), 4 * b, 16 - p, 3, 1);
    }
  }
}
