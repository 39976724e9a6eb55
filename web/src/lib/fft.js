// In-place radix-2 decimation-in-time FFT over 32-bit float arrays, with the kernel
// e^(-2πi·k·n/N). Used by the player's mini spectrum and by the add-on visualizers' analysis.

const twiddles = new Map(); // size -> { cos, sin } tables of N/2 entries

function tablesFor(n) {
  let t = twiddles.get(n);
  if (!t) {
    const half = n >> 1;
    const cos = new Float32Array(half);
    const sin = new Float32Array(half);
    for (let k = 0; k < half; k++) {
      cos[k] = Math.cos((2 * Math.PI * k) / n);
      sin[k] = -Math.sin((2 * Math.PI * k) / n);
    }
    t = { cos, sin };
    twiddles.set(n, t);
  }
  return t;
}

/** Whether n is a power of two of at least 1. */
export function isPowerOfTwo(n) {
  return Number.isInteger(n) && n >= 1 && (n & (n - 1)) === 0;
}

/**
 * Transforms (re, im) in place. Both are Float32Arrays of one power-of-two length: the
 * bit-reversal permutation, then butterflies of sizes 2, 4, ..., N.
 */
export function fft(re, im) {
  const n = re.length;
  if (!isPowerOfTwo(n) || im.length !== n) throw new RangeError('fft needs two arrays of one power-of-two length');
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      let t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
  const { cos, sin } = tablesFor(n);
  for (let size = 2; size <= n; size <<= 1) {
    const half = size >> 1;
    const step = n / size;
    for (let start = 0; start < n; start += size) {
      for (let k = 0; k < half; k++) {
        const wr = cos[k * step];
        const wi = sin[k * step];
        const a = start + k;
        const b = a + half;
        const xr = re[b] * wr - im[b] * wi;
        const xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
}
