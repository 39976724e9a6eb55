import { describe, expect, it } from 'vitest';
import { AudioAnalyzer } from './analyzer.js';

const RATE = 44100;
const KEYS = ['bands', 'wave', 'level', 'bass', 'mid', 'treble', 'kick', 'snare', 'hat', 'kickHit', 'snareHit',
  'hatHit', 'beat', 'beatIndex', 'phase', 'bpm', 'confidence', 'pulse'];

function silence() {
  return new Uint8Array(1024).fill(128);
}

/** A frame of one sine: frequency in Hz, amplitude 0..1. */
function tone(freq, amp = 0.9) {
  const f = new Uint8Array(1024);
  for (let i = 0; i < 1024; i++) f[i] = Math.round(128 + 127 * amp * Math.sin((2 * Math.PI * freq * i) / RATE));
  return f;
}

/** The 1,024 samples ending at time t (seconds) of a signal given as a function of time. */
function window(signal, t) {
  const f = new Uint8Array(1024);
  const end = Math.round(t * RATE);
  for (let i = 0; i < 1024; i++) {
    const v = Math.max(-1, Math.min(1, signal((end - 1024 + i) / RATE)));
    f[i] = Math.round(128 + 127 * v);
  }
  return f;
}

/** A kick drum every `period` seconds from `start`: a decaying 55 Hz thump. */
function kicks(period, start = 1) {
  return (t) => {
    if (t < start) return 0;
    const since = (t - start) % period;
    return 0.9 * Math.exp(-since / 0.07) * Math.sin(2 * Math.PI * 55 * since);
  };
}

/** Runs `steps` steps of `dt` with the frame `at(step)` gives; the results in order. */
function feed(analyzer, steps, dt, at, fresh = () => true) {
  const out = [];
  for (let i = 0; i < steps; i++) out.push(analyzer.run(at(i), RATE, dt, fresh(i)));
  return out;
}

