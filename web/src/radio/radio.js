// Display helpers for station records, shared by the radio window and the TV view.

/** A station record with every key of the directory's record: texts "" and numbers 0. */
export const EMPTY_STATION = Object.freeze({
  stationuuid: '',
  name: '',
  url: '',
  url_resolved: '',
  homepage: '',
  favicon: '',
  tags: '',
  country: '',
  countrycode: '',
  language: '',
  codec: '',
  bitrate: 0,
  hls: 0,
  votes: 0,
  clickcount: 0,
});

/** The flag of a two-letter country code (either case), or "" for anything else. */
export function flagEmoji(code) {
  const text = typeof code === 'string' ? code : '';
  if (!/^[A-Za-z]{2}$/.test(text)) return '';
  const upper = text.toUpperCase();
  return String.fromCodePoint(127397 + upper.charCodeAt(0), 127397 + upper.charCodeAt(1));
}

/** Codec and bit rate, as "MP3 128k"; each left out when unknown. */
export function formatLabel(station) {
  const codec = String(station?.codec ?? '');
  const rate = Number(station?.bitrate) || 0;
  const parts = [];
  if (codec !== '' && codec !== 'UNKNOWN') parts.push(codec);
  if (rate !== 0) parts.push(`${rate}k`);
  return parts.join(' ');
}

/** The station's tags: split at commas, trimmed, empty ones dropped. */
export function tagList(station) {
  return String(station?.tags ?? '')
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');
}
