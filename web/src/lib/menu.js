// Native popup menus from a tree of items, with the actions kept on the page side.
//
// A tree is a list of { kind: 'item' | 'check' | 'separator' | 'submenu', label, checked,
// enabled, items, action }. The shell shows the menu at (x, y) of this window's page and
// answers the chosen item; its action runs after the menu has closed.

import { invoke } from './bridge.js';

/**
 * The tree as the shell takes it (ids in place of actions) and the actions by id.
 * Every item and check item gets an id, in order from 1.
 */
export function menuWire(tree) {
  const actions = new Map();
  let next = 1;
  const walk = (items) =>
    (Array.isArray(items) ? items : []).map((it) => {
      const kind = it?.kind ?? 'item';
      if (kind === 'separator') return { kind };
      const out = { kind, label: String(it.label ?? ''), enabled: it.enabled !== false };
      if (kind === 'submenu') {
        out.items = walk(it.items);
        return out;
      }
      out.id = next++;
      if (kind === 'check') out.checked = !!it.checked;
      if (typeof it.action === 'function') actions.set(out.id, it.action);
      return out;
    });
  return { items: walk(tree), actions };
}

/**
 * Pops the tree up as a native menu at (x, y) in page coordinates and runs the chosen
 * item's action once the menu has closed. Resolves to whether an item was chosen, after its
 * action (awaited) has run; rejects with the action's or the shell's error.
 */
export async function popupMenu(tree, x, y) {
  const { items, actions } = menuWire(tree);
  const id = await invoke('plugin:menu|popup', { items, x, y });
  if (id == null) return false;
  const action = actions.get(id);
  if (action) await action();
  return true;
}
