// The equalizer views' rules without a page: values, names, the preset in use, the drawn
// response and the applying of settings with at most one preview request in flight.

export const FREQUENCIES = [60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000];
export const ORIGINAL_LABELS = ['60', '170', '310', '600', '1K', '3K', '6K', '12K', '14K', '16K'];
export const CLASSIC_LABELS = ['60 Hz', '170 Hz', '310 Hz', '600 Hz', '1 kHz', '3 kHz', '6 kHz', '12 kHz', '14 kHz', '16 kHz'];

export const FLAT = Object.freeze({ on: false, preamp: 0, bands: Object.freeze(Array(10).fill(0)) });

/** A slider value: the nearest 0.5 dB, halves upwards, within -12 .. +12. */
export function snapDb(v) {
  const r = Math.floor(v * 2 + 0.5) / 2;
  return Math.min(12, Math.max(-12, r)) + 0; // + 0 turns -0 into 0
}

/** "+2.5 dB", "0.0 dB", "-2.5 dB". */
export function valueText(v) {
  return `${v > 0 ? '+' : ''}${v.toFixed(1)} dB`;
}

/** The status text of an own-look slider: "Preamp: +1.0 dB", "600 Hz: ...", "1 kHz: ...". */
export function sliderStatus(index, v) {
  if (index < 0) return `Preamp: ${valueText(v)}`;
  const label = index < 4 ? `${ORIGINAL_LABELS[index]} Hz` : `${ORIGINAL_LABELS[index]}Hz`.replace('KHz', ' kHz');
  return `${label}: ${valueText(v)}`;
}

/** Settings with one slider (-1 preamp, 0..9 bands) at v, the equalizer on. */
export function withSlider(settings, index, v) {
  const bands = [...settings.bands];
  let preamp = settings.preamp;
  if (index < 0) preamp = snapDb(v);
  else bands[index] = snapDb(v);
  return { on: true, preamp, bands };
}

/** The name of the first preset equal to the settings, else "Custom". */
export function presetName(presets, settings) {
  const hit = (presets ?? []).find(
    (p) => p.preamp === settings.preamp && p.bands.length === 10 && p.bands.every((b, i) => b === settings.bands[i]),
  );
  return hit ? hit.name : 'Custom';
}

export const exportName = (name) => (name === 'Custom' ? 'My EQ' : name);

export const addedText = (n) => `Added ${n} preset${n === 1 ? '' : 's'}`;

// The peaking filter of one band (Q 1.4) at 44.1 kHz, as the back end computes it.
function peaking(f0, gain, rate = 44100) {
  const a = 10 ** (gain / 40);
  const w0 = (2 * Math.PI * f0) / rate;
  const alpha = Math.sin(w0) / 2.8;
  const cosw = Math.cos(w0);
  const a0 = 1 + alpha / a;
  return { b0: (1 + alpha * a) / a0, b1: (-2 * cosw) / a0, b2: (1 - alpha * a) / a0, a1: (-2 * cosw) / a0, a2: (1 - alpha / a) / a0 };
}

/** One band's response in dB at frequency f. */
export function bandResponse(f0, gain, f) {
  if (gain === 0) return 0;
  const c = peaking(f0, gain);
  const w = (2 * Math.PI * f) / 44100;
  const mag2 = (x0, x1, x2) => {
    const re = x0 + x1 * Math.cos(w) + x2 * Math.cos(2 * w);
    const im = -x1 * Math.sin(w) - x2 * Math.sin(2 * w);
    return re * re + im * im;
  };
  return 10 * Math.log10(mag2(c.b0, c.b1, c.b2) / mag2(1, c.a1, c.a2));
}

export function bandsResponse(bands, f) {
  let sum = 0;
  for (let i = 0; i < 10; i++) sum += bandResponse(FREQUENCIES[i], bands[i], f);
  return sum;
}

/** The own look's curve: points "x,y" for x = 0, 2, ... 200 in a 200 x 40 box. */
export function originalCurve(settings) {
  const points = [];
  for (let x = 0; x <= 200; x += 2) {
    const f = 20 * 1000 ** (x / 200);
    const value = settings.on ? settings.preamp + bandsResponse(settings.bands, f) : 0;
    const y = 20 - (Math.min(18, Math.max(-18, value)) / 18) * 18;
    points.push(`${x},${Math.round(y * 10) / 10}`);
  }
  return points.join(' ');
}

/**
 * Sends settings the way both views do: a final call saves at once; while dragging, at most
 * one unsaved request is in flight and the newest settings go next.
 */
export class Applier {
  #send;
  #queued = null;
  #busy = false;

  /** `send(settings, save)` answers a promise. */
  constructor(send) {
    this.#send = send;
  }

  async apply(settings, final) {
    if (final) {
      this.#queued = null;
      await this.#send(settings, true);
      return;
    }
    this.#queued = settings;
    if (this.#busy) return;
    this.#busy = true;
    try {
      while (this.#queued) {
        const next = this.#queued;
        this.#queued = null;
        await this.#send(next, false);
      }
    } finally {
      this.#busy = false;
    }
  }
}

/** The classic slider's value from the pointer: 12 at the top, -12 at the bottom. */
export function classicSliderValue(y, top, height) {
  const s = height / 63;
  const t = Math.min(1, Math.max(0, (y - top - 5.5 * s) / (height - 11 * s)));
  return 12 - t * 24;
}

/**
 * The classic graph (113 x 19): the preamp line's row and, per column, the rows drawn from
 * the previous column's row to this one's (inclusive).
 */
export function classicGraph(settings) {
  const row = (db) => Math.floor(9 - (Math.min(12, Math.max(-12, db)) / 12) * 9 + 0.5);
  const preamp = row(settings.preamp);
  const columns = [];
  let previous = null;
  for (let x = 0; x < 113; x++) {
    const f = 30 * (16000 / 30) ** (x / 112);
    const y = row(bandsResponse(settings.bands, f));
    const from = previous ?? y;
    columns.push([Math.min(from, y), Math.max(from, y)]);
    previous = y;
  }
  return { preamp, columns };
}
