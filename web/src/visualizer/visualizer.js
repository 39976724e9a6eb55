// The visualizer window's rules: which visualizers are listed and shown, stepping through
// them, the refresh's news and the key form's error texts.

/** The built-in MilkDrop entry, always last in the list. */
export const MILKDROP = Object.freeze({
  id: 'milkdrop',
  name: 'MilkDrop classics',
  description: 'Classic presets, changing every 15 seconds',
  version: '',
  author: '',
  entry: '',
  builtin: true,
});

/** The id shown before setting "visualizer" is read. */
export const DEFAULT_ID = 'quarlo';

/** Seconds after the last catalog check when the window checks again at start. */
export const CHECK_AFTER_S = 86400;

export const PRESET_MS = 15000;
export const PRESET_BLEND_S = 2;
export const MARKETS_MS = 30000;
export const NEWS_MS = 6000;
export const TOOLBAR_MS = 2500;
export const FOLDED_PX = 60;

/** Whether market data may be used on this device before any answer: phones and tablets wait. */
export function touchAgent(userAgent) {
  return /iPhone|iPad|Android/.test(userAgent ?? '');
}

/**
 * The list the window offers: the installed visualizers in their order, without those with
 * markets while market data is unavailable, then the MilkDrop entry. Entries that are not
 * records with a text id are dropped.
 */
export function visualizerList(installed, marketsAvailable) {
  const out = [];
  for (const v of Array.isArray(installed) ? installed : []) {
    if (!v || typeof v.id !== 'string' || v.id === MILKDROP.id) continue;
    if (v.markets === true && !marketsAvailable) continue;
    out.push(v);
  }
  out.push(MILKDROP);
  return out;
}

/** The entry with the chosen id, or the list's first entry. */
export function shownEntry(list, chosenId) {
  return list.find((v) => v.id === chosenId) ?? list[0];
}

/** The id `delta` places after the shown entry, cyclically. */
export function stepId(list, chosenId, delta) {
  if (list.length === 0) return chosenId;
  const shown = shownEntry(list, chosenId);
  const at = list.indexOf(shown);
  const n = list.length;
  return list[(((at + delta) % n) + n) % n].id;
}

/** Whether a refresh is due at start: the last check (0 when unset) over a day ago. */
export function refreshDue(checked, nowSeconds) {
  const last = typeof checked === 'number' && Number.isFinite(checked) ? checked : 0;
  return nowSeconds - last > CHECK_AFTER_S;
}

const names = (list) => (Array.isArray(list) ? list.filter((n) => typeof n === 'string') : []);

/** The news of a finished refresh (`result` holds added, updated, later and failed names). */
export function newsText(result, loud) {
  const fresh = [...names(result?.added), ...names(result?.updated)];
  let text = fresh.length > 0 ? `New: ${fresh.join(', ')}` : loud ? 'You have every visualization' : '';
  if (loud) {
    const later = names(result?.later);
    const failed = names(result?.failed);
    if (later.length > 0) text += ` · ${later.join(', ')} need a newer Vantu Radio`;
    if (failed.length > 0) text += ` · couldn't download ${failed.join(', ')}`;
  }
  return text;
}

/** An error text without its code prefix ("bad-key: nope" gives "nope"). */
export function withoutCode(text) {
  return String(text ?? '').replace(/^[a-z-]+: /, '');
}

/** Whether a market-data error means there is no usable key. */
export function keyProblem(text) {
  const t = String(text ?? '');
  return t.startsWith('no-key') || t.startsWith('bad-key');
}

/** The address of an add-on's page in the "vis" scheme. */
export function frameAddress(entry, tv, userAgent) {
  const base = /Windows|Android/.test(userAgent ?? '') ? 'http://vis.localhost/' : 'vis://localhost/';
  const path = `${encodeURIComponent(entry.id)}/${String(entry.entry || 'index.html')
    .split('/')
    .map(encodeURIComponent)
    .join('/')}`;
  return base + path + (tv ? '?tv=1' : '');
}

/** The playback facts an add-on is told, from an engine snapshot. */
export function playbackFacts(snapshot) {
  const khz = Number(snapshot?.khz);
  return {
    playing: snapshot?.status === 'playing',
    title: (snapshot?.title || snapshot?.source) ?? '',
    artist: '',
    rate: Number.isFinite(khz) && khz > 0 ? khz * 1000 : 44100,
  };
}

/** The longest step an animation frame reports, in seconds: a stalled page does not jump. */
export const MAX_DT_S = 0.1;

/**
 * The message an add-on gets each animation frame: the frame's time in seconds, the step
 * since the previous frame in seconds, the playback facts, then the analysis keys in the
 * order add-ons are told them.
 */
export function frameMessage(timeMs, dtSeconds, facts, analysis) {
  return {
    type: 'korv-frame',
    api: 1,
    time: timeMs / 1000,
    dt: dtSeconds,
    playing: facts.playing,
    title: facts.title,
    artist: facts.artist,
    bands: analysis.bands,
    wave: analysis.wave,
    level: analysis.level,
    bass: analysis.bass,
    mid: analysis.mid,
    treble: analysis.treble,
    kick: analysis.kick,
    snare: analysis.snare,
    hat: analysis.hat,
    kickHit: analysis.kickHit,
    snareHit: analysis.snareHit,
    hatHit: analysis.hatHit,
    beat: analysis.beat,
    beatIndex: analysis.beatIndex,
    phase: analysis.phase,
    bpm: analysis.bpm,
    confidence: analysis.confidence,
    pulse: analysis.pulse,
  };
}

/** The pack's presets as [name, preset] pairs sorted by name, so their order is fixed. */
export function sortedPresets(pack) {
  return Object.entries(pack ?? {}).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}