describe('AudioAnalyzer', () => {
  it('keeps the tempo through silence and lets an unsupported confidence decay', () => {
    const a = new AudioAnalyzer();
    a.confidence = 0.3; // as if music had been playing, too little to beat on
    const dt = 0.05;
    const results = feed(a, 180, dt, () => null);
    let checks = 0;
    let previous = 0.3;
    results.forEach((r, i) => {
      const t = (i + 1) * dt;
      expect(Object.keys(r)).toEqual(KEYS);
      expect(r.kickHit || r.snareHit || r.hatHit || r.beat).toBe(false);
      expect(r.level).toBe(0);
      expect(r.bpm).toBe(120);
      const drift = Math.abs(r.phase - ((t * 2) % 1));
      expect(Math.min(drift, 1 - drift)).toBeLessThan(1e-6); // two beats a second, wrapping
      if (r.confidence !== previous) {
        expect(t).toBeGreaterThan(4);
        expect(r.confidence).toBeCloseTo(previous * 0.7, 12);
        checks += 1;
        previous = r.confidence;
      }
    });
    expect(a.hits).toEqual([]);
    expect(checks).toBeGreaterThanOrEqual(5); // every 0.8 s of steps from 4.05 s to 9 s
    expect(checks).toBeLessThanOrEqual(7);
    expect(results.at(-1).beatIndex).toBe(0);
  });

  it('recomputes a frame seen again without onsets, novelty or hits', () => {
    const a = new AudioAnalyzer();
    feed(a, 60, 1 / 60, silence);
    const kick = tone(60);
    const first = a.run(kick, RATE, 1 / 60, true);
    expect(first.kickHit).toBe(true);
    const hits = a.hits.length;
    const history = a.kick.history.length;
    const mean = a.meanNovelty;
    const again = feed(a, 10, 1 / 60, () => kick, () => false);
    for (const r of again) {
      expect(r.kickHit || r.snareHit || r.hatHit).toBe(false);
      expect(r.bass).toBeGreaterThan(0.5);
    }
    expect(a.hits.length).toBe(hits);
    expect(a.kick.history.length).toBe(history);
    expect(a.meanNovelty).toBe(mean);
    // The kick's envelope fades with its 0.14 s constant meanwhile.
    expect(again.at(-1).kick).toBeCloseTo(first.kick * Math.exp(-10 / 60 / 0.14), 9);
  });

  it('suppresses a kick onset closer than 0.12 s to the one before', () => {
    const a = new AudioAnalyzer();
    const dt = 0.015;
    feed(a, 70, dt, silence);
    const kick = tone(60);
    const seen = [];
    // Kicks at 0, 0.105 and 0.24 s (past the 0.1 s the levels are compared over).
    const at = { 0: kick, 7: kick, 16: kick };
    feed(a, 30, dt, (i) => at[i] || silence()).forEach((r, i) => {
      if (r.kickHit) seen.push(i);
    });
    expect(seen).toEqual([0, 16]);
  });

  it('makes every kick onset a beat that resets the phase while the confidence is low', () => {
    const a = new AudioAnalyzer();
    const dt = 1 / 60;
    const signal = kicks(0.5, 0.5);
    const results = feed(a, 200, dt, (i) => window(signal, (i + 1) * dt)); // 3.3 s: no tempo check yet
    const kicked = results.filter((r) => r.kickHit);
    expect(kicked.length).toBeGreaterThanOrEqual(5);
    for (const r of kicked) {
      expect(r.beat).toBe(true);
      expect(r.phase).toBe(0);
      expect(r.pulse).toBeCloseTo(Math.exp(-dt / 0.18), 12);
    }
    expect(results.filter((r) => r.beat).length).toBe(kicked.length);
    expect(results.at(-1).beatIndex).toBe(kicked.length);
  });

  it('finds 100 BPM in a kick train with off-beat hi-hats and then beats on the phase', () => {
    const a = new AudioAnalyzer();
    const dt = 1 / 60;
    let seed = 3;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return (seed / 2147483648) * 2 - 1;
    };
    const kick = kicks(0.6);
    const signal = (t) => {
      if (t < 1.3) return kick(t);
      return kick(t) + 0.3 * Math.exp(-((t - 1.3) % 0.6) / 0.02) * random();
    };
    const results = feed(a, 60 * 30, dt, (i) => window(signal, (i + 1) * dt));
    const last = results.at(-1);
    expect(Math.abs(last.bpm - 100)).toBeLessThan(2);
    expect(last.confidence).toBeGreaterThan(0.3);
    // Confident: the last ten seconds beat once per period, kicks only nudging the phase.
    const late = results.slice(-600);
    const beats = late.filter((r) => r.beat).length;
    expect(beats).toBeGreaterThanOrEqual(16);
    expect(beats).toBeLessThanOrEqual(17);
    expect(late.some((r) => r.kickHit && r.phase !== 0)).toBe(true);
  });

  it('needs 20 hits in ten seconds, which a bare 100 BPM kick train (one hit a kick) never gives', () => {
    const a = new AudioAnalyzer();
    const dt = 1 / 60;
    const results = feed(a, 60 * 20, dt, (i) => window(kicks(0.6), (i + 1) * dt));
    expect(a.hits.length).toBeLessThan(20);
    expect(results.at(-1).bpm).toBe(120);
    expect(results.at(-1).confidence).toBe(0);
    // Each kick is still a beat, as at any low confidence.
    expect(results.filter((r) => r.beat).length).toBe(results.filter((r) => r.kickHit).length);
  });

  it('keeps bands in 0..1 that follow the loudness, and fresh copies of its arrays', () => {
    const a = new AudioAnalyzer();
    const dt = 1 / 60;
    const loud = feed(a, 120, dt, () => tone(1000, 0.9));
    const quiet = feed(a, 60 * 12, dt, () => tone(1000, 0.05));
    for (const r of [...loud, ...quiet]) {
      for (const v of r.bands) expect(v >= 0 && v <= 1).toBe(true);
      expect(r.phase >= 0 && r.phase < 1).toBe(true);
      expect(r.level).toBeGreaterThan(0);
      expect(r.level).toBeLessThanOrEqual(1);
    }
    expect(Math.max(...loud.at(-1).bands)).toBeGreaterThan(0.99);
    // The quiet passage starts low and rises as the peaks decay (2.5 s half-life).
    // (after the 0.09 s release has let the loud level go).
    const low = Math.max(...quiet[30].bands);
    expect(low).toBeLessThan(0.05);
    expect(Math.max(...quiet[60 * 5].bands)).toBeGreaterThan(low * 4);
    expect(Math.max(...quiet.at(-1).bands)).toBeGreaterThan(0.99);
    // Silence afterwards: every band falls with the 0.09 s release, down to zero.
    const before = a.run(null, RATE, dt).bands;
    const after = a.run(null, RATE, dt).bands;
    for (let h = 0; h < 32; h++) expect(after[h]).toBeCloseTo(before[h] * Math.exp(-dt / 0.09), 6);
    expect(Math.max(...feed(a, 120, dt, () => null).at(-1).bands)).toBeLessThan(1e-6);

    const r1 = a.run(tone(440), RATE, dt);
    expect(r1.bands).toBeInstanceOf(Float32Array);
    expect(r1.wave).toBeInstanceOf(Float32Array);
    expect(r1.bands.length).toBe(32);
    expect(r1.wave.length).toBe(256);
    r1.bands.fill(9);
    r1.wave.fill(9);
    const r2 = a.run(null, RATE, dt);
    expect(Math.max(...r2.bands)).toBeLessThanOrEqual(1);
    // Without a frame the last waveform stays: every fourth sample of the 440 Hz frame.
    const frame = tone(440);
    expect(r2.wave[10]).toBeCloseTo((frame[40] - 128) / 128, 6);
  });
});
