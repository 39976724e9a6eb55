// The players' behaviour without a page: what they show for a snapshot and what their
// controls and keys send. Both looks use it; they differ only in the options passed.
import { formatTime, IDLE_TEXT, nextRepeat, REPEAT_LABELS } from '../engine.js';

export const MESSAGE_MS = 900;
export const TOLD_MS = 2000;
export const PREVIEW_CLEAR_MS = 150;
export const FEED_MAX_AGE_MS = 500;

/** A snapshot exists with entries in the queue or something playing, paused or connecting. */
export function isActive(snap) {
  if (!snap) return false;
  return snap.count > 0 || ['playing', 'paused', 'connecting'].includes(snap.status);
}

/** The position can be moved: a known duration, not live, neither stopped nor failed. */
export function isSeekable(snap) {
  return !!snap && snap.duration != null && !snap.live && snap.status !== 'stopped' && snap.status !== 'error';
}

export function position(snap, preview) {
  if (preview != null) return preview;
  return snap && Number.isFinite(snap.seconds) ? snap.seconds : 0;
}

export const volumeShown = (snap) => (snap ? snap.volume : 0.7);
export const balanceShown = (snap) => (snap ? snap.balance : 0);

/** The title text by the first rule that applies. */
export function titleText(snap, error) {
  if (error) return error;
  if (snap && snap.error) return snap.error;
  if (snap && snap.notice) return `${snap.source}: ${snap.notice}`;
  if (!isActive(snap)) return IDLE_TEXT;
  let text = '';
  if (snap.status === 'connecting' && snap.live) text += 'Connecting: ';
  if (snap.count > 1 && snap.index != null) text += `${snap.index + 1}. `;
  text += snap.title ? `${snap.title} (${snap.source})` : snap.source;
  if (snap.duration != null) text += ` (${formatTime(snap.duration)})`;
  return text;
}

/**
 * What the title area shows and whether it may scroll: the seek text while previewing,
 * else the message, else the title. `look` is "classic" or "original".
 */
export function shownText({ snap, error, preview, message }, look) {
  if (preview != null) {
    const at = formatTime(preview);
    const of = formatTime(snap?.duration ?? 0);
    return { text: look === 'classic' ? `Seek to: ${at}/${of}` : `Seek to ${at} / ${of}`, scrolls: false };
  }
  if (message) return { text: message, scrolls: false };
  return { text: titleText(snap, error), scrolls: true };
}

/**
 * The classic marquee: a text of more than 154 / 5 characters gets "  ***  " and moves 5 px
 * per tick. Answers { text, offset } with the offset in pixels (the text is drawn twice).
 */
export function marquee(text, scrolls, tick) {
  const chars = [...text];
  if (!scrolls || chars.length * 5 <= 154) return { text, offset: 0, wraps: false };
  const extended = [...chars, ...'  ***  '];
  return { text: extended.join(''), offset: (tick % extended.length) * 5, wraps: true };
}

/** The own look's title line: at most 28 characters, a longer one rotated by the tick. */
export function rotated(text, scrolls, tick) {
  const chars = [...text];
  if (!scrolls || chars.length <= 28) return text;
  const extended = [...chars, ...'  ***  '];
  const start = tick % extended.length;
  return [...extended.slice(start), ...extended.slice(0, start)].slice(0, 28).join('');
}

/** The time display: { sign, text } or null when nothing is shown. */
export function timeShown(snap, preview, remaining) {
  if (!snap || snap.status === 'stopped' || snap.status === 'error') return null;
  const pos = position(snap, preview);
  if (remaining && snap.duration != null && !snap.live) {
    return { sign: '-', seconds: Math.max(0, snap.duration - pos) };
  }
  return { sign: '', seconds: pos };
}

/** While paused the time blinks: hidden for the third and fourth tick of every four. */
export const blinkHidden = (status, tick) => status === 'paused' && tick % 4 >= 2;

export const clampVolume = (v) => Math.min(1, Math.max(0, v));

export function volumeMessage(v) {
  return `Volume: ${Math.round(v * 100)}%`;
}

/** The balance sent: limited to -1..1, and anything within 0.08 of the centre is the centre. */
export function balanceValue(b) {
  const limited = Math.min(1, Math.max(-1, b));
  return Math.abs(limited) < 0.08 ? 0 : limited;
}

export function balanceMessage(b) {
  if (b === 0) return 'Balance: center';
  return `Balance: ${Math.round(Math.abs(b) * 100)}% ${b < 0 ? 'left' : 'right'}`;
}

export const shuffleMessage = (wasOn) => (wasOn ? 'Shuffle: off' : 'Shuffle: on');

export function repeatStep(snap) {
  const next = nextRepeat(snap?.repeat ?? 'off');
  return { repeat: next, message: REPEAT_LABELS[next] };
}

/**
 * A slider's value from the pointer: x and left in page pixels, `width` the displayed width,
 * `layoutWidth` the slider's width in layout pixels and `thumb` its thumb width there.
 */
export function sliderValue(x, left, width, layoutWidth, thumb) {
  const s = width / layoutWidth;
  const v = (x - left - (thumb * s) / 2) / (width - thumb * s);
  return Math.min(1, Math.max(0, v));
}

/**
 * The action of a key, or null: { kind: 'command', name, args } or { kind: 'files' }.
 * Ignored with Control, Alt or Super (Meta) held.
 */
export function keyAction(e, snap) {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  const key = e.key;
  const letter = typeof key === 'string' && key.length === 1 ? key.toLowerCase() : null;
  const cmd = (name, args) => ({ kind: 'command', name, args });
  switch (letter) {
    case 'z':
      return cmd('skip', { by: -1 });
    case 'x':
      return cmd('play');
    case 'c':
      return cmd('pause');
    case 'v':
      return cmd('stop');
    case 'b':
      return cmd('skip', { by: 1 });
    case 's':
      return { kind: 'shuffle' };
    case 'r':
      return { kind: 'repeat' };
    case 'l':
      return { kind: 'files' };
    case ' ':
      return cmd(snap?.status === 'playing' ? 'pause' : 'play');
    default:
      break;
  }
  if (key === 'ArrowLeft' || key === 'ArrowRight') {
    if (!isSeekable(snap)) return { kind: 'none' };
    const to = Math.max(0, snap.seconds + (key === 'ArrowLeft' ? -5 : 5));
    return cmd('seek', { seconds: to });
  }
  if (key === 'ArrowUp' || key === 'ArrowDown') {
    return { kind: 'volume', volume: clampVolume((snap ? snap.volume : 0) + (key === 'ArrowUp' ? 0.04 : -0.04)) };
  }
  return null;
}

/** Samples for the mini visualizer: the frame's mono only while playing and heard recently. */
export function feedSamples(frame, status, now) {
  if (!frame || status !== 'playing') return null;
  return now - frame.heardAt < FEED_MAX_AGE_MS ? frame.mono : null;
}
