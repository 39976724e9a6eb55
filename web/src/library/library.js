// The library window's pure helpers: columns and side-bar sections, grouping, sorting,
// searching, open-list rows, total time and the stored view state. Sorting and searching
// run over keys computed once per track list (`indexTracks`), so a library of 100,000
// songs sorts and filters without stalling the window.

/** Song-table columns, in table order. */
export const COLUMNS = [
  { key: 'title', label: 'Title', width: 210, numeric: false },
  { key: 'artist', label: 'Artist', width: 145, numeric: false },
  { key: 'album', label: 'Album', width: 145, numeric: false },
  { key: 'track', label: '#', width: 36, numeric: true },
  { key: 'year', label: 'Year', width: 50, numeric: true },
  { key: 'genre', label: 'Genre', width: 80, numeric: false },
  { key: 'duration', label: 'Time', width: 56, numeric: true },
];

const COLUMN_KEYS = new Set(COLUMNS.map((c) => c.key));
const NUMERIC = new Set(COLUMNS.filter((c) => c.numeric).map((c) => c.key));

/** Side-bar sections, in order; `empty` labels the group of songs without a value. */
export const SECTIONS = [
  { key: 'artist', heading: 'Artists', empty: 'Unknown artist' },
  { key: 'album', heading: 'Albums', empty: 'No album' },
  { key: 'genre', heading: 'Genres', empty: 'No genre' },
  { key: 'year', heading: 'Years', empty: 'No year' },
  { key: 'saved', heading: 'Playlists', empty: null },
  { key: 'found', heading: 'Playlists (found)', empty: null },
  { key: 'radio', heading: 'Radio favorites', empty: null },
];

const SECTION_KEYS = new Set(SECTIONS.map((s) => s.key));
/** The sections that group songs (the others list playlists). */
export const GROUP_SECTIONS = new Set(['artist', 'album', 'genre', 'year']);

export const MIN_WIDTH = 36;
export const MAX_WIDTH = 800;

/** Numbers compared by value, case and accents ignored. */
export function makeCollator(locale) {
  return new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
}

export const COLLATOR = makeCollator(undefined);

const MARKS = /\p{M}/gu;
const ASCII = /^[\x00-\x7f]*$/;

/** A text decomposed, without its combining marks, in lower case. */
export function foldText(text) {
  const s = String(text ?? '');
  // Plain ASCII has nothing to decompose.
  if (ASCII.test(s)) return s.toLowerCase();
  return s.normalize('NFD').replace(MARKS, '').toLowerCase();
}

const text = (v) => (typeof v === 'string' ? v : '');
const known = (v) => typeof v === 'number' && Number.isFinite(v);

/** The album artist, or the artist when there is none. */
function albumArtist(track) {
  return text(track.albumArtist) || text(track.artist);
}

/** A track's group label in a section ("" when it has no value there). */
export function groupLabel(track, section) {
  if (section === 'artist') return albumArtist(track);
  if (section === 'year') return known(track.year) ? String(track.year) : '';
  if (section === 'album') return text(track.album);
  return text(track.genre);
}

/**
 * A track's group id in a section: albums by folded album, NUL and folded album artist (so
 * two artists' albums of one name stay apart); everything else by the folded label.
 */
export function groupKey(track, section) {
  const label = groupLabel(track, section);
  if (section === 'album' && label !== '') return `${foldText(label)}\0${foldText(albumArtist(track))}`;
  return foldText(label);
}

/**
 * The groups of a section: { id, label, detail, count }, label and detail from the first
 * track; ordered by label (years newest first), ties by detail, the empty group last.
 * `index` (the tracks' `indexTracks`) saves computing the group ids again.
 */
export function groupTracks(tracks, section, collator = COLLATOR, index = null) {
  const groups = new Map();
  const ids = index?.groups(section);
  for (let i = 0; i < tracks.length; i++) {
    const track = tracks[i];
    const id = ids ? ids[index.position.get(track)] : groupKey(track, section);
    const group = groups.get(id);
    if (group) group.count++;
    else {
      groups.set(id, {
        id,
        label: groupLabel(track, section),
        detail: section === 'album' ? albumArtist(track) : '',
        count: 1,
      });
    }
  }
  const sign = section === 'year' ? -1 : 1;
  return [...groups.values()].sort((a, b) => {
    if ((a.label === '') !== (b.label === '')) return a.label === '' ? 1 : -1;
    return sign * collator.compare(a.label, b.label) || collator.compare(a.detail, b.detail);
  });
}

function emptyValue(key, track) {
  const v = track[key];
  return NUMERIC.has(key) ? !known(v) : text(v) === '';
}

