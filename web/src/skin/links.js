// The classic title bar's links to the window: dragging and folding, focus, close and
// minimize. The one place where the frame meets the window modules.
import { invoke } from '../lib/bridge.js';

export { dragWindow } from '../windows/drag.js';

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
