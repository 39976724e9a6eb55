// Where the playlist views meet the modules of other windows: the library's total time and
// this window's own close and minimize.
export { closeWindow, minimizeWindow } from '../skin/links.js';
export { totalTime } from '../library/library.js';
