// The list behaviour both playlist views share: following the queue through the engine's
// snapshots, the selection and keys, reordering by dragging rows, files dropped from other
// programs, the file dialogs and the commands the views send. The views only draw.
import { tick } from 'svelte';
import { listen, onFileDrop } from '../lib/bridge.js';
import { caller } from '../lib/call.js';
import { chooseFolder, open, save } from '../lib/dialogs.js';
import { Selection } from '../lib/selection.svelte.js';
import { primaryModifier } from '../lib/platform.js';
import { AUDIO_EXTENSIONS, PLAYLIST_EXTENSIONS, songLabel } from '../engine.js';
import { followingRepeat, revealable } from './playlist.js';

/** Pointer travel, in pixels, after which a press on a row becomes a row drag. */
export const DRAG_THRESHOLD = 5;

const MUSIC = { name: 'Music', extensions: [...AUDIO_EXTENSIONS, ...PLAYLIST_EXTENSIONS] };
const PLAYLIST = { name: 'Playlist', extensions: [...PLAYLIST_EXTENSIONS] };

const paths = (answer) =>
  (Array.isArray(answer) ? answer : answer == null ? [] : [answer]).filter((p) => typeof p === 'string');

export class QueueList {
  rows = $state.raw([]);
  snapshot = $state.raw(null);
  /** The queueVersion whose rows are shown; -1 before the first load. */
  loaded = $state(-1);
  /** Whether the first queue load has ended. */
  ready = $state(false);
  error = $state('');
  lists = $state.raw({ saved: [], found: [] });
  /** The name box's names in use while it is open, else null. */
  nameBox = $state.raw(null);
  /** The gap (0 to the number of rows) where dragged rows or files would land, or null. */
  gap = $state(null);
  selection = new Selection(() => this.rows);
  /** The virtual list (reveal, gapAt, edgeScroll, focus, pageSize), set by the view. */
  list = null;

  #loading = false;
  #press = null; // { y, id, index, moved } while a row press is held
  #dragged = false; // a row drag just ended: the click that follows changes nothing

  /** The row whose id is the only selected id, or undefined. */
  get single() {
    const ids = this.selection.ids;
    if (ids.size !== 1) return undefined;
    const [id] = ids;
    return this.rows.find((r) => r.id === id);
  }

  get hasRows() {
    return this.rows.length > 0;
  }

  get hasSelection() {
    return this.selection.ids.size > 0;
  }

  /** Whether the empty-queue text shows: after the first load, with no rows. */
  get empty() {
    return this.ready && this.rows.length === 0;
  }

  /** Runs a command; on failure shows its error and answers undefined. */
  call = caller((text) => (this.error = text));

  /** Subscribes to the engine and to file drops, then loads; returns the unsubscriber. */
  mount() {
    const stops = [listen('engine', (s) => this.take(s)), onFileDrop((d) => this.fileDrop(d))];
    this.call('snapshot').then((s) => {
      if (s) this.take(s);
      this.list?.focus();
    });
    return () => stops.forEach((stop) => stop());
  }

  /** Takes a snapshot; reloads the rows when its queue version is new. */
  take(snapshot) {
    if (!snapshot || typeof snapshot !== 'object') return;
    this.snapshot = snapshot;
    this.reload();
  }

