// Multi-selection of a list, with the behaviour of a desktop file list: click, shift-click,
// primary-modifier click, arrow keys, paging, Home/End and select-all.
import { primaryModifier } from './platform.js';

const STEPS = { ArrowDown: 1, ArrowUp: -1 };

export class Selection {
  /** The selected ids; replaced as a whole on every change so that views redraw once. */
  ids = $state.raw(new Set());
  /** Index of the item last clicked or reached by a key, -1 for none. */
  cursor = $state(-1);
  #anchor = -1;
  #items;

  /** @param {() => Array<{id: any}>} items gives the current list */
  constructor(items) {
    this.#items = items;
  }

  has(id) {
    return this.ids.has(id);
  }

  clear() {
    this.ids = new Set();
    this.cursor = -1;
    this.#anchor = -1;
  }

  all() {
    this.ids = new Set(this.#items().map((item) => item.id));
  }

  /** The selected ids in list order. */
  chosen() {
    return this.#items()
      .filter((item) => this.ids.has(item.id))
      .map((item) => item.id);
  }

  /** Drops ids that left the list and pulls the cursor back inside it. */
  prune() {
    const present = new Set(this.#items().map((item) => item.id));
    if ([...this.ids].some((id) => !present.has(id))) {
      this.ids = new Set([...this.ids].filter((id) => present.has(id)));
    }
    if (this.cursor >= present.size) this.cursor = present.size - 1;
  }

  /** The selection change of a click on the row at `index`; `flags` carries the modifiers. */
  click(index, flags = {}) {
    const items = this.#items();
    const item = items[index];
    if (item === undefined) return;
    if (flags.shiftKey && this.#anchor >= 0) {
      const from = Math.min(this.#anchor, index);
      const to = Math.max(this.#anchor, index);
      this.ids = new Set(items.slice(from, to + 1).map((it) => it.id));
    } else if (primaryModifier(flags)) {
      const ids = new Set(this.ids);
      if (ids.has(item.id)) ids.delete(item.id);
      else ids.add(item.id);
      this.ids = ids;
      this.#anchor = index;
    } else {
      this.ids = new Set([item.id]);
      this.#anchor = index;
    }
    this.cursor = index;
  }

  /**
   * The selection change of a key press; `list` gives `pageSize()` and `reveal(index)`.
   * Returns true (and prevents the key's default action) when the key was handled.
   */
  key(event, list) {
    const n = this.#items().length;
    const { key } = event;
    let target = null;
    if (n > 0) {
      const page = () => list.pageSize();
      const step =
        key in STEPS ? STEPS[key] : key === 'PageDown' ? page() : key === 'PageUp' ? -page() : null;
      if (step !== null) {
        const start = Math.max(this.cursor, key === 'ArrowDown' ? -1 : 0);
        target = start + step;
      } else if (key === 'Home') {
        target = 0;
      } else if (key === 'End') {
        target = n - 1;
      }
    }
    if (target !== null) {
      target = Math.min(n - 1, Math.max(0, target));
      if (event.shiftKey && this.#anchor < 0) this.#anchor = target;
      this.click(target, { shiftKey: Boolean(event.shiftKey) });
      list.reveal(target);
    } else if (key === 'a' && primaryModifier(event)) {
      this.all();
    } else {
      return false;
    }
    event.preventDefault?.();
    return true;
  }
}
