// Where the playlist views meet the modules of other windows: the library's total time and
// this window's own close and minimize.
import { invoke } from '../lib/bridge.js';

const ignore = () => {};

/** Closes this window. */
export function closeWindow() {
  return invoke('plugin:window|close').catch(ignore);
}

/** Minimizes this window. */
export function minimizeWindow() {
  return invoke('plugin:window|minimize').catch(ignore);
}

export { totalTime } from '../library/library.js';
