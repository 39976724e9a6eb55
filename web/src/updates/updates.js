// The update check of the main window: once after start-up, and on demand from the options
// menu; a newer version is offered in a dialog whose Download opens its address.

import { invoke } from '../lib/bridge.js';
import { ask, message } from '../lib/dialogs.js';

/** How long after start-up the automatic check runs. */
export const CHECK_DELAY_MS = 15000;

/** The offer's text: the versions, the notes when there are any, the question. */
export function offerText(update) {
  let text = `Vantu Radio ${update.version} is available. You have ${update.current}.`;
  if (update.notes) text += `\n\nWhat's new:\n${update.notes}`;
  return `${text}\n\nDownload it now? Your music, playlists and settings are kept when you install it.`;
}

/** Offers the update; Download opens its address in the browser. */
export async function offerUpdate(update) {
  const download = await ask(offerText(update), {
    title: 'A new Vantu Radio is available',
    kind: 'info',
    ok: 'Download',
    cancel: 'Later',
  });
  if (download) await invoke('update_download', { url: update.url });
}

/** The automatic check, 15 s from now; it stays silent unless it finds an update. */
export function checkLater() {
  setTimeout(async () => {
    try {
      const answer = await invoke('update_check', { force: false });
      if (answer && answer.update) await offerUpdate(answer.update);
    } catch {
      // A failed automatic check is tried again at the next start.
    }
  }, CHECK_DELAY_MS);
}

/** The options menu's "Check for Updates…". */
export async function checkNow() {
  let answer;
  try {
    answer = await invoke('update_check', { force: true });
  } catch (err) {
    await message(String(err), { title: "Couldn't check for updates", kind: 'warning' });
    return;
  }
  if (answer && answer.update) {
    await offerUpdate(answer.update);
    return;
  }
  await message(`You have the newest Vantu Radio (${answer?.current ?? ''}).`, {
    title: 'Vantu Radio is up to date',
    kind: 'info',
  });
}
