// The audio analysis that add-on visualizers draw from: one step per animation frame over
// the 1,024 latest mono samples gives a 32-band spectrum that adapts to the loudness, a
// short waveform, the level, kick, snare and hi-hat onsets with decaying envelopes, and a
// beat tracker (tempo from the onsets, a running beat phase). Add-ons rely on the ranges
// and time constants here, so they are fixed.

import { fft } from '../lib/fft.js';

export const N = 1024;
export const BAND_COUNT = 32;
const HALF = N / 2;
const HIT_OFFSET = 0.02; // seconds: a hit is heard slightly before the frame that shows it
const TEMPO_LOW = 70;
const TEMPO_HIGH = 180;
const CANDIDATES = TEMPO_HIGH - TEMPO_LOW + 1; // 111 tempos, 1 BPM apart
const TAU = 2 * Math.PI;

const HANN = (() => {
  const w = new Float32Array(N);
  for (let i = 0; i < N; i++) w[i] = 0.5 - 0.5 * Math.cos((TAU * i) / (N - 1));
  return w;
})();

/** x wrapped into [0, 1). */
function wrap01(x) {
  const r = x - Math.floor(x);
  return r >= 1 ? 0 : r;
}

/** x (any real) brought into [0, 1) and then into [-0.5, 0.5). */
function signedFraction(x) {
  const r = wrap01(x);
  return r >= 0.5 ? r - 1 : r;
}

/** The mean of values[from..to] (inclusive). */
function mean(values, from, to) {
  let s = 0;
  for (let i = from; i <= to; i++) s += values[i];
  return s / (to - from + 1);
}

/** A detector of onsets in a few frequency ranges (bin ranges, end excluded). */
export class OnsetDetector {
  constructor(parts, gap, fade) {
    this.parts = parts;
    this.gap = gap;
    this.fade = fade;
    this.history = []; // novelty values, at most 70
    this.recent = []; // { time, levels } of the last 0.1 s
    this.clock = 0;
    this.sinceOnset = 1;
    this.lastNovelty = 0;
    this.strong = 0;
    this.envelope = 0;
  }

  /** One step over the power spectrum; whether an onset happened. */
  step(power, dt, fresh) {
    this.sinceOnset += dt;
    this.clock += dt;
    this.envelope *= Math.exp(-dt / this.fade);
    if (!fresh) return false;

    this.recent = this.recent.filter((r) => this.clock - r.time <= 0.1);
    const levels = this.parts.map(([from, to]) => {
      let sum = 0;
      for (let k = from; k < to; k++) sum += power[k];
      return Math.log(1 + (4000 * sum) / Math.max(1, to - from));
    });
    let novelty = 0;
    levels.forEach((level, p) => {
      let loudest = 0;
      for (const r of this.recent) loudest = Math.max(loudest, r.levels[p]);
      novelty += Math.max(0, level - loudest);
    });
    this.recent.push({ time: this.clock, levels });

    const h = this.history;
    let m = 0;
    let deviation = 0;
    if (h.length) {
      m = h.reduce((a, b) => a + b, 0) / h.length;
      deviation = Math.sqrt(h.reduce((a, b) => a + (b - m) * (b - m), 0) / h.length);
    }
    this.strong *= Math.pow(0.5, dt / 3);
    const threshold = Math.max(m + 1.5 * deviation + 0.01, 0.4 * this.strong);
    h.push(novelty);
    if (h.length > 70) h.shift();

    const onset =
      h.length > 8 && novelty > threshold && novelty >= this.lastNovelty && this.sinceOnset > this.gap;
    this.lastNovelty = novelty;
    if (onset) {
      this.strong = Math.max(this.strong, novelty);
      this.sinceOnset = 0;
      this.envelope = Math.max(this.envelope, Math.min(1, 0.55 + (novelty - threshold) / (2 * threshold)));
    }
    return onset;
  }
}

export class AudioAnalyzer {
  constructor() {
    this.bands = new Float32Array(BAND_COUNT);
    this.peaks = new Float32Array(BAND_COUNT).fill(0.01);
    this.edges = [];
    this.rate = 0;
    this.kick = null;
    this.snare = null;
    this.hat = null;
    this.hits = []; // { time, weight } of the last 10 s
    this.recentBands = []; // { time, levels } of the last 0.05 s
    this.meanNovelty = 0;
    this.clock = 0;
    this.sinceCheck = 0;
    this.tempo = 120;
    this.confidence = 0;
    this.tempogram = []; // CANDIDATES scores once the first estimate ran
    this.phase = 0;
    this.beatCount = 0;
    this.pulse = 0;
    this.sinceBeat = 1;
    this.wave = new Float32Array(256);

    this.samples = new Float32Array(N);
    this.re = new Float32Array(N);
    this.im = new Float32Array(N);
    this.magnitude = new Float64Array(HALF);
    this.power = new Float64Array(HALF);
    this.raw = new Float64Array(BAND_COUNT);
  }

