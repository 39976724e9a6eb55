// The current window's own operations, as the shell offers them to every page: minimise,
// maximise, full screen and close. Each answers the shell's answer; failures reject.
import { invoke } from './bridge.js';

export function minimize() {
  return invoke('plugin:window|minimize');
}

export function toggleMaximize() {
  return invoke('plugin:window|toggle_maximize');
}

/** Switches full screen on (true) or off (false). */
export function setFullscreen(on) {
  return invoke('plugin:window|set_fullscreen', { value: on === true });
}

/** Whether the window is in full screen; false when the shell cannot say. */
export async function isFullscreen() {
  return (await invoke('plugin:window|is_fullscreen')) === true;
}

export function close() {
  return invoke('plugin:window|close');
}

/** The window's full-screen state flipped; answers the new state. */
export async function toggleFullscreen() {
  const on = !(await isFullscreen());
  await setFullscreen(on);
  return on;
}
