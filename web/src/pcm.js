// The page's reader of the audio tap: binary frames of what is being heard, with the
// moment each one is heard on this page's clock.
//
// A frame is 2,064 bytes: heard-at and sent-at (64-bit floats, little-endian, milliseconds
// since the Unix epoch), then 1,024 left and 1,024 right samples as unsigned bytes (128 is
// silence).

import { Channel, invoke } from './lib/bridge.js';

export const FRAME_BYTES = 2064;
export const FRAME_SAMPLES = 1024;
const MAX_LAG_MS = 5000;
const POLL_MS = 15;
const QUEUE_LIMIT = 600;
const JUMP_MS = 6000;

/** Wall-clock milliseconds since the Unix epoch, on the back end's scale. */
export function nowMs() {
  return performance.timeOrigin + performance.now();
}

/**
 * Parses one frame (an ArrayBuffer or a typed array of at least 2,064 bytes) into
 * { heardAt, sentAt, left, right, mono }. heardAt is the arrival on this page's clock plus
 * the back end's latency (0 to 5,000 ms); left and right are views into the frame.
 */
export function readFrame(bytes) {
  const buffer = bytes instanceof ArrayBuffer ? bytes : bytes.buffer;
  const start = bytes instanceof ArrayBuffer ? 0 : bytes.byteOffset;
  const view = new DataView(buffer, start, FRAME_BYTES);
  const sentAt = view.getFloat64(8, true);
  const lag = view.getFloat64(0, true) - sentAt;
  const heardAt = nowMs() + (lag > 0 ? Math.min(lag, MAX_LAG_MS) : 0);
  const left = new Uint8Array(buffer, start + 16, FRAME_SAMPLES);
  const right = new Uint8Array(buffer, start + 16 + FRAME_SAMPLES, FRAME_SAMPLES);
  const mono = new Uint8Array(FRAME_SAMPLES);
  for (let i = 0; i < FRAME_SAMPLES; i++) mono[i] = (left[i] + right[i]) >> 1;
  return { heardAt, sentAt, left, right, mono };
}

let awakeWatched = false;

function isTouchDevice() {
  if (typeof navigator === 'undefined') return false;
  const agent = navigator.userAgent ?? '';
  if (/iPhone|iPad|Android/.test(agent)) return true;
  return /Macintosh/.test(agent) && (navigator.maxTouchPoints ?? 0) >= 2;
}

/**
 * On phones and tablets, tells the back end to pause the frames while the page is hidden.
 * Watches once per page; desktop windows never send anything.
 */
export function keepAwake() {
  if (awakeWatched || typeof document === 'undefined' || !isTouchDevice()) return;
  awakeWatched = true;
  const tell = () => {
    invoke('pcm_awake', { awake: document.visibilityState === 'visible' }).catch(() => {});
  };
  document.addEventListener('visibilitychange', tell);
  window.addEventListener('pageshow', tell);
  window.addEventListener('focus', tell);
}

/** Subscribes this window to the frames; `callback` gets each parsed frame. */
export function subscribePcm(callback) {
  keepAwake();
  const channel = new Channel((buffer) => {
    if (buffer && buffer.byteLength >= FRAME_BYTES) callback(readFrame(buffer));
  });
  return invoke('subscribe_pcm', { channel });
}

/**
 * Asks "pcm_latest" every 15 ms (never two at once) and passes on each new frame (a
 * different sentAt); shorter answers and failures are ignored. Resolves to the function
 * that stops polling.
 */
export async function pollPcm(callback) {
  let waiting = false;
  let lastSent = null;
  let stopped = false;
  const tick = () => {
    if (waiting || stopped) return;
    waiting = true;
    invoke('pcm_latest')
      .then((answer) => {
        if (stopped || !answer || answer.byteLength < FRAME_BYTES) return;
        const frame = readFrame(answer);
        if (frame.sentAt === lastSent) return;
        lastSent = frame.sentAt;
        callback(frame);
      })
      .catch(() => {})
      .finally(() => {
        waiting = false;
      });
  };
  const timer = setInterval(tick, POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

/** Frames waiting to be shown at the moment they are heard. */
export class FrameQueue {
  constructor() {
    this.frames = [];
    this.shown = null;
  }

  /** Adds a frame; beyond 600 the oldest is dropped. */
  push(frame) {
    this.frames.push(frame);
    if (this.frames.length > QUEUE_LIMIT) this.frames.shift();
  }

  /**
   * The frame to show at time t: the newest one due by t, or the one shown before (null
   * before the first). When the oldest waiting frame is due more than 6 s after t the clocks
   * disagree, so it jumps to the newest frame and empties the queue.
   */
  at(t) {
    const frames = this.frames;
    if (frames.length > 0 && frames[0].heardAt > t + JUMP_MS) {
      this.shown = frames[frames.length - 1];
      frames.length = 0;
      return this.shown;
    }
    let due = 0;
    while (due < frames.length && frames[due].heardAt <= t) due++;
    if (due > 0) {
      this.shown = frames[due - 1];
      frames.splice(0, due);
    }
    return this.shown;
  }
}
