import { describe, expect, it } from 'vitest';
import { EMPTY_STATION } from '../radio/radio.js';
import { SITE_DOMAIN } from '../lib/site.js';
import {
  cardLine,
  currentTitle,
  hostBridge,
  linkId,
  nextSleep,
  playingMessage,
  readStoredStation,
  routeBadge,
  savedSong,
  shareLink,
  shareText,
  sleepText,
} from './phone.js';

const UUID = '96062a7b-0601-11e8-ae97-52543be04c81';
const station = (extra = {}) => ({ ...EMPTY_STATION, stationuuid: UUID, name: '  Jazz FM ', url: 'http://s.test/1', ...extra });

describe('sleep button', () => {
  it.each([
    ['no timer', null, 15],
    ['14 minutes', 14 * 60, 15],
    ['14.5 minutes', 14.5 * 60, 30],
    ['15 minutes', 15 * 60, 30],
    ['59 minutes', 59 * 60, 60],
    ['59 min 1 s', 59 * 60 + 1, null],
    ['60 minutes', 60 * 60, null],
    ['just started', 0.2, 15],
  ])('with %s left the next duration is %s', (_, left, next) => {
    expect(nextSleep(left)).toBe(next);
  });

  it('reads the minutes left rounded up', () => {
    expect(sleepText(null)).toBe('Sleep');
    expect(sleepText(14 * 60 + 1)).toBe('15 min');
  });
});

describe('share links', () => {
  it('exist only for directory stations, under the site', () => {
    expect(shareLink(station())).toBe(`https://${SITE_DOMAIN}/s/${UUID}/`);
    for (const id of ['', 'manual-3f2a', 'manual-heard']) expect(shareLink(station({ stationuuid: id }))).toBeNull();
  });

  it.each([
    [`https://${SITE_DOMAIN}/s/${UUID}/`, UUID],
    [`https://x.test/S/${UUID.toUpperCase()}`, UUID],
    [`vantu-radio://open/s/${UUID}?from=share`, UUID],
    [`https://x.test/s/${UUID.slice(0, -1)}/`, null],
    [`https://x.test/t/${UUID}/`, null],
    [`https://x.test/s/${UUID.replace(/-/g, '')}/`, null],
    ['', null],
    [null, null],
  ])('the link %s names %s', (link, id) => {
    expect(linkId(link)).toBe(id);
  });

  it.each([
    ['with its country and the title', station({ country: 'Germany' }), true, 'A - B', 'Listening to Jazz FM (Germany) on Vantu Radio 📻\nNow playing: A - B'],
    ['without a country', station(), true, null, 'Listening to Jazz FM on Vantu Radio 📻'],
    ['not the current station', station({ country: 'Peru' }), false, 'A - B', 'Listening to Jazz FM (Peru) on Vantu Radio 📻'],
  ])('share text %s', (_, s, current, title, text) => {
    expect(shareText(s, current, title)).toBe(text);
  });
});

describe('now playing', () => {
  const live = (extra = {}) => ({ live: true, status: 'playing', title: '', source: 'Jazz FM', error: '', ...extra });

  it('has a title only when the live stream names something other than the station', () => {
    expect(currentTitle(live({ title: 'A - B' }), station())).toBe('A - B');
    expect(currentTitle(live({ title: 'Jazz FM' }), station())).toBeNull();
    expect(currentTitle(live({ title: '' }), station())).toBeNull();
    expect(currentTitle({ ...live({ title: 'A - B' }), live: false }, station())).toBeNull();
  });

  it('finds the saved song by its trimmed text', () => {
    const saved = [{ id: 4, song: ' A - B ' }, { id: 5, song: 'C' }];
    expect(savedSong(saved, 'A - B ')?.id).toBe(4);
    expect(savedSong(saved, 'D')).toBeNull();
    expect(savedSong(saved, null)).toBeNull();
  });

  it('tells the host what plays, with fall-backs for the title', () => {
    expect(playingMessage(null, null, null)).toBeNull();
    expect(playingMessage(live(), station(), 'A - B')).toEqual({ playing: true, title: 'Jazz FM', subtitle: 'A - B' });
    expect(playingMessage(live({ status: 'connecting' }), null, null)).toEqual({ playing: true, title: 'Jazz FM', subtitle: '' });
    expect(playingMessage(live({ source: '' }), station({ name: ' ' }), null).title).toBe('Vantu Radio');
    expect(playingMessage({ ...live(), status: 'stopped' }, station(), null).playing).toBe(false);
  });

  it('shows the title, the tuning, the error or the country on the card', () => {
    const s = station({ countrycode: 'de', country: 'Germany' });
    expect(cardLine(s, live(), 'A - B')).toBe('A - B');
    expect(cardLine(s, live({ status: 'connecting' }), null)).toBe('Tuning in…');
    expect(cardLine(s, { live: false, status: 'error', error: 'No stream' }, null)).toBe('No stream');
    expect(cardLine(s, null, null)).toBe('🇩🇪 Germany');
  });

  it('labels the route badge', () => {
    expect(routeBadge({ airplay: false, tv: false, name: '' })).toBeNull();
    expect(routeBadge({ airplay: true, tv: true, name: 'Lounge' })).toBe('Showing on Lounge, picture and sound');
    expect(routeBadge({ airplay: true, tv: true, name: '' })).toBe('Showing on your TV, picture and sound');
    expect(routeBadge({ airplay: false, tv: true, name: 'Lounge' })).toMatch(/^Showing on your TV; the sound is on this phone/);
    expect(routeBadge({ airplay: true, tv: false, name: '' })).toBe('Sound playing on AirPlay');
  });
});

describe('stored station and host bridge', () => {
  it('ignores a stored station that does not read', () => {
    expect(readStoredStation(JSON.stringify(station()))?.stationuuid).toBe(UUID);
    for (const text of [null, '', '{', '[]', 'null', '"x"', '{"name":"no url"}']) expect(readStoredStation(text)).toBeNull();
  });

  it('sends every message as one JSON text, and is absent without the host', () => {
    const sent = [];
    const bridge = hostBridge({ VantuAndroid: { postMessage: (text) => sent.push(text) } });
    bridge.send({ linkReady: true });
    expect(sent).toEqual(['{"linkReady":true}']);
    expect(hostBridge({})).toBeNull();
    expect(hostBridge({ VantuAndroid: {} })).toBeNull();
  });
});
