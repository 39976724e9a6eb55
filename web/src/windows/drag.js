// Moving a window by its own title area: the back end keeps the rectangles of the drag's
// start, so the page only reports how far the pointer has gone since the press (screen
// coordinates, which are logical pixels). A double-click in the title area folds the
// window, except in the player, which never folds.
import { invoke } from '../lib/bridge.js';

const CONTROLS = 'button, input, [data-control]';

function onControl(target) {
  return typeof target?.closest === 'function' && target.closest(CONTROLS) !== null;
}

function windowLabel(node) {
  const location = node.ownerDocument?.defaultView?.location ?? globalThis.location;
  return (location?.hash ?? '').replace(/^#/, '') || 'main';
}

const ignore = () => {};

/**
 * Svelte action for a window's title element. `options.bar` is the height in pixels, from
 * the element's top, of the area where a double-click folds the window (default: the whole
 * element).
 */
export function dragWindow(node, options = {}) {
  let start = null; // the pointer's screen position at the press
  let pending = null; // offsets not sent yet (only the newest is kept)
  let sending = false; // a drag_move is in flight
  let endAfter = false; // released while sending: drag_end follows the last move

  async function send() {
    if (sending) return;
    sending = true;
    try {
      while (pending) {
        const offsets = pending;
        pending = null;
        await invoke('drag_move', offsets).catch(ignore);
      }
    } finally {
      sending = false;
      if (endAfter) {
        endAfter = false;
        invoke('drag_end').catch(ignore);
      }
    }
  }

  function down(e) {
    if (e.button !== 0 || onControl(e.target)) return;
    // A new drag replaces one still being sent: its last offsets and its end are dropped.
    pending = null;
    endAfter = false;
    start = { x: e.screenX, y: e.screenY };
    try {
      node.setPointerCapture?.(e.pointerId);
    } catch {
      // a pointer that is gone already cannot be captured; the drag goes on without it
    }
    invoke('drag_start').catch(ignore);
  }

  function move(e) {
    if (!start) return;
    pending = { dx: e.screenX - start.x, dy: e.screenY - start.y };
    send();
  }

  function up() {
    if (!start) return;
    start = null;
    // The newest offsets still waiting must reach the back end before the drag ends.
    if (sending) endAfter = true;
    else invoke('drag_end').catch(ignore);
  }

  function dblclick(e) {
    if (onControl(e.target) || windowLabel(node) === 'main') return;
    const box = node.getBoundingClientRect();
    const view = node.ownerDocument?.defaultView;
    const top = box.top + (view?.scrollY ?? 0);
    const bar = options?.bar ?? box.height;
    if (e.pageY - top > bar) return;
    invoke('window_shade', { bar: Math.ceil(top + bar) }).catch(ignore);
  }

  node.addEventListener('pointerdown', down);
  node.addEventListener('pointermove', move);
  node.addEventListener('pointerup', up);
  node.addEventListener('pointercancel', up);
  node.addEventListener('dblclick', dblclick);
  return {
    destroy() {
      node.removeEventListener('pointerdown', down);
      node.removeEventListener('pointermove', move);
      node.removeEventListener('pointerup', up);
      node.removeEventListener('pointercancel', up);
      node.removeEventListener('dblclick', dblclick);
    },
  };
}