  /** Band edges and detectors for a sample rate (the detectors start afresh). */
  setRate(rate) {
    this.rate = rate;
    const bin = (f) => Math.min(HALF - 1, Math.max(1, Math.round((f * N) / rate)));
    this.edges = [];
    for (let c = 0; c <= BAND_COUNT; c++) this.edges.push(bin(40 * Math.pow(400, c / BAND_COUNT)));
    const parts = (freqs) => {
      const out = [];
      for (let i = 0; i + 1 < freqs.length; i++) {
        const from = bin(freqs[i]);
        out.push([from, Math.max(from + 1, bin(freqs[i + 1]))]);
      }
      return out;
    };
    this.kick = new OnsetDetector(parts([30, 150]), 0.12, 0.14);
    this.snare = new OnsetDetector(parts([1000, 2500, 5000]), 0.12, 0.12);
    this.hat = new OnsetDetector(parts([6000, 10000, 16000]), 0.06, 0.06);
  }

  /**
   * One step: `samples` are 1,024 unsigned bytes (128 = silence) or nothing, `rate` the
   * sample rate in hertz, `dt` the seconds since the previous step, `fresh` whether the
   * frame is new to the analysis. Returns the add-on frame's analysis keys.
   */
  run(samples, rate, dt, fresh = true) {
    if (!(rate > 0) || !Number.isFinite(rate)) rate = 44100;
    if (!(dt > 0) || !Number.isFinite(dt)) dt = 0;
    if (rate !== this.rate) this.setRate(rate);
    this.clock += dt;

    // Spectrum and power.
    const x = this.samples;
    const have = samples != null && samples.length >= N;
    let level = 0;
    for (let i = 0; i < N; i++) {
      x[i] = have ? (samples[i] - 128) / 128 : 0;
      level = Math.max(level, Math.abs(x[i]));
      this.re[i] = x[i] * HANN[i];
      this.im[i] = 0;
    }
    fft(this.re, this.im);
    for (let k = 0; k < HALF; k++) {
      const m = Math.hypot(this.re[k], this.im[k]) / (N / 4);
      this.magnitude[k] = m;
      this.power[k] = m * m;
    }
    const kickHit = this.kick.step(this.power, dt, fresh);
    const snareHit = this.snare.step(this.power, dt, fresh);
    const hatHit = this.hat.step(this.power, dt, fresh);

    // Bands, adapting to the loudness.
    const raw = this.raw;
    let loudest = 0;
    for (let h = 0; h < BAND_COUNT; h++) {
      const from = this.edges[h];
      const to = Math.max(from + 1, this.edges[h + 1]);
      let m = 0;
      for (let k = from; k < to; k++) m = Math.max(m, this.magnitude[k]);
      raw[h] = m;
      loudest = Math.max(loudest, m);
    }
    const peakDecay = Math.pow(0.5, dt / 2.5);
    const release = Math.exp(-dt / 0.09);
    for (let h = 0; h < BAND_COUNT; h++) {
      this.peaks[h] = Math.max(raw[h], this.peaks[h] * peakDecay, 0.08 * loudest, 0.004);
      const v = Math.min(1, Math.pow(raw[h] / this.peaks[h], 1.4));
      this.bands[h] = v > this.bands[h] ? v : this.bands[h] * release + v * (1 - release);
    }

    // Hits for the tempo: spectral novelty over the bands, kicks weighing more.
    if (fresh) {
      this.recentBands = this.recentBands.filter((r) => this.clock - r.time <= 0.05);
      const levels = new Float64Array(BAND_COUNT);
      let novelty = 0;
      for (let h = 0; h < BAND_COUNT; h++) {
        levels[h] = Math.log(1 + 300 * raw[h]);
        let before = 0;
        for (const r of this.recentBands) before = Math.max(before, r.levels[h]);
        novelty += Math.max(0, levels[h] - before);
      }
      this.recentBands.push({ time: this.clock, levels });
      this.meanNovelty += 0.03 * (novelty - this.meanNovelty);
      const weight = Math.max(0, novelty - this.meanNovelty) + (kickHit ? this.meanNovelty : 0);
      if (weight > 0) this.hits.push({ time: this.clock - HIT_OFFSET, weight });
    }
    while (this.hits.length && this.clock - this.hits[0].time > 10) this.hits.shift();

    this.sinceCheck += dt;
    if (this.sinceCheck > 0.75 && this.clock > 4) {
      this.sinceCheck = 0;
      this.findTempo();
    }

    // Beat phase.
    let beat = false;
    this.phase += (dt * this.tempo) / 60;
    if (this.phase >= 1) {
      this.phase = wrap01(this.phase);
      if (this.confidence > 0.3) beat = true;
    }
    if (kickHit) {
      const error = signedFraction(this.phase - (HIT_OFFSET * this.tempo) / 60);
      if (this.confidence <= 0.3) {
        beat = true;
        this.phase = 0;
      } else {
        this.phase = wrap01(this.phase - error * (Math.abs(error) < 0.15 ? 0.3 : 0.05));
      }
    }
    this.sinceBeat += dt;
    if (beat && this.sinceBeat < 30 / this.tempo) beat = false;
    if (beat) {
      this.sinceBeat = 0;
      this.beatCount += 1;
      this.pulse = 1;
    }
    this.pulse *= Math.exp(-dt / 0.18);

    if (have) for (let j = 0; j < 256; j++) this.wave[j] = x[j * 4];

    return {
      bands: Float32Array.from(this.bands),
      wave: Float32Array.from(this.wave),
      level,
      bass: mean(this.bands, 0, 5),
      mid: mean(this.bands, 6, 19),
      treble: mean(this.bands, 20, 31),
      kick: this.kick.envelope,
      snare: this.snare.envelope,
      hat: this.hat.envelope,
      kickHit,
      snareHit,
      hatHit,
      beat,
      beatIndex: this.beatCount,
      phase: this.phase,
      bpm: this.tempo,
      confidence: this.confidence,
      pulse: this.pulse,
    };
  }

