// The classic title bar's links to the window: dragging and folding, focus, close and
// minimize. The one place where the frame meets the window modules.
import { invoke } from '../lib/bridge.js';

// PENDING: replace with `export { dragWindow } from '../windows/drag.js';` once the page's
// window-dragging action is part of the program. Until then the bar does not move the window.
export function dragWindow() {
  return {};
}

export { onFocusChange } from '../lib/bridge.js';

const ignore = () => {};

/** Closes this window (the shell's own window operation). */
export function closeWindow() {
  return invoke('plugin:window|close').catch(ignore);
}

/** Minimizes this window. */
export function minimizeWindow() {
  return invoke('plugin:window|minimize').catch(ignore);
}
