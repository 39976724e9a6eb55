// The player's options menu: one native popup menu, built anew from the back end's state on
// every opening and shown where the pointer was last pressed in this window.
import { invoke } from '../lib/bridge.js';
import { popupMenu } from '../lib/menu.js';
import { open, confirm } from '../lib/dialogs.js';
import { openFiles } from '../engine.js';
import { checkNow } from '../updates/updates.js';
import { HELPERS } from '../views.js';
import { miniVis, setMiniVis } from './minivis.svelte.js';
import { optionsTree } from './tree.js';

export { freeLayoutName } from './tree.js';

// Page position of the last pointer press in this window, seen before any handler of the page.
let pointer = { x: 0, y: 0 };
if (typeof window !== 'undefined') {
  window.addEventListener(
    'pointerdown',
    (e) => {
      pointer = { x: Math.round(e.clientX), y: Math.round(e.clientY) };
    },
    { capture: true },
  );
}

/** Reads whether this window stays on top, sets the opposite and answers the new state. */
export async function toggleOnTop() {
  let on = false;
  try {
    on = (await invoke('plugin:window|is_always_on_top')) === true;
  } catch {
    // Unknown counts as off.
  }
  await invoke('plugin:window|set_always_on_top', { value: !on });
  return !on;
}

async function themesModule() {
  try {
    return HELPERS.themes ? await HELPERS.themes() : null;
  } catch {
    return null;
  }
}

const errorText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));

/**
 * Builds and pops up the menu. `save(name)` asks the user for a layout name starting from the
 * proposal and saves it; `told(text)` shows a short confirmation; `failed(text)` shows an
 * error. Rejects with the error text when the menu cannot be built ("skin_state" or
 * "layouts" failing); an action's failure goes to `failed` after the menu closed.
 */
export async function optionsMenu({ save, told, failed }) {
  let onTop = false;
  try {
    onTop = (await invoke('plugin:window|is_always_on_top')) === true;
  } catch {
    // Unknown counts as off.
  }
  let auto = true;
  try {
    const answer = await invoke('update_check', { force: false });
    if (answer && typeof answer.auto === 'boolean') auto = answer.auto;
  } catch {
    // Unknown counts as on.
  }
  const [skin, layouts] = await Promise.all([invoke('skin_state'), invoke('layouts')]);
  let timers = null;
  try {
    timers = await invoke('timers_state');
  } catch {
    // No timer state counts as no timer.
  }
  const themes = await themesModule();
  const ops = {
    invoke,
    openFiles: () => openFiles(),
    setTheme: (id) => themes?.setTheme(id),
    chooseSkinFile: () =>
      open({ title: 'Choose a classic skin', filters: [{ name: 'Classic skin', extensions: ['wsz', 'zip'] }] }),
    confirm: ({ title, message, ok, cancel }) => confirm(message, { title, kind: 'warning', ok, cancel }),
    save: (name) => save(name),
    told: (text) => told(text),
    checkNow: () => checkNow(),
    setMiniVis,
    toggleOnTop,
    quit: () => invoke('plugin:window|close'),
  };
  const tree = optionsTree(
    {
      onTop,
      auto,
      skin,
      layouts,
      timers,
      themes: themes?.THEMES ?? [],
      themeId: themes ? themes.currentTheme().id : null,
      miniMode: miniVis.mode,
    },
    ops,
  );
  // Actions run once the menu has closed; their failures are the view's to show.
  popupMenu(tree, pointer.x, pointer.y).catch((e) => failed(errorText(e)));
}