// Ranks of a text field: equal texts under the collator share a rank, so sorting compares
// small integers instead of calling the collator again and again.
function textRanks(tracks, key, collator) {
  const distinct = [...new Set(tracks.map((t) => text(t[key])))];
  distinct.sort(collator.compare);
  const rankOf = new Map();
  let rank = 0;
  for (let i = 0; i < distinct.length; i++) {
    if (i > 0 && collator.compare(distinct[i - 1], distinct[i]) !== 0) rank++;
    rankOf.set(distinct[i], rank);
  }
  const ranks = new Float64Array(tracks.length);
  for (let i = 0; i < tracks.length; i++) ranks[i] = rankOf.get(text(tracks[i][key]));
  return ranks;
}

function numberKeys(tracks, key, absent) {
  const keys = new Float64Array(tracks.length);
  for (let i = 0; i < tracks.length; i++) {
    const v = tracks[i][key];
    keys[i] = known(v) ? v : absent;
  }
  return keys;
}

/**
 * The keys of one track list, built once per list: each row's folded search text (title,
 * artist, album artist and album), and on demand its sort keys and group ids.
 */
export function indexTracks(tracks, collator = COLLATOR) {
  const position = new Map();
  const search = new Array(tracks.length);
  for (let i = 0; i < tracks.length; i++) {
    const t = tracks[i];
    position.set(t, i);
    search[i] = foldText(`${text(t.title)}\n${text(t.artist)}\n${text(t.albumArtist)}\n${text(t.album)}`);
  }
  const sortKeys = new Map();
  const groupIds = new Map();
  return {
    tracks,
    collator,
    position,
    search,
    /** Sort key of every row for a column (or the tie fields "disc"). */
    keys(key) {
      let keys = sortKeys.get(key);
      if (!keys) {
        keys = NUMERIC.has(key) || key === 'disc' ? numberKeys(tracks, key, 0) : textRanks(tracks, key, collator);
        sortKeys.set(key, keys);
      }
      return keys;
    },
    /** Group id of every row in a section. */
    groups(section) {
      let ids = groupIds.get(section);
      if (!ids) {
        ids = tracks.map((t) => groupKey(t, section));
        groupIds.set(section, ids);
      }
      return ids;
    },
  };
}

/** The sort a stored or chosen value stands for: artist ascending unless it names a column. */
export function readSort(sort) {
  if (sort && typeof sort === 'object' && COLUMN_KEYS.has(sort.key)) {
    return { key: sort.key, descending: sort.descending === true };
  }
  return { key: 'artist', descending: false };
}

// The tie fields before the title; titles break the remaining ties through the collator,
// which is rarely needed, so their ranks are only built when the title is sorted on.
const TIES = ['artist', 'album', 'disc', 'track'];

/**
 * The tracks sorted by a column: empty or absent values last in both directions; ties by
 * artist, album, disc, track and title. `index` is the list's `indexTracks`.
 */
export function sortTracks(tracks, sort, index = indexTracks(tracks)) {
  const { key, descending } = readSort(sort);
  const sign = descending ? -1 : 1;
  const primary = index.keys(key);
  const ties = TIES.map((k) => index.keys(k));
  const order = [];
  const empties = [];
  for (let i = 0; i < tracks.length; i++) {
    const at = index.position.get(tracks[i]);
    (emptyValue(key, tracks[i]) ? empties : order).push(at);
  }
  const all = index.tracks;
  const titles = key === 'title' ? primary : null;
  const byTies = (a, b) => {
    for (const keys of ties) {
      const d = keys[a] - keys[b];
      if (d !== 0) return d;
    }
    return titles ? titles[a] - titles[b] : index.collator.compare(text(all[a].title), text(all[b].title));
  };
  order.sort((a, b) => sign * (primary[a] - primary[b]) || byTies(a, b));
  empties.sort(byTies);
  const out = new Array(order.length + empties.length);
  let n = 0;
  for (const at of order) out[n++] = all[at];
  for (const at of empties) out[n++] = all[at];
  return out;
}

/** The query's folded words. */
export function queryWords(query) {
  return foldText(query)
    .split(/\s+/)
    .filter((w) => w !== '');
}

/**
 * The rows that hold every word of the query somewhere in their search text and, with a
 * group filter { section, id }, belong to that group. Keeps the rows' order.
 */
export function filterTracks(rows, index, query, filter = null) {
  const words = queryWords(query);
  const groups = filter ? index.groups(filter.section) : null;
  if (words.length === 0 && !groups) return rows;
  const out = [];
  for (const row of rows) {
    const at = index.position.get(row);
    if (at === undefined) continue;
    if (groups && groups[at] !== filter.id) continue;
    const hay = index.search[at];
    if (words.every((w) => hay.includes(w))) out.push(row);
  }
  return out;
}

