// What the TV view shows, from one answer of "tv_state".
import { schemeUrl } from '../lib/scheme.js';

/** Whether something is on air: the snapshot says playing or connecting. */
export function onAir(now) {
  return now?.status === 'playing' || now?.status === 'connecting';
}

/** The song line: a live stream's title when it is not just the station's name. */
export function songOf(now, station) {
  const title = typeof now?.title === 'string' ? now.title : '';
  if (!now?.live || title === '' || title === (station?.name ?? '')) return '';
  return title;
}

/** The station's logo address in the "favicon" scheme, or "" without one. */
export function logoOf(station) {
  const favicon = typeof station?.favicon === 'string' ? station.favicon : '';
  return favicon === '' ? '' : schemeUrl('favicon', favicon);
}

/** The first three of the station's comma-separated tags, joined with " · ". */
export function tagsOf(station) {
  return String(station?.tags ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '')
    .slice(0, 3)
    .join(' · ');
}

/** The local time with the hour as a plain number and two-digit minutes. */
export function clockText(date, locale) {
  return date.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
}
