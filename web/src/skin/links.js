// The classic title bar's links to the window: dragging and folding, focus, close and
// minimize. The one place where the frame meets the window modules.
import { close, minimize } from '../lib/window.js';

export { dragWindow } from '../windows/drag.js';

export { onFocusChange } from '../lib/bridge.js';

const ignore = () => {};

/** Closes this window (the current-window module's close). */
export function closeWindow() {
  return close().catch(ignore);
}

/** Minimizes this window. */
export function minimizeWindow() {
  return minimize().catch(ignore);
}