/**
 * The known durations summed: "2 d 5 h" from a day on, "3 h 12 min" from an hour on,
 * else "45 min" (whole units, rounded down).
 */
export function totalTime(rows) {
  let seconds = 0;
  for (const row of rows) if (known(row?.duration) && row.duration > 0) seconds += row.duration;
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) return `${days} d ${hours % 24} h`;
  if (hours > 0) return `${hours} h ${minutes % 60} min`;
  return `${minutes} min`;
}

/** A cell's text: durations as m:ss, "LIVE" for radio, empty for absent values. */
export function cellText(row, key) {
  const v = row[key];
  if (key === 'duration') {
    if (row.radio) return 'LIVE';
    if (!known(v)) return '';
    const whole = Math.max(0, Math.floor(v));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  }
  if (NUMERIC.has(key)) return known(v) ? String(v) : '';
  return text(v);
}

/** A column width kept within the limits. */
export function clampWidth(width) {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(width)));
}

/**
 * The stored "libraryView" setting read leniently into the view's state; nothing stored
 * gives the starting state (artist ascending, the artists expanded).
 */
export function readViewState(stored) {
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) {
    return { sort: readSort(null), widths: {}, hidden: [], expanded: 'artist' };
  }
  const v = stored;
  const widths = {};
  if (v.widths && typeof v.widths === 'object') {
    for (const [key, width] of Object.entries(v.widths)) if (known(width)) widths[key] = width;
  }
  const hidden = Array.isArray(v.hidden) ? v.hidden.filter((k) => typeof k === 'string') : [];
  return {
    sort: readSort(v.sort),
    widths,
    hidden,
    expanded: SECTION_KEYS.has(v.expanded) ? v.expanded : null,
  };
}

/**
 * Rows of a saved or found list: each entry over the library's track at its location (for
 * album, album artist, genre, numbers and cover), the entry's own id, path and names winning.
 */
export function listRows(entries, trackByPath) {
  return (entries ?? []).map((entry) => {
    const track = trackByPath.get(entry.location);
    return {
      albumArtist: '',
      album: '',
      genre: '',
      ...(track ?? {}),
      id: entry.id,
      path: entry.location,
      title: entry.title,
      artist: entry.artist,
      duration: entry.duration,
      radio: entry.radio === true,
      missing: entry.missing === true,
    };
  });
}

/** Rows of the radio list: one per favourite station, its index as id. */
export function radioRows(stations) {
  return (stations ?? []).map((station, i) => ({
    id: i,
    path: station.url_resolved ? station.url_resolved : station.url,
    title: text(station.name),
    artist: '',
    albumArtist: '',
    album: '',
    genre: text(station.tags)
      .split(',')
      .map((t) => t.trim())
      .filter((t) => t !== '')
      .slice(0, 2)
      .join(', '),
    radio: true,
    missing: false,
  }));
}

/** What the table says when it shows nothing. */
export function emptyText({ query, scanning, listOpen }) {
  if (String(query ?? '').trim() !== '') return `Nothing matches "${query}"`;
  if (scanning) return 'Looking for music…';
  if (listOpen) return 'This playlist is empty';
  return 'No music here yet';
}

/** The footer's count: "1 song · 3 min", "12 songs · 1 h 2 min · 3 selected". */
export function countText(rows, selected) {
  const n = rows.length;
  let out = `${n.toLocaleString()} ${n === 1 ? 'song' : 'songs'} · ${totalTime(rows)}`;
  if (selected > 1) out += ` · ${selected.toLocaleString()} selected`;
  return out;
}

/**
 * Where a menu opens: at the pointer, but at least `right` pixels from the window's right
 * edge and `bottom` pixels from its bottom edge (and never off its top-left corner).
 */
export function placeMenu(x, y, width, height, right, bottom) {
  return { x: Math.max(0, Math.min(x, width - right)), y: Math.max(0, Math.min(y, height - bottom)) };
}

/**
 * Runs `load(version)` while the latest offered version differs from the one last acted
 * on; an offer made during a load is taken when it ends, so a burst of offers costs at most
 * one more load after the running one.
 */
export function versionFollower(load) {
  let acted = -1;
  let latest = -1;
  let running = false;
  return async function offer(version) {
    latest = version;
    if (running) return;
    running = true;
    try {
      while (latest !== acted) {
        acted = latest;
        await load(acted);
      }
    } finally {
      running = false;
    }
  };
}