  /** The hits' decayed weights, computed once per estimate. */
  weights() {
    return this.hits.map((hit) => hit.weight * Math.exp(-(this.clock - hit.time) / 6));
  }

  /** How well the hits line up with a tempo: { strength 0..1, angle }. */
  strength(tempo, weights) {
    const period = 60 / tempo;
    let sx = 0;
    let sy = 0;
    let sw = 0;
    this.hits.forEach((hit, i) => {
      const a = (TAU * hit.time) / period;
      sx += weights[i] * Math.cos(a);
      sy += weights[i] * Math.sin(a);
      sw += weights[i];
    });
    return { strength: Math.hypot(sx, sy) / Math.max(sw, 1e-6), angle: Math.atan2(sy, sx) };
  }

  findTempo() {
    if (this.hits.length < 20) {
      this.confidence *= 0.7;
      return;
    }
    const weights = this.weights();
    const s = (t) => this.strength(t, weights).strength;
    const scores = [];
    for (let i = 0; i < CANDIDATES; i++) {
      const t = TEMPO_LOW + i;
      scores.push(s(t) + 0.5 * s(2 * t) + 0.3 * s(t / 2));
    }
    if (this.tempogram.length !== CANDIDATES) this.tempogram = scores;
    else this.tempogram = this.tempogram.map((old, i) => 0.85 * old + 0.15 * scores[i]);

    const prior = (t) => Math.exp(-0.5 * Math.pow(Math.log2(t / 120) / 0.8, 2));
    const c = (t) => {
      const i = Math.min(TEMPO_HIGH, Math.max(TEMPO_LOW, Math.round(t))) - TEMPO_LOW;
      return this.tempogram[i];
    };

    let choice = TEMPO_LOW;
    let best = -Infinity;
    for (let i = 0; i < CANDIDATES; i++) {
      const t = TEMPO_LOW + i;
      const v = this.tempogram[i] * prior(t);
      if (v > best) {
        best = v;
        choice = t;
      }
    }
    const half = choice / 2;
    if (half >= TEMPO_LOW && c(half) > 0.8 * c(choice)) choice = half;
    if (
      this.confidence > 0.3 &&
      Math.abs(choice - this.tempo) > 0.03 * this.tempo &&
      c(this.tempo) * prior(this.tempo) * 1.25 > c(choice) * prior(choice)
    ) {
      choice = this.tempo;
    }

    let refined = choice;
    let strongest = s(choice);
    for (let k = 0; k <= 50; k++) {
      const t = choice - 0.5 + k * 0.02;
      const v = s(t);
      if (v > strongest) {
        strongest = v;
        refined = t;
      }
    }

    const average = this.tempogram.reduce((a, b) => a + b, 0) / CANDIDATES;
    const target = Math.min(1, Math.max(0, (c(refined) / Math.max(1e-6, average) - 1.2) / 0.8));
    this.tempo = refined;
    this.confidence += 0.4 * (target - this.confidence);

    const { angle } = this.strength(this.tempo, weights);
    const expected = wrap01(this.clock / (60 / this.tempo) - angle / TAU);
    const error = signedFraction(this.phase - expected);
    this.phase = wrap01(this.phase - error / 2);
  }
}
