// Feeding a player's mini visualizer: frames from the tap into a queue, one picture per
// animation frame with the time since the last one capped at 0.1 s.
import { FrameQueue, nowMs, subscribePcm } from '../pcm.js';
import { MiniVisualizer, miniVis } from '../options/minivis.svelte.js';
import { feedSamples } from './model.js';

/**
 * Starts drawing on `canvas`. `status()` gives the playback status, `colours()` the 24
 * colours. Answers a function that stops it. `io` (tests): subscribe, now, frame, cancel.
 */
export function feedMiniVisualizer(canvas, status, colours, io = {}) {
  const subscribe = io.subscribe ?? subscribePcm;
  const now = io.now ?? nowMs;
  const frame = io.frame ?? ((f) => requestAnimationFrame(f));
  const cancel = io.cancel ?? ((id) => cancelAnimationFrame(id));
  const ctx = canvas.getContext('2d');
  if (!ctx) return () => {};
  const vis = new MiniVisualizer(ctx);
  const queue = new FrameQueue();
  Promise.resolve(subscribe((f) => queue.push(f))).catch(() => {});
  let last = null;
  let id = null;
  let stopped = false;
  const draw = (t) => {
    if (stopped) return;
    const dt = last === null ? 0 : Math.min(0.1, Math.max(0, (t - last) / 1000));
    last = t;
    const at = now();
    vis.draw(feedSamples(queue.at(at), status(), at), colours(), miniVis.mode, dt);
    id = frame(draw);
  };
  id = frame(draw);
  return () => {
    stopped = true;
    if (id !== null) cancel(id);
  };
}

/** The own look's 24 colours under a theme's `recolor` (or plain HSL without one). */
export function originalColours(recolor, theme) {
  const c = (h, s, l) => (recolor && theme ? recolor(theme, h, s, l) : `hsl(${h} ${s * 100}% ${l * 100}%)`);
  const out = ['#000000', c(120, 0.4, 0.07)];
  for (let k = 0; k < 16; k++) out.push(c(110 - 5 * k, 0.75, 0.62 - 0.022 * k));
  out.push('#ffffff');
  out.push(c(114, 1, 0.88), c(110, 0.8, 0.72), c(110, 0.76, 0.58), c(110, 0.64, 0.37), c(110, 0.76, 0.58));
  return out;
}
