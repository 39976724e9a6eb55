// The players' state and actions, shared by both looks: the snapshot, the error, messages,
// the seek preview, the tick, drops and the layout-name box. Timers and the bridge are
// injectable so tests run without a page.
import { invoke as bridgeInvoke, listen as bridgeListen, onFileDrop as bridgeDrop } from '../lib/bridge.js';
import { openFiles as engineOpenFiles } from '../engine.js';
import * as m from './model.js';

export class PlayerState {
  snap = $state(null);
  error = $state('');
  preview = $state(null);
  message = $state('');
  remaining = $state(false);
  tick = $state(0);
  dropping = $state(false);
  layoutName = $state(null);

  #io;
  #look;
  #stops = [];
  #messageTimer = null;
  #tickTimer = null;

  /**
   * `look`: "classic" or "original". `io` replaces parts of the outside world for tests:
   * invoke, listen, onFileDrop, openFiles, optionsMenu, setTimeout, clearTimeout,
   * setInterval, clearInterval.
   */
  constructor(look, io = {}) {
    this.#look = look;
    this.#io = {
      invoke: bridgeInvoke,
      listen: bridgeListen,
      onFileDrop: bridgeDrop,
      openFiles: engineOpenFiles,
      optionsMenu: null,
      setTimeout: (f, ms) => globalThis.setTimeout(f, ms),
      clearTimeout: (t) => globalThis.clearTimeout(t),
      setInterval: (f, ms) => globalThis.setInterval(f, ms),
      clearInterval: (t) => globalThis.clearInterval(t),
      ...io,
    };
  }

  get active() {
    return m.isActive(this.snap);
  }
  get seekable() {
    return m.isSeekable(this.snap);
  }
  get position() {
    return m.position(this.snap, this.preview);
  }
  get shown() {
    return m.shownText(this, this.#look);
  }

  async start() {
    const io = this.#io;
    this.#stops.push(io.listen('engine', (snap) => (this.snap = snap)));
    this.#stops.push(
      io.onFileDrop((e) => {
        if (e.type === 'enter' || e.type === 'over') this.dropping = true;
        else if (e.type === 'leave') this.dropping = false;
        else if (e.type === 'drop') {
          this.dropping = false;
          if (Array.isArray(e.paths) && e.paths.length > 0) this.call('play_files', { paths: e.paths });
        }
      }),
    );
    const ticker = io.setInterval(() => this.tick++, this.#look === 'classic' ? 160 : 220);
    this.#stops.push(() => io.clearInterval(ticker));
    try {
      const snap = await io.invoke('snapshot');
      if (snap && !this.snap) this.snap = snap;
    } catch (e) {
      this.error = text(e);
    }
  }

  stop() {
    for (const s of this.#stops.splice(0)) {
      try {
        s?.();
      } catch {
        // A listener that is gone already.
      }
    }
    if (this.#messageTimer) this.#io.clearTimeout(this.#messageTimer);
  }

  /** Sends a command: clears the error first, sets it to the failure's text. */
  async call(name, args) {
    this.error = '';
    try {
      return await this.#io.invoke(name, args);
    } catch (e) {
      this.error = text(e);
      return undefined;
    }
  }

  /** Shows a message in place of the title for `ms`; a new one replaces it. */
  say(message, ms = m.MESSAGE_MS) {
    this.message = message;
    if (this.#messageTimer) this.#io.clearTimeout(this.#messageTimer);
    this.#messageTimer = this.#io.setTimeout(() => {
      this.message = '';
      this.#messageTimer = null;
    }, ms);
  }

  play() {
    return this.active ? this.call('play') : this.call('open_radio');
  }

  shuffle() {
    const was = !!this.snap?.shuffle;
    this.say(m.shuffleMessage(was));
    return this.call('set_shuffle', { on: !was });
  }

  repeat() {
    const { repeat, message } = m.repeatStep(this.snap);
    this.say(message);
    return this.call('set_repeat', { repeat });
  }

  setVolume(v) {
    const volume = m.clampVolume(v);
    this.say(m.volumeMessage(volume));
    return this.call('set_volume', { volume });
  }

  setBalance(b) {
    const balance = m.balanceValue(b);
    this.say(m.balanceMessage(balance));
    return this.call('set_balance', { balance });
  }

  /** While the position slider moves. */
  previewSeek(seconds) {
    this.preview = seconds;
  }

  /** On its release: seek, and clear the preview 150 ms after the answer. */
  async releaseSeek(seconds) {
    this.preview = seconds;
    await this.call('seek', { seconds });
    this.#io.setTimeout(() => (this.preview = null), m.PREVIEW_CLEAR_MS);
  }

  openFiles() {
    this.error = '';
    return Promise.resolve(this.#io.openFiles()).catch((e) => (this.error = text(e)));
  }

  /** A key of the window; answers whether it was taken. */
  key(e) {
    if (this.layoutName !== null && this.#look === 'classic') return false;
    const action = m.keyAction(e, this.snap);
    if (!action) return false;
    switch (action.kind) {
      case 'command':
        this.call(action.name, action.args);
        break;
      case 'shuffle':
        this.shuffle();
        break;
      case 'repeat':
        this.repeat();
        break;
      case 'files':
        this.openFiles();
        break;
      case 'volume':
        this.setVolume(action.volume);
        break;
      default:
        break;
    }
    return true;
  }

  /** The options menu with this player's own callbacks. */
  async options() {
    if (!this.#io.optionsMenu) return;
    try {
      await this.#io.optionsMenu({
        save: (name) => (this.layoutName = name),
        told: (t) => this.say(t, m.TOLD_MS),
        failed: (t) => (this.error = t),
      });
    } catch (e) {
      this.error = text(e);
    }
  }

  async saveLayout(name) {
    this.layoutName = null;
    const saved = await this.call('layout_save', { name });
    if (saved !== undefined) this.say(`Saved layout ${saved ?? name}`, m.TOLD_MS);
  }
}

function text(e) {
  return typeof e === 'string' ? e : String(e?.message ?? e);
}