  async reload() {
    if (this.#loading) return;
    this.#loading = true;
    try {
      while (this.snapshot && this.snapshot.queueVersion !== this.loaded) {
        const first = this.loaded === -1;
        this.loaded = this.snapshot.queueVersion;
        const rows = await this.call('queue');
        if (Array.isArray(rows)) this.rows = rows;
        this.ready = true;
        this.selection.prune();
        const index = this.snapshot.index;
        if (first && Number.isInteger(index)) {
          await tick();
          if (index < this.rows.length) this.list?.reveal(index);
        }
      }
    } finally {
      this.#loading = false;
    }
  }

  // Selection and keys.

  rowClick(event, index) {
    if (this.#dragged) {
      this.#dragged = false;
      return;
    }
    this.selection.click(index, event);
  }

  rowDoubleClick(row) {
    this.call('queue_play', { id: row.id });
  }

  /** A right-click on a row: an unselected row becomes the only selection. Answers whether it did. */
  rowContext(index) {
    const row = this.rows[index];
    if (!row || this.selection.has(row.id)) return false;
    this.selection.click(index, {});
    return true;
  }

  keydown(event) {
    if (this.list && this.selection.key(event, this.list)) return;
    const { key } = event;
    if (key === 'Enter') {
      const row = this.rows[this.selection.cursor];
      if (row) this.call('queue_play', { id: row.id });
    } else if (key === 'Backspace' || key === 'Delete') {
      this.removeSelected();
    } else if (key === ' ') {
      event.preventDefault?.();
      const status = this.snapshot?.status;
      this.call(status === 'playing' || status === 'paused' ? 'pause' : 'play');
    }
  }

  // Reordering by dragging rows.

  rowDown(event, index) {
    if (event.button !== 0 || event.shiftKey || primaryModifier(event)) return;
    const row = this.rows[index];
    if (row) this.#press = { y: event.clientY, id: row.id, index, moved: false };
  }

  pointerMove(event) {
    const press = this.#press;
    if (!press) return;
    if (!press.moved) {
      if (Math.abs(event.clientY - press.y) < DRAG_THRESHOLD) return;
      press.moved = true;
      if (!this.selection.has(press.id)) this.selection.click(press.index, {});
    }
    this.list?.edgeScroll(event.clientY);
    if (this.list) this.gap = this.list.gapAt(event.clientY);
  }

  pointerUp() {
    const press = this.#press;
    this.#press = null;
    if (press?.moved) {
      this.#dragged = true;
      // The click that ends the drag comes right after; a release outside the row has none.
      setTimeout(() => (this.#dragged = false), 0);
      const ids = this.selection.chosen();
      if (this.gap !== null && ids.length > 0) this.call('queue_move', { ids, to: this.gap });
    }
    this.gap = null;
  }

  pointerCancel() {
    this.#press = null;
    this.gap = null;
  }

  // Files dropped from other programs.

  fileDrop({ type, paths: dropped, position }) {
    if (type === 'leave') {
      this.gap = null;
      return;
    }
    const gap = this.list && position ? Math.min(this.rows.length, Math.max(0, this.list.gapAt(position.y))) : null;
    if (type === 'drop') {
      this.gap = null;
      if (dropped.length > 0) this.call('queue_add', { paths: dropped, at: gap });
    } else {
      this.gap = gap;
    }
  }

  // Dialogs.

  async #choose(ask) {
    this.error = '';
    try {
      return await ask();
    } catch (err) {
      this.error = String(err);
      return null;
    }
  }

  async addFiles() {
    const chosen = paths(await this.#choose(() => open({ title: 'Add songs or playlists', filters: [MUSIC], multiple: true })));
    if (chosen.length > 0) await this.call('queue_add', { paths: chosen, at: null });
  }

  async addFolders() {
    const chosen = paths(
      await this.#choose(() => chooseFolder({ title: 'Add folders', multiple: true })),
    );
    if (chosen.length > 0) await this.call('queue_add', { paths: chosen, at: null });
  }

  async openPlaylist() {
    const [path] = paths(await this.#choose(() => open({ title: 'Open playlist', filters: [PLAYLIST] })));
    if (path) await this.call('play_files', { paths: [path] });
  }

  async exportList(relative) {
    const path = await this.#choose(() =>
      save({ title: 'Export playlist', defaultPath: 'playlist.m3u8', filters: [{ name: 'Playlist', extensions: ['m3u8'] }] }),
    );
    if (typeof path === 'string') await this.call('queue_export', { path, relative: !!relative });
  }

  async locate() {
    const row = this.single;
    if (!row) return;
    const [path] = paths(
      await this.#choose(() => open({ title: `Locate ${songLabel(row)}`, filters: [{ name: 'Music', extensions: [...AUDIO_EXTENSIONS] }] })),
    );
    if (path) await this.call('queue_locate', { id: row.id, path });
  }

  async fetchLists() {
    const lists = await this.call('lists');
    if (lists && typeof lists === 'object') {
      this.lists = { saved: Array.isArray(lists.saved) ? lists.saved : [], found: Array.isArray(lists.found) ? lists.found : [] };
    }
    return this.lists;
  }

  /** Opens the name box for saving the queue as a playlist. */
  async saveList() {
    await this.fetchLists();
    this.nameBox = this.lists.saved.map((l) => String(l.name ?? ''));
  }

  saveNamed(name) {
    this.call('list_save', { name });
  }

  closeNameBox() {
    this.nameBox = null;
  }

  // Commands.

  removeSelected() {
    const ids = this.selection.chosen();
    if (ids.length > 0) this.call('queue_remove', { ids });
  }

  cropSelected() {
    const ids = this.selection.chosen();
    if (ids.length > 0) this.call('queue_crop', { ids });
  }

  playSelected() {
    const row = this.single;
    if (row) this.call('queue_play', { id: row.id });
  }

  revealSelected() {
    const row = this.single;
    if (revealable(row)) this.call('queue_reveal', { id: row.id });
  }

  clear() {
    this.call('queue_clear');
  }

  removeDuplicates() {
    this.call('queue_remove_duplicates');
  }

  sort(by) {
    this.call('queue_sort', { by });
  }

  toggleShuffle() {
    this.call('set_shuffle', { on: !this.snapshot?.shuffle });
  }

  nextRepeat() {
    this.call('set_repeat', { repeat: followingRepeat(this.snapshot) });
  }

  playList(id) {
    this.call('list_play', { list: id, start: 0 });
  }

  selectAll() {
    this.selection.all();
  }

  selectNone() {
    this.selection.clear();
  }

  invertSelection() {
    const ids = this.selection.ids;
    this.selection.ids = new Set(this.rows.filter((r) => !ids.has(r.id)).map((r) => r.id));
  }
}
