// The playlist views' pure parts: row texts, the classic frame's geometry and readouts, the
// strip and menu tables and the own look's facts. Both views draw from these.
import { songLabel, formatTime, nextRepeat, REPEAT_LABELS } from '../engine.js';
import { REVEAL_LABEL } from '../lib/platform.js';
import { totalTime } from './links.js';

export const EMPTY_TEXT = 'Drop songs, folders or playlists here';

/** "3. Artist - Title": the 1-based position, a full stop, a space and the song label. */
export function rowLabel(row, index) {
  return `${index + 1}. ${songLabel(row)}`;
}

/** The duration cell: `live` for a stream, the length when known, else empty. */
export function durationText(row, live) {
  if (row?.radio) return live;
  return Number.isFinite(row?.duration) ? formatTime(row.duration) : '';
}

/** The tooltip of a row: where a missing file was, else the song label. */
export function rowTip(row) {
  return row?.missing ? `Can't find ${row.location ?? ''}` : songLabel(row);
}

// Rows that count towards a time: a known length and not a stream.
const timed = (row) => !row.radio && Number.isFinite(row.duration);

/**
 * The running-time readout: the selected rows' time, a slash, the whole list's time in
 * minutes and seconds (no hours), and "+" when some row has no known length.
 */
export function runningTime(rows, selected) {
  let sel = 0;
  let total = 0;
  let open = false;
  for (const row of rows) {
    if (!timed(row)) {
      open = true;
      continue;
    }
    total += row.duration;
    if (selected.has(row.id)) sel += row.duration;
  }
  const head = selected.size === 0 ? '0:00' : formatTime(sel);
  return `${head}/${formatTime(total)}${open ? '+' : ''}`;
}

/** The play-time readout: the position, right-aligned in 5 characters, while something plays. */
export function playTime(snapshot) {
  if (!snapshot || snapshot.status === 'stopped' || snapshot.status === 'error') return '';
  return formatTime(snapshot.seconds).padStart(5, ' ');
}

const count = (span, step) => Math.max(0, Math.ceil(span / step));

/**
 * The classic frame for a window of the given inner size in page pixels, in skin pixels:
 * the size W by H and where each tiled piece goes.
 */
export function frameGeometry(width, height) {
  const W = Math.max(275, Math.floor(width / 2));
  const H = Math.max(116, Math.floor(height / 2));
  const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));
  return {
    W,
    H,
    topTiles: range(count(W - 50, 25), (i) => 25 + 25 * i),
    title: Math.round((W - 100) / 2),
    sides: range(count(H - 58, 29), (i) => 20 + 29 * i),
    bottomTiles: range(count(W - 275, 25), (i) => 125 + 25 * i),
    close: [W - 11, 3],
    minimize: [W - 20, 3],
    // The list area in page pixels.
    list: { left: 24, top: 40, width: 2 * W - 64, height: 2 * H - 116 },
  };
}

/** The scroll handle's top in skin pixels for a scroll fraction. */
export function handleTop(H, fraction) {
  return 20 + Math.round(fraction * (H - 76));
}

/** The scroll fraction after dragging the handle `dy` page pixels from `start`. */
export function handleFraction(H, start, dy) {
  const travel = Math.max(1, H - 76);
  return Math.min(1, Math.max(0, start + dy / 2 / travel));
}

// The bottom bar's boxes [x, y, w, h] in skin pixels, relative to their piece.
export const PLAYLIST_BOTTOM = Object.freeze({
  add: { piece: 'left', box: [14, 8, 22, 18], tip: 'Add' },
  remove: { piece: 'left', box: [43, 8, 22, 18], tip: 'Remove' },
  select: { piece: 'left', box: [72, 8, 22, 18], tip: 'Select' },
  misc: { piece: 'left', box: [101, 8, 22, 18], tip: 'Misc' },
  list: { piece: 'right', box: [104, 8, 22, 18], tip: 'List options' },
  runningTime: { piece: 'right', box: [7, 10, 59, 7] },
  miniTime: { piece: 'right', box: [66, 23, 31, 7] },
});

export const TRANSPORT = Object.freeze(['Previous', 'Play', 'Pause', 'Stop', 'Next', 'Open files']);

/** Where a bottom box sits in the frame, in skin pixels. */
export function bottomBox(W, H, key) {
  const { piece, box } = PLAYLIST_BOTTOM[key];
  const left = piece === 'left' ? 0 : W - 150;
  return [left + box[0], H - 38 + box[1], box[2], box[3]];
}

/** The transport button k (1 to 6) in skin pixels. */
export function transportBox(W, H, k) {
  return [W - 150 + 3 + 10 * (k - 1), H - 38 + 22, 8, 9];
}

/** The tooltips and action keys of each strip's items, bottom item first. */
export const STRIP_ACTIONS = Object.freeze({
  add: [
    ['Add files', 'addFiles'],
    ['Add a folder', 'addFolders'],
    ['Add a station address (opens Radio)', 'openRadio'],
  ],
  remove: [
    ['Remove duplicates', 'removeDuplicates'],
    ['Remove selected', 'removeSelected'],
    ['Keep only selected', 'cropSelected'],
    ['Clear the playlist', 'clear'],
  ],
  select: [
    ['Select all', 'selectAll'],
    ['Select none', 'selectNone'],
    ['Invert selection', 'invertSelection'],
  ],
  misc: [
    ['Playlist options', 'optionsMenu'],
    [REVEAL_LABEL, 'revealSelected'],
    ['Sort and order', 'sortMenu'],
  ],
  list: [
    ['Open a playlist', 'openMenu'],
    ['Save playlist', 'saveList'],
    ['New (empty) playlist', 'clear'],
  ],
});

