// @vitest-environment node
// The phone and tablet views in headless Chromium with phone and tablet user agents and
// sizes, routed by the page's own router, over the bridge's mock (src/test/phone-page.js).
import { describe, test, expect, beforeAll, afterAll } from 'vitest';
import { startBrowser, until } from '../test/chromium.js';

const ORIGIN = 'http://phone.test';
const PAGE = `${ORIGIN}/src/test/phone-page.html`;
const SITE = `https://${process.env.VANTU_SITE_DOMAIN || 'vantu-radio.invalid'}`;
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';
const TABLET_UA = 'Mozilla/5.0 (Linux; Android 14; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';
const JAZZ_ID = '00000001-0000-4000-8000-000000000001';

let chrome;

beforeAll(async () => {
  chrome = await startBrowser('src/test/phone-page.html', ORIGIN);
}, 180_000);

afterAll(async () => {
  await chrome?.close();
});

async function openPage({ ua = PHONE_UA, width = 390, height = 844, android = false, clock = false, lastStation = null } = {}) {
  const context = await chrome.open({ userAgent: ua, viewport: { width, height }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  if (lastStation) await page.addInitScript((s) => localStorage.setItem('vr:last-station', JSON.stringify(s)), lastStation);
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  if (clock) await page.clock.install();
  await page.goto(android ? `${PAGE}?android` : PAGE);
  await until(page, () => window.routed && document.querySelector('.phone')).catch((err) => {
    throw new Error(`the page did not start: ${errors.join('; ') || err}`);
  });
  return page;
}

const names = (page) => page.evaluate(() => [...document.querySelectorAll('.row-name')].map((e) => e.textContent));
const callsOf = (page, name) => page.evaluate((n) => window.callsOf(n), name);
const sent = (page) => page.evaluate(() => window.lab.sent);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const snapshot = (extra) => ({ live: true, status: 'playing', title: '', source: 'Jazz FM', error: '', notice: '', ...extra });

async function emitSnapshot(page, snap) {
  await page.evaluate((s) => {
    window.lab.snapshot = s;
    window.emit('engine', s);
  }, snap);
}

describe('phone with the Android host bridge', { timeout: 90_000 }, () => {
  let page;

  beforeAll(async () => {
    page = await openPage({ android: true, clock: true });
    await until(page, () => document.querySelectorAll('.row-name').length === 4);
  }, 120_000);

  test('the router mounts the phone view; names are text; the host hears linkReady once', async () => {
    expect(await page.evaluate(() => window.routed)).toEqual({ label: '', kind: 'phone', look: 'original' });
    expect(await page.evaluate(() => document.body.classList.contains('original'))).toBe(true);
    expect(await button(page, 'Now Playing').count()).toBe(1);
    expect(await names(page)).toEqual(['Jazz FM', 'Jazz Cafe', 'Rock One', '<b>Talk</b> Two']);
    expect(await page.evaluate(() => document.querySelectorAll('.list b').length)).toBe(0);
    expect((await sent(page)).filter((m) => 'linkReady' in m)).toEqual([{ linkReady: true }]);
    expect(await callsOf(page, 'radio_categories')).toEqual([{ kind: 'tags' }]);
  });

  test('typing filters the list at once and searches 250 ms after the last key; older answers are dropped', async () => {
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const field = page.getByPlaceholder('Search stations');
    const searches = async () => (await callsOf(page, 'radio_stations')).filter((a) => a.by === 'filter');

    await field.fill('jazz');
    expect(await names(page)).toEqual(['Jazz FM', 'Jazz Cafe']);
    await page.clock.runFor(249);
    expect(await searches()).toEqual([]);
    await page.clock.runFor(1);
    await until(page, () => document.querySelector('.row-name')?.textContent === 'jazz Found');
    expect((await searches()).map((a) => JSON.parse(a.value))).toEqual([{ name: 'jazz' }, { tag: 'jazz' }]);

    // A search overtaken by a newer one of the same text, scoped by a genre chip.
    const waitSearch = (filter) => until(page, (f) => window.callsOf('radio_stations').some((a) => a.value === f), filter);
    await page.evaluate(() => window.lab.hold.add('{"name":"swing"}'));
    await field.fill('swing');
    await page.clock.runFor(250);
    await waitSearch('{"name":"swing"}');
    await button(page, 'jazz').click();
    await until(page, () => document.querySelector('.row-name')?.textContent === 'swing Found in jazz');
    await page.evaluate(() => window.release('{"name":"swing"}'));
    await page.clock.runFor(50);
    expect(await names(page)).toEqual(['swing Found in jazz', 'swing Also in jazz']);

    // Tapping the chosen chip again clears it and searches without it.
    await button(page, 'jazz').click();
    await until(page, () => document.querySelector('.row-name')?.textContent === 'swing Found');

    // A search whose field changed meanwhile (too short to search again).
    await page.evaluate(() => window.lab.hold.add('{"name":"blues"}'));
    await field.fill('blues');
    await page.clock.runFor(250);
    await waitSearch('{"name":"blues"}');
    await field.fill('b');
    await page.evaluate(() => window.release('{"name":"blues"}'));
    await page.clock.runFor(50);
    expect(await names(page)).not.toContain('blues Found');

    // An empty field loads Most played again.
    await field.fill('');
    await until(page, () => document.querySelector('.row-name')?.textContent === 'Jazz FM');
    expect((await callsOf(page, 'radio_stations')).at(-1)).toEqual({ by: 'topclick', value: '', offset: 0 });
  });

  test('playing a station remembers it, and the sleep button steps 15, 30, 60 and off', async () => {
    await page.getByText('Jazz FM', { exact: true }).click();
    await until(page, () => window.callsOf('play_station').length === 1);
    expect((await callsOf(page, 'play_station'))[0].station.stationuuid).toBe(JAZZ_ID);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vr:last-station')).name)).toBe('Jazz FM');
    await button(page, 'Sleep timer').waitFor();
    expect((await sent(page)).at(-1)).toEqual({ playing: false, title: 'Jazz FM', subtitle: '' });

    const cases = [
      [null, 'Sleep', 15],
      [14 * 60, '14 min', 15],
      [14.5 * 60, '15 min', 30],
      [59 * 60, '59 min', 60],
      [60 * 60, '60 min', null],
    ];
    for (const [left, text, next] of cases) {
      await page.evaluate((l) => (window.lab.sleepLeft = l), left);
      await page.clock.fastForward(15000);
      await until(page, (t) => document.querySelector('[aria-label="Sleep timer"]')?.textContent === t, text);
      const count = (await callsOf(page, 'sleep_set')).length;
      await button(page, 'Sleep timer').click();
      await until(page, (n) => window.callsOf('sleep_set').length > n, count);
      expect((await callsOf(page, 'sleep_set')).at(-1), `${left} s left`).toEqual({ minutes: next });
    }
  });

  test('the host follows the snapshot; saving a saved title unsaves it', async () => {
    await emitSnapshot(page, snapshot({ status: 'connecting' }));
    await until(page, () => window.lab.sent.at(-1)?.playing === true);
    expect((await sent(page)).at(-1)).toEqual({ playing: true, title: 'Jazz FM', subtitle: '' });
    await emitSnapshot(page, snapshot({ title: 'Artist - Song' }));
    await until(page, () => window.lab.sent.at(-1)?.subtitle === 'Artist - Song');
    const count = (await sent(page)).length;
    await emitSnapshot(page, snapshot({ title: 'Artist - Song', seconds: 7 }));
    await page.clock.runFor(50);
    expect((await sent(page)).length).toBe(count);

    await button(page, 'Save this song').click();
    await page.getByText('Saved “Artist - Song”').waitFor();
    await button(page, 'Remove this song from Saved').waitFor();
    expect(await callsOf(page, 'radio_save_song')).toHaveLength(1);
    await button(page, 'Remove this song from Saved').click();
    await button(page, 'Save this song').waitFor();
    expect(await callsOf(page, 'radio_heard_save')).toEqual([{ id: 1, on: false }]);
    expect(await callsOf(page, 'radio_save_song')).toHaveLength(1);
    await page.clock.runFor(2500);
    expect(await page.getByText('Saved “Artist - Song”').count()).toBe(0);

    // The host's remote commands: "play" only while nothing plays, "stop" only while something does.
    const plays = (await callsOf(page, 'play_station')).length;
    await page.evaluate(() => window.__vantuRemote('play'));
    await page.evaluate(() => window.__vantuRemote('stop'));
    await until(page, () => window.callsOf('stop').length === 1);
    expect(await callsOf(page, 'play_station')).toHaveLength(plays);

    await emitSnapshot(page, snapshot({ status: 'stopped', live: false }));
    await until(page, () => window.lab.sent.at(-1)?.playing === false);
    expect((await sent(page)).at(-1)).toEqual({ playing: false, title: 'Jazz FM', subtitle: '' });
    await page.evaluate(() => window.__vantuRemote('stop'));
    await page.evaluate(() => window.__vantuRemote('play'));
    await until(page, (n) => window.callsOf('play_station').length > n, plays);
    expect(await callsOf(page, 'stop')).toHaveLength(1);
  });

  test('share links open their station in lower case; an unknown one says so; no id does nothing', async () => {
    const before = (await callsOf(page, 'play_station')).length;
    await page.evaluate((id) => window.__vantuOpenLink(`${'https://elsewhere.test'}/S/${id.toUpperCase()}/`), JAZZ_ID);
    await until(page, (n) => window.callsOf('play_station').length > n, before);
    expect((await callsOf(page, 'radio_station_by_id')).at(-1)).toEqual({ id: JAZZ_ID });
    expect((await callsOf(page, 'play_station')).at(-1).station.name).toBe('Jazz FM');

    await page.evaluate(() => window.__vantuOpenLink('https://elsewhere.test/s/not-an-id/'));
    await page.evaluate(() => window.emit('open-link', 'https://elsewhere.test/s/0000000a-0000-4000-8000-00000000000a/'));
    await until(page, () => window.callsOf('radio_station_by_id').length === 2);
    expect(await callsOf(page, 'pending_link')).toHaveLength(1);
    await button(page, 'Stations').click();
    await page.getByText("That station isn't in the directory anymore.").waitFor();
  });

  test('favourites reach the host; a manual station has no share link; sharing goes to the host', async () => {
    const manual = await page.evaluate(() => {
      const s = { ...window.station(9, 'Typed Stream'), stationuuid: 'manual-0123456789abcdef', country: '' };
      window.lab.favorites = [s];
      return s;
    });
    await button(page, 'Add to favorites').first().click();
    await until(page, () => window.lab.sent.some((m) => m.favorites?.length === 2));
    expect((await sent(page)).filter((m) => 'favorites' in m).at(-1).favorites.map((s) => s.name)).toEqual(['Typed Stream', 'Jazz FM']);

    await button(page, 'Favorites').click();
    await button(page, 'Share Jazz FM').waitFor();
    expect(await button(page, 'Share Typed Stream').count()).toBe(0);
    await button(page, 'Share Jazz FM').click();
    expect((await sent(page)).at(-1)).toEqual({
      share: { title: 'Jazz FM', text: 'Listening to Jazz FM (Germany) on Vantu Radio 📻', url: `${SITE}/s/${JAZZ_ID}/` },
    });

    await page.getByText('Typed Stream', { exact: true }).click();
    await until(page, (id) => window.callsOf('play_station').at(-1)?.station.stationuuid === id, manual.stationuuid);
    await button(page, 'Favorite').waitFor();
    expect(await button(page, 'Share this station').count()).toBe(0);
    await button(page, 'Cast to a TV or speaker').click();
    expect((await sent(page)).at(-1)).toEqual({ cast: manual });
    expect(await callsOf(page, 'airplay_picker')).toEqual([]);
  });

  test('About links and song searches go to the host as {open}', async () => {
    await button(page, 'About').click();
    await button(page, 'Privacy Policy').click();
    expect((await sent(page)).at(-1)).toEqual({ open: `${SITE}/privacy/` });

    await page.evaluate(() => {
      window.lab.saved = [{ id: 7, at: Math.floor(Date.now() / 1000), song: 'Nina - Blue', station: 'Jazz FM', url: 'http://s.test/1', saved: true }];
      window.emit('radio-heard', null);
    });
    await button(page, 'Saved').click();
    await page.getByText('Nina - Blue').click();
    await button(page, 'Find in Apple Music').click();
    await until(page, () => 'open' in (window.lab.sent.at(-1) ?? {}) && window.lab.sent.at(-1).open.includes('music.test'));
    expect(await callsOf(page, 'music_search')).toEqual([{ site: 'apple', song: 'Nina - Blue' }]);
    expect((await sent(page)).at(-1)).toEqual({ open: 'https://music.test/search?term=Nina%20-%20Blue' });
    expect(await callsOf(page, 'open_site')).toEqual([]);
    expect(await callsOf(page, 'search_song')).toEqual([]);
  });
});

describe('phone without the host bridge', { timeout: 90_000 }, () => {
  let page;

  beforeAll(async () => {
    page = await openPage({ lastStation: { name: 'Kept FM', stationuuid: 'manual-kept', url: 'http://s.test/kept', country: 'Peru' } });
  }, 120_000);

  test("shares through the page's share sheet, a cancelled share being ignored", async () => {
    await page.evaluate(() => {
      window.shared = [];
      navigator.share = async (data) => {
        window.shared.push(data);
        if (window.shared.length === 2) throw new DOMException('Share canceled', 'AbortError');
      };
    });
    await button(page, 'Share Jazz FM').click();
    await button(page, 'Share Jazz Cafe').click();
    await until(page, () => window.shared.length === 2);
    expect(await page.evaluate(() => window.shared[0])).toEqual({
      title: 'Jazz FM',
      text: 'Listening to Jazz FM (Germany) on Vantu Radio 📻',
      url: `${SITE}/s/${JAZZ_ID}/`,
    });
    expect(await page.locator('.problem').count()).toBe(0);
  });

  test("shows the last station after a restart and a car display's station, both without playing", async () => {
    await button(page, 'Now Playing').click();
    await page.getByText('Kept FM', { exact: true }).waitFor();
    await page.evaluate(() => window.emit('car-play', window.station(3, 'Rock One')));
    await page.getByText('Rock One', { exact: true }).waitFor();
    await button(page, 'Play').waitFor();
    expect(await callsOf(page, 'play_station')).toEqual([]);
  });

  test('asks for a pending link, opens About links with open_site and song searches with search_song', async () => {
    await until(page, () => window.callsOf('pending_link').length === 1);
    expect(await page.evaluate(() => 'VantuAndroid' in window)).toBe(false);
    await button(page, 'About').click();
    await page.getByText('Version 1.0.9').waitFor();
    await button(page, 'Help & support').click();
    await until(page, () => window.callsOf('open_site').length === 1);
    expect(await callsOf(page, 'open_site')).toEqual([{ url: `${SITE}/support/` }]);

    await page.evaluate(() => {
      window.lab.saved = [{ id: 3, at: 1_700_000_000, song: 'Nina - Blue', station: 'Jazz FM', url: 'http://s.test/1', saved: true }];
      window.emit('radio-heard', null);
    });
    await button(page, 'Saved').click();
    await page.getByText('Nina - Blue').click();
    await button(page, 'Find in YouTube Music').click();
    await until(page, () => window.callsOf('search_song').length === 1);
    expect(await callsOf(page, 'search_song')).toEqual([{ url: 'https://tube.test/search?q=Nina%20-%20Blue', song: '' }]);
    expect(await callsOf(page, 'open_site')).toHaveLength(1);
  });
});

describe('iPhone', { timeout: 90_000 }, () => {
  test('follows the sound route: the TV sheet closes on a TV, and a TV without its sound gets the picker once per connection', async () => {
    const page = await openPage({ ua: IPHONE_UA, clock: true });
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const setRoute = (route) => page.evaluate((r) => (window.lab.route = { airplay: false, name: '', tv: false, detail: '', ...r }), route);
    const pickers = async () => (await callsOf(page, 'airplay_picker')).length;

    await until(page, () => document.querySelectorAll('.row-name').length === 4);
    await page.getByText('Jazz FM', { exact: true }).click();
    await button(page, 'Send the sound to an AirPlay speaker or TV').waitFor();
    await button(page, 'Show on TV').click();
    await page.getByRole('dialog', { name: 'Show Vantu Radio on your TV' }).waitFor();
    const checks = (await callsOf(page, 'tv_check')).length;
    await page.clock.runFor(1000);
    await until(page, (n) => window.callsOf('tv_check').length > n, checks);

    await setRoute({ tv: true, name: 'Lounge' });
    await page.clock.runFor(2000);
    await page.getByText('Showing on your TV; the sound is on this phone. Tap to send it to the TV').waitFor();
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.clock.runFor(2000);
    expect(await pickers()).toBe(0);
    await page.clock.runFor(500);
    await until(page, () => window.callsOf('airplay_picker').length === 1);
    await page.clock.runFor(10000);
    expect(await pickers()).toBe(1);

    await setRoute({ tv: true, airplay: true, name: 'Lounge' });
    await page.clock.runFor(2000);
    await page.getByText('Showing on Lounge, picture and sound').waitFor();

    // A new TV connection without its sound gets the picker once more.
    await setRoute({});
    await page.clock.runFor(2000);
    await button(page, 'Show on TV').waitFor();
    await setRoute({ tv: true });
    await page.clock.runFor(4600);
    await until(page, () => window.callsOf('airplay_picker').length === 2);
    await page.clock.runFor(6000);
    expect(await pickers()).toBe(2);
  });
});

describe('tablet', { timeout: 90_000 }, () => {
  test('shows the wide form from 700 px on and follows the window across it', async () => {
    const page = await openPage({ ua: TABLET_UA, width: 1000, height: 800 });
    expect((await page.evaluate(() => window.routed)).kind).toBe('tablet');
    const wideForm = () =>
      page.evaluate(() => ({
        wide: document.querySelector('.phone').classList.contains('wide'),
        now: !!document.querySelector('section.now'),
        search: !!document.querySelector('.search'),
        nowButton: [...document.querySelectorAll('.nav button')].some((b) => b.textContent.includes('Now Playing')),
      }));
    expect(await wideForm()).toEqual({ wide: true, now: true, search: true, nowButton: false });
    await page.getByText('Pick a station on the right to start listening.').waitFor();

    await page.setViewportSize({ width: 699, height: 800 });
    await until(page, () => !document.querySelector('.phone').classList.contains('wide'));
    expect(await wideForm()).toEqual({ wide: false, now: false, search: true, nowButton: true });

    await page.setViewportSize({ width: 700, height: 800 });
    await until(page, () => document.querySelector('.phone').classList.contains('wide'));
    expect(await wideForm()).toEqual({ wide: true, now: true, search: true, nowButton: false });
    await button(page, 'Hide stations').click();
    await page.getByText('Tap ☰ at the top to pick a station.').waitFor();
    expect(await page.evaluate(() => !!document.querySelector('.search'))).toBe(false);
  });
});
