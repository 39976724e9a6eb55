// Rules of the phone and tablet views: listings, the sleep button's steps, share links and
// texts, the host app's messages and the texts of the now-playing screen.
import { sitePage } from '../lib/site.js';
import { schemeUrl } from '../lib/scheme.js';
import { flagEmoji } from '../radio/radio.js';
import { TOPCLICK, TOPVOTE } from '../radio/view.js';

export const LISTINGS = Object.freeze([TOPCLICK, TOPVOTE]);
export const MOST_PLAYED = TOPCLICK;
export const LAST_STATION_KEY = 'vr:last-station';
export const SLEEP_STEPS = Object.freeze([15, 30, 60]);
export const SEARCH_DELAY_MS = 250;
export const GENRE_CHIPS = 24;
export const APP_NAME = 'Vantu Radio';
export const MISSING_STATION = "That station isn't in the directory anymore.";

export const ABOUT_LINKS = Object.freeze([
  ['Where the stations come from', '/about/'],
  ['Help & support', '/support/'],
  ['Report a station', '/support/#report'],
  ['Privacy Policy', '/privacy/'],
  ['Terms of Use', '/terms/'],
]);

/** The address of one of the About links' pages on the program's web site. */
export const aboutAddress = (path) => sitePage(path);

/** The sleep timer's next duration in minutes (null: off) for the seconds left (null: off). */
export function nextSleep(secondsLeft) {
  if (secondsLeft == null) return SLEEP_STEPS[0];
  const minutes = Math.ceil(secondsLeft / 60);
  return SLEEP_STEPS.find((step) => step > minutes) ?? null;
}

/** The sleep button's text. */
export function sleepText(secondsLeft) {
  return secondsLeft == null ? 'Sleep' : `${Math.ceil(secondsLeft / 60)} min`;
}

/** Whether the station comes from the directory (only those have a share link). */
export function isDirectoryStation(station) {
  const id = String(station?.stationuuid ?? '');
  return id !== '' && !id.startsWith('manual-');
}

/** The station's share link on the program's web site, or null for other stations. */
export function shareLink(station) {
  return isDirectoryStation(station) ? sitePage(`/s/${station.stationuuid}/`) : null;
}

const LINK_ID = /\/s\/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/i;

/** The station identifier of an opened share link, in lower case, or null. */
export function linkId(link) {
  if (typeof link !== 'string') return null;
  const found = LINK_ID.exec(link);
  return found ? found[1].toLowerCase() : null;
}

/** The text shared for a station; `title` is the current title of the current station. */
export function shareText(station, isCurrent, title) {
  const name = String(station?.name ?? '').trim();
  const country = String(station?.country ?? '');
  let text = `Listening to ${name}${country !== '' ? ` (${country})` : ''} on ${APP_NAME} 📻`;
  if (isCurrent && title) text += `\nNow playing: ${title}`;
  return text;
}

/** Whether the snapshot plays or is connecting a live stream. */
export function isPlaying(snapshot) {
  return !!snapshot?.live && (snapshot.status === 'playing' || snapshot.status === 'connecting');
}

/** The stream's title when it is not merely the station's name, else null. */
export function currentTitle(snapshot, station) {
  if (!snapshot?.live) return null;
  const title = String(snapshot.title ?? '');
  if (title.trim() === '' || title.trim() === String(station?.name ?? '').trim()) return null;
  return title;
}

/** The saved song whose trimmed text is the trimmed title, or null. */
export function savedSong(saved, title) {
  if (!title) return null;
  const wanted = title.trim();
  return (saved ?? []).find((song) => String(song.song ?? '').trim() === wanted) ?? null;
}

/** The station stored under the last-station key, or null when it does not read as one. */
export function readStoredStation(text) {
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    if (value && typeof value === 'object' && !Array.isArray(value) && typeof value.url === 'string') return value;
  } catch {
    // unreadable: ignored
  }
  return null;
}

/** A station's logo in the "favicon" scheme, or "" without one. */
export function logoOf(station) {
  const favicon = String(station?.favicon ?? '');
  return favicon === '' ? '' : schemeUrl('favicon', favicon);
}

/** A station's trimmed name, or the text for a station without one. */
export function stationName(station) {
  return String(station?.name ?? '').trim() || 'Unnamed station';
}

/** The second line of a station row: flag and country, then the format, joined by " · ". */
export function rowDetail(station, format) {
  const place = [flagEmoji(station?.countrycode), String(station?.country ?? '')].filter((p) => p !== '').join(' ');
  return [place, format].filter((p) => p !== '').join(' · ');
}

/** The second line of the now-playing card. */
export function cardLine(station, snapshot, title) {
  if (title) return title;
  if (snapshot?.live && snapshot.status === 'connecting') return 'Tuning in…';
  if (snapshot?.status === 'error' && snapshot.error) return String(snapshot.error);
  return [flagEmoji(station?.countrycode), String(station?.country ?? '')].filter((p) => p !== '').join(' ');
}

/** The host app's now-playing message, or null when there is nothing to tell. */
export function playingMessage(snapshot, station, title) {
  const playing = isPlaying(snapshot);
  if (!station && !playing) return null;
  const name = String(station?.name ?? '').trim();
  return {
    playing,
    title: name || String(snapshot?.source ?? '') || APP_NAME,
    subtitle: title ?? '',
  };
}

/** The badge of the audio route, or null while nothing goes to a TV or AirPlay. */
export function routeBadge(route) {
  if (!route) return null;
  if (route.tv && route.airplay) return `Showing on ${route.name || 'your TV'}, picture and sound`;
  if (route.tv) return 'Showing on your TV; the sound is on this phone. Tap to send it to the TV';
  if (route.airplay) return `Sound playing on ${route.name || 'AirPlay'}`;
  return null;
}

/** Whether the user agent is an iPhone's or an iPad's (a Mac with touch counts as an iPad). */
export function isApple(userAgent, touchPoints = 0) {
  const ua = String(userAgent ?? '');
  return ua.includes('iPhone') || ua.includes('iPad') || (ua.includes('Macintosh') && touchPoints > 1);
}

/**
 * The Android host app's bridge on `win`, or null: `send(message)` posts the message's JSON
 * text through its `postMessage`; a failing host is ignored.
 */
export function hostBridge(win) {
  const host = win?.VantuAndroid;
  if (!host || typeof host.postMessage !== 'function') return null;
  return {
    send(message) {
      try {
        host.postMessage(JSON.stringify(message));
      } catch {
        // the host went away; nothing to do
      }
    },
  };
}