/**
 * An open strip's pieces in skin pixels: where its bar goes and each item's box, bottom first,
 * stacked upwards from the bottom edge of the opener's box.
 */
export function stripLayout(opener, itemCount) {
  const [x, y, , h] = opener;
  const bottom = y + h;
  const boxes = Array.from({ length: itemCount }, (_, i) => [x, bottom - 18 * (i + 1), 22, 18]);
  return { barAt: [x - 3, bottom - 18 * itemCount], boxes };
}

/** The repeat mode after the snapshot's, a missing snapshot counting as off. */
export function followingRepeat(snapshot) {
  return nextRepeat(snapshot?.repeat ?? 'off');
}

const REPEAT_NAMES = { one: 'This Song', all: 'All', off: 'Off' };

/** The classic sort menu; `act(key, value)` runs a choice. */
export function sortMenu(snapshot, hasRows, act) {
  const sort = (label, by) => ({ label, enabled: hasRows, action: () => act('sort', by) });
  const shuffle = !!snapshot?.shuffle;
  const repeat = REPEAT_NAMES[snapshot?.repeat] ?? 'Off';
  return [
    sort('Sort by Title', 'title'),
    sort('Sort by Artist', 'artist'),
    sort('Sort by Folder and File', 'path'),
    { kind: 'separator' },
    sort('Reverse List', 'reverse'),
    { label: shuffle ? 'Shuffle: On (turn off)' : 'Shuffle: Off (turn on)', action: () => act('shuffle', !shuffle) },
    { label: `Repeat: ${repeat} (change)`, action: () => act('repeat', followingRepeat(snapshot)) },
  ];
}

/** The classic options menu. */
export function optionsMenu(hasRows, act) {
  return [
    { label: 'Export Playlist…', enabled: hasRows, action: () => act('export', false) },
    { label: 'Export with Relative Paths…', enabled: hasRows, action: () => act('export', true) },
  ];
}

/** The classic open menu over the saved lists. */
export function openMenu(saved, act) {
  const tree = [{ label: 'Open Playlist File…', action: () => act('openPlaylist') }];
  if (saved.length > 0) {
    tree.push({ kind: 'separator' });
    for (const list of saved) tree.push({ label: String(list.name ?? ''), action: () => act('playList', list.id) });
  }
  return tree;
}

/** Whether a row can be shown in the file manager. */
export function revealable(row) {
  return !!row && !row.radio && !row.missing;
}

/** The row context menu of both looks; `removeLabel` differs in letter case. */
export function rowMenu(single, selectedCount, removeLabel, act) {
  const tree = [{ label: 'Play', enabled: !!single && selectedCount === 1, action: () => act('playSelected') }];
  if (single?.missing) tree.push({ label: 'Locate…', action: () => act('locate') });
  tree.push({ label: REVEAL_LABEL, enabled: revealable(single), action: () => act('revealSelected') });
  tree.push({ kind: 'separator' });
  tree.push({ label: removeLabel, action: () => act('removeSelected') });
  return tree;
}

/** The own look's facts: the row count in the user's digit grouping and the total time. */
export function facts(rows, locale) {
  return `${rows.length.toLocaleString(locale)} · ${totalTime(rows)}`;
}

/** The own look's repeat button: its text, whether it is on and its tooltip. */
export function repeatButton(snapshot) {
  const mode = snapshot?.repeat ?? 'off';
  return {
    text: mode === 'one' ? 'REP 1' : 'REP',
    on: mode !== 'off',
    tip: REPEAT_LABELS[mode] ?? REPEAT_LABELS.off,
  };
}

/** The own look's footer menus; each item has a label, enabled and an action key. */
export function footerMenus({ hasRows, hasSelection, saved }) {
  const item = (label, action, enabled = true, arg) => ({ label, action, enabled, arg });
  const list = [
    item('Save playlist…', 'saveList', hasRows),
    item('Open playlist file…', 'openPlaylist'),
    item('Export…', 'export', hasRows, false),
    item('Export with relative paths…', 'export', hasRows, true),
  ];
  if (saved.length > 0) {
    list.push({ kind: 'separator' }, { kind: 'caption', label: 'Play a saved playlist' });
    for (const s of saved) list.push(item(String(s.name ?? ''), 'playList', true, s.id));
  }
  return {
    add: [item('Files…', 'addFiles'), item('Folder…', 'addFolders')],
    remove: [
      item('Remove selected', 'removeSelected', hasSelection),
      item('Keep only selected', 'cropSelected', hasSelection),
      item('Remove duplicates', 'removeDuplicates', hasRows),
      { kind: 'separator' },
      item('Clear playlist', 'clear', hasRows),
    ],
    sort: [
      item('By title', 'sort', hasRows, 'title'),
      item('By artist', 'sort', hasRows, 'artist'),
      item('By folder and file', 'sort', hasRows, 'path'),
      item('Reverse', 'sort', hasRows, 'reverse'),
    ],
    list,
  };
}

/** Where the own look's row context menu opens: at the pointer, kept inside the window. */
export function contextPlace(x, y, width, height) {
  return { x: Math.max(0, Math.min(x, width - 205)), y: Math.max(0, Math.min(y, height - 180)) };
}

/** A font family list with the skin's font first, quoted as a CSS string, then Arial. */
export function fontFamily(font) {
  const name = String(font ?? '').replace(/[\u0000-\u001f\u007f]/g, '');
  const quoted = name.trim() === '' ? '' : `"${name.replace(/["\\]/g, '\\$&')}", `;
  return `${quoted}Arial, sans-serif`;
}
