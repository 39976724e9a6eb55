// The radio window's pure logic: its listings, station marks, texts, menu places and the
// song menu's tree (drawn by the shell as a native menu).
import { EMPTY_STATION } from './radio.js';

export const FAVORITES = Object.freeze({ by: 'favorites', value: '', label: 'Favorites' });
export const TOPCLICK = Object.freeze({ by: 'topclick', value: '', label: 'Most played' });
export const TOPVOTE = Object.freeze({ by: 'topvote', value: '', label: 'Top voted' });
export const SAVED = Object.freeze({ by: 'saved', value: '', label: 'Saved songs' });
export const HISTORY = Object.freeze({ by: 'history', value: '', label: 'History' });

/** A directory page holds this many stations; a full page may have a next one. */
export const PAGE = 200;

export const TREES = Object.freeze([
  { kind: 'tags', title: 'Genres', by: 'tag' },
  { kind: 'countries', title: 'Countries', by: 'country' },
  { kind: 'languages', title: 'Languages', by: 'language' },
]);

/** The listing of a category row of a tree. */
export function categoryListing(kind, category) {
  const name = String(category?.name ?? '');
  if (kind === 'countries') return { by: 'country', value: String(category?.code ?? ''), label: name };
  return { by: kind === 'tags' ? 'tag' : 'language', value: name, label: name };
}

export function isSongListing(listing) {
  return listing?.by === 'saved' || listing?.by === 'history';
}

/** The station as the back end takes it: the view's own `id` removed. */
export function withoutId(station) {
  const { id, ...rest } = station;
  return rest;
}

/** The failure record of a station's playing address (else of its listed address), or null. */
export function deadRecord(station, dead) {
  const playing = station.url_resolved || station.url;
  return dead.get(playing) ?? dead.get(station.url) ?? null;
}

/**
 * Whether the snapshot plays this station. Names are compared trimmed: the queue entry's
 * label is the trimmed name, while directory names may carry spaces.
 */
export function isPlaying(station, snapshot) {
  if (!snapshot?.live || snapshot.status === 'stopped' || snapshot.status === 'error') return false;
  return String(snapshot.source ?? '').trim() === String(station.name ?? '').trim();
}

/** The time of a song: the time of day when it was today, else also the month and day. */
export function whenText(at, now = new Date()) {
  const date = new Date(Number(at) * 1000);
  const today =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  if (today) return date.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  return date.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

export function deadTooltip(record, now = new Date()) {
  return `Didn't work on ${whenText(record.failed_at, now)}: ${record.reason}. Double-click to try again.`;
}

/** A count with the locale's digit grouping. */
export function count(n) {
  return Number(n).toLocaleString();
}

/** The footer's text for the current listing. */
export function footerText(listing, { stations, songs, loading }) {
  if (isSongListing(listing)) return `${listing.label}: ${count(songs)} songs`;
  return `${listing.label}: ${loading ? 'loading…' : `${count(stations)} stations`}`;
}

/** Where the station menu opens: at the pointer, kept inside the window. */
export function menuPlace(x, y, width, height) {
  return { x: Math.max(0, Math.min(x, width - 210)), y: Math.max(0, Math.min(y, height - 140)) };
}

/** The station record that replays a heard song's address as a manual station. */
export function heardStation(heard) {
  return { ...EMPTY_STATION, stationuuid: 'manual-heard', name: heard.station, url: heard.url, url_resolved: heard.url };
}

export const SLEEP_MINUTES = Object.freeze([15, 30, 45, 60, 90, 120]);

export function durationLabel(minutes) {
  return minutes < 60 ? `${minutes} min` : `${minutes / 60} h`;
}

export function minutesLeft(seconds) {
  return Math.ceil(seconds / 60);
}

/** The duration button to highlight: the one within a minute of the time left. */
export function isCurrentDuration(minutes, sleepLeft) {
  return sleepLeft != null && Math.abs(minutes * 60 - sleepLeft) <= 60;
}

export function timerButtonText(state) {
  const left = state?.sleep_left;
  let text = left != null ? `⏾ ${minutesLeft(left)} min` : 'Sleep';
  if (state?.alarm?.on) text += ` · ⏰ ${state.alarm.time}`;
  return text;
}

/** A song as a menu shows it: at most 40 characters, a longer one cut to 39 and "…". */
export function menuSong(song) {
  const chars = Array.from(song);
  return chars.length > 40 ? `${chars.slice(0, 39).join('')}…` : song;
}

/**
 * The song menu. `song` is the trimmed song ("" for none); `row` the heard entry of a
 * songs table row (null for the title playing now); `inSaved` whether that row is in Saved
 * songs; `sites` the search sites. `ops` holds the actions.
 */
export function songMenuTree({ song, row = null, inSaved = false, sites = [] }, ops) {
  const has = song !== '';
  const shown = menuSong(song);
  const tree = sites.map((site) =>
    has
      ? { kind: 'item', label: `Find “${shown}” on ${site.name}`, action: () => ops.find(site, song) }
      : { kind: 'item', label: `Find on ${site.name}`, enabled: false },
  );
  tree.push({ kind: 'separator' });
  tree.push({ kind: 'item', label: 'Copy Song Name', enabled: has, action: () => ops.copy(song) });
  if (row) {
    tree.push({ kind: 'item', label: row.saved ? 'Unsave Song' : 'Save Song', action: () => ops.setSaved(row, !row.saved) });
    tree.push({ kind: 'item', label: `Play ${row.station}`, action: () => ops.replay(row) });
    tree.push({
      kind: 'item',
      label: 'Remove from This List',
      action: () => (inSaved ? ops.setSaved(row, false) : ops.forget(row)),
    });
  } else {
    tree.push({ kind: 'item', label: 'Save This Song', enabled: has, action: () => ops.saveCurrent() });
  }
  tree.push({ kind: 'item', label: 'Add a Search Site…', action: () => ops.addSite() });
  const own = sites.filter((site) => site.builtin === false);
  if (own.length > 0) {
    tree.push({
      kind: 'submenu',
      label: 'Edit a Search Site',
      items: own.map((site) => ({ kind: 'item', label: `${site.name}…`, action: () => ops.editSite(site) })),
    });
    tree.push({
      kind: 'submenu',
      label: 'Remove a Search Site',
      items: own.map((site) => ({ kind: 'item', label: site.name, action: () => ops.removeSite(site) })),
    });
  }
  return tree;
}
