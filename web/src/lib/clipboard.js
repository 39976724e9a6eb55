// Writes text to the desktop clipboard through the shell. Pages use it where a clipboard
// write of their own may be refused: in actions run from a native menu, outside a page
// gesture. Resolves once written; rejects with the error text.

import { invoke } from './bridge.js';

export function writeClipboard(text) {
  return invoke('clipboard_write_text', { text: String(text) });
}
