import { describe, test, expect, vi, beforeEach, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { mockBridge, emitLocal } from '../lib/bridge.js';
import { EMPTY_STATION } from './radio.js';
import Radio from './Radio.svelte';

const station = (n, extra = {}) => ({
  ...EMPTY_STATION,
  stationuuid: `uuid-${n}`,
  name: `Station ${n}`,
  url: `http://s.test/${n}`,
  ...extra,
});
const page = (from, n) => Array.from({ length: n }, (_, i) => station(from + i));
const heard = (id, extra = {}) => ({ id, at: 1_700_000_000 + id, song: `Song ${id}`, station: `Station ${id}`, url: `http://s.test/${id}`, saved: false, ...extra });
const SITES = [
  { name: 'Apple Music', url: 'https://music.test/search?term=%song%', builtin: true },
  { name: 'Mine', url: 'https://mine.test/?q=%song%', builtin: false },
];

// A back end answering like the real commands, recording every call.
function backend(overrides = {}) {
  const b = {
    calls: [],
    favorites: [],
    heard: [],
    dead: [],
    sites: SITES,
    timers: { sleep_left: null, alarm: { on: false, time: '', daily: false, station: null } },
    snapshot: { live: false, status: 'stopped', title: '', source: '', notice: '' },
    // Answers of "radio_stations" by `by`, or a function of the arguments.
    stations: () => [],
    // The chosen item of the next native menu: a function of the wire items, or null.
    pick: null,
    menus: [],
    ...overrides,
  };
  b.handler = async (name, args) => {
    b.calls.push([name, args]);
    switch (name) {
      case 'radio_favorites':
        return b.favorites;
      case 'radio_stations':
        return b.stations(args);
      case 'radio_categories':
        return [{ name: 'Germany', code: 'DE', stationcount: 1234 }];
      case 'radio_heard':
        return args.saved ? b.heard.filter((h) => h.saved) : b.heard;
      case 'radio_dead':
        return b.dead;
      case 'search_sites':
        return b.sites;
      case 'timers_state':
        return b.timers;
      case 'snapshot':
        return b.snapshot;
      case 'plugin:menu|popup':
        b.menus.push(args.items);
        return b.pick ? b.pick(args.items) : null;
      case 'radio_save_song':
        if (!b.snapshot.title) throw 'No song name from the station right now.';
        return b.snapshot.title;
      default:
        return null;
    }
  };
  return b;
}

const named = (b, name) => b.calls.filter(([n]) => n === name).map(([, a]) => a);
const flat = (items) => items.flatMap((it) => (it.kind === 'submenu' ? [it, ...flat(it.items)] : [it]));
const itemId = (label) => (items) => flat(items).find((it) => it.label === label)?.id ?? null;

describe('Radio', () => {
  let target, component, b, unmock;

  async function settle(ms = 0) {
    await vi.advanceTimersByTimeAsync(ms);
    flushSync();
  }

  async function open(overrides) {
    b = backend(overrides);
    unmock = mockBridge(b.handler);
    target = document.createElement('div');
    document.body.append(target);
    component = mount(Radio, { target });
    await settle();
    await settle();
  }

  const $ = (sel) => target.querySelector(sel);
  const $$ = (sel) => [...target.querySelectorAll(sel)];
  const footer = () => $('footer .count').textContent;
  const names = () => $$('.station:not(.head-row) .name').map((n) => n.textContent);
  const button = (text) => $$('button').find((x) => x.textContent.trim() === text);
  const fire = (node, type, init = {}) => {
    node.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: 10, clientY: 10, ...init }));
    flushSync();
  };
  async function type(text) {
    const field = $('input.search');
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  }

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    unmount(component);
    target.remove();
    unmock();
    vi.useRealTimers();
  });

  test('the first start shows Most played without favourites, Favorites with them', async () => {
    await open({ stations: ({ by }) => (by === 'topclick' ? page(0, 3) : []) });
    expect(footer()).toBe('Most played: 3 stations');
    expect(named(b, 'radio_stations')).toEqual([{ by: 'topclick', value: '', offset: 0 }]);
    expect(document.activeElement).toBe($('input.search'));
    unmount(component);
    target.remove();
    unmock();

    await open({ favorites: [station(7)] });
    expect(footer()).toBe('Favorites: 1 stations');
    expect(names()).toEqual(['Station 7']);
    expect(named(b, 'radio_stations')).toEqual([]);
    for (const name of ['snapshot', 'radio_dead', 'timers_state']) expect(named(b, name)).toHaveLength(1);
    expect(named(b, 'radio_heard')).toEqual([{ saved: true }]);
  });

  test('an empty favourites list says how to add one', async () => {
    await open({});
    await settle();
    fire($$('.side .place')[0], 'click');
    await settle();
    expect($('.empty').textContent.trim()).toBe('No favorites yet. Click ☆ next to a station to keep it here.');
  });

  test('search: one character waits, a newer search wins over a slower older one, clearing returns to the scope', async () => {
    const slow = { jazz: 2000, rock: 10 };
    await open({
      stations: (args) => {
        if (args.by === 'tag') return [station('t')];
        const filter = JSON.parse(args.value);
        const word = filter.name ?? filter.tag;
        return new Promise((resolve) => setTimeout(() => resolve([station(word)]), slow[word] ?? 0));
      },
    });
    // Open the genre tree and show a genre: it becomes the search scope.
    fire(button('▸ Genres'), 'click');
    await settle();
    fire($('.category'), 'click');
    await settle();
    expect(footer()).toBe('Germany: 1 stations');

    await type('j');
    await settle(1000);
    expect(named(b, 'radio_stations').filter((a) => a.by === 'filter')).toEqual([]);

    await type('jazz');
    await settle(449);
    expect(named(b, 'radio_stations').filter((a) => a.by === 'filter')).toEqual([]);
    await settle(1);
    // The genre "Germany" is a country name: the search stays inside that country.
    expect(named(b, 'radio_stations').filter((a) => a.by === 'filter').map((a) => JSON.parse(a.value))).toEqual([
      { countrycode: 'DE', name: 'jazz' },
      { countrycode: 'DE', tag: 'jazz' },
    ]);
    await type('rock');
    await settle(450);
    await settle(20);
    expect(names()).toEqual(['Station rock']);
    // The older search answers after the newer one: its answer is dropped.
    await settle(2000);
    expect(names()).toEqual(['Station rock']);
    expect(footer()).toBe('“rock” · Germany: 1 stations');

    await type('');
    await settle();
    expect(footer()).toBe('Germany: 1 stations');
    expect(named(b, 'radio_stations').at(-1)).toEqual({ by: 'tag', value: 'Germany', offset: 0 });
  });

  test('Enter searches at once; clearing without a scope returns to Favorites', async () => {
    await open({ stations: () => [station(1)] });
    await type('ab');
    $('input.search').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(footer()).toBe('“ab”: 1 stations');
    await settle(1000);
    expect(named(b, 'radio_stations').filter((a) => a.by === 'filter')).toHaveLength(2);
    await type('');
    await settle();
    expect(footer()).toBe('Favorites: 0 stations');
  });

  test('"Show more" comes after exactly 200 and continues the ids and the selection', async () => {
    await open({ stations: ({ offset }) => (offset === 0 ? page(0, 200) : page(200, 5)) });
    expect(button('Show more')).toBeDefined();
    fire($$('.station:not(.head-row)')[1], 'click');
    fire(button('Show more'), 'click');
    await settle();
    expect(named(b, 'radio_stations').at(-1)).toEqual({ by: 'topclick', value: '', offset: 200 });
    expect(footer()).toBe('Most played: 205 stations');
    expect(button('Show more')).toBeUndefined();
    expect($$('.station.selected').map((r) => r.querySelector('.name').textContent)).toEqual(['Station 1']);
    // The ids go on from the first page: the station menu sends the records without them.
    fire($$('.station:not(.head-row)')[1], 'contextmenu');
    fire(button('Add to current playlist'), 'click');
    await settle();
    expect(named(b, 'enqueue_stations')).toEqual([{ stations: [station(1)] }]);
  });

  test('a star asks for the favourite; the window follows after the "library" event', async () => {
    await open({ stations: () => [station(1), station(2)] });
    const star = () => $$('.station:not(.head-row) .star')[0];
    expect(star().textContent).toBe('☆');
    fire(star(), 'click');
    await settle();
    expect(named(b, 'radio_favorite')).toEqual([{ station: station(1), on: true }]);
    expect($$('.station.selected')).toHaveLength(0);
    expect(star().textContent).toBe('☆');
    b.favorites = [station(1)];
    emitLocal('library', { lists: 4 });
    await settle();
    expect(star().textContent).toBe('★');
    expect(star().getAttribute('aria-label')).toBe('Remove from favorites');
    expect($('.side .place .n').textContent).toBe('1');
    // The same counter again reloads nothing.
    const before = named(b, 'radio_favorites').length;
    emitLocal('library', { lists: 4 });
    await settle();
    expect(named(b, 'radio_favorites')).toHaveLength(before);
  });

  test('a dead station is marked with its failure; a double-click plays it without its id', async () => {
    await open({
      stations: () => [station(1, { url_resolved: 'http://r.test/1' }), station(2)],
      dead: [{ url: 'http://r.test/1', failed_at: 1_700_000_000, reason: 'connection refused' }],
    });
    const [first, second] = $$('.station:not(.head-row) .name');
    expect(first.textContent).toBe('⚠ Station 1');
    expect(first.getAttribute('title')).toMatch(/^Didn't work on .+: connection refused\. Double-click to try again\.$/);
    expect(second.getAttribute('title')).toBe('Station 2');
    fire(first.parentElement, 'dblclick');
    await settle();
    expect(named(b, 'play_station')).toEqual([{ station: station(1, { url_resolved: 'http://r.test/1' }) }]);
    b.dead = [];
    emitLocal('radio-dead', null);
    await settle();
    expect($$('.station:not(.head-row) .name')[0].textContent).toBe('Station 1');
  });

  test('the station menu: single-station items are disabled for two', async () => {
    await open({ stations: () => [station(1), station(2)] });
    const rows = $$('.station:not(.head-row)');
    fire(rows[0], 'click');
    fire(rows[1], 'click', { shiftKey: true });
    fire(rows[1], 'contextmenu');
    expect(button('Play').disabled).toBe(true);
    expect(button('Add to favorites').disabled).toBe(true);
    fire(button('Add to current playlist'), 'click');
    await settle();
    expect(named(b, 'enqueue_stations')).toEqual([{ stations: [station(1), station(2)] }]);
    expect($('.menu')).toBeNull();
  });

  test('add stream: blank disables, a bad address stays in the dialog, Play plays the new station', async () => {
    await open({});
    fire(button('Add stream…'), 'click');
    const dialog = $('[role=dialog]');
    const [url, name] = dialog.querySelectorAll('input');
    expect(document.activeElement).toBe(url);
    expect(button('Play').disabled).toBe(true);
    expect(button('Add to favorites').disabled).toBe(true);
    const manual = { ...EMPTY_STATION, stationuuid: 'manual-1', name: 'Mine', url: 'http://x.test/' };
    b.handler = ((inner) => async (n, a) => {
      if (n === 'radio_manual') {
        b.calls.push([n, a]);
        if (!a.url.startsWith('http')) throw "That doesn't look like a web address";
        return manual;
      }
      return inner(n, a);
    })(b.handler);
    unmock();
    unmock = mockBridge(b.handler);
    url.value = 'nope';
    url.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    fire(button('Play'), 'click');
    await settle();
    expect(dialog.querySelector('.bad').textContent).toBe("That doesn't look like a web address");
    url.value = 'http://x.test/';
    url.dispatchEvent(new Event('input', { bubbles: true }));
    name.value = 'Mine';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    url.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(named(b, 'radio_manual').at(-1)).toEqual({ url: 'http://x.test/', name: 'Mine' });
    expect(named(b, 'play_station')).toEqual([{ station: manual }]);
    expect($('[role=dialog]')).toBeNull();
  });

  describe('songs', () => {
    const playing = { live: true, status: 'playing', title: '', source: 'Station 1', notice: '' };

    test('no title disables "♡ Save" and the Find items', async () => {
      await open({ snapshot: playing });
      expect(button('♡ Save').disabled).toBe(true);
      fire($('footer .now'), 'contextmenu');
      await settle();
      const items = b.menus[0];
      expect(items.slice(0, 2)).toEqual([
        { kind: 'item', label: 'Find on Apple Music', enabled: false, id: 1 },
        { kind: 'item', label: 'Find on Mine', enabled: false, id: 2 },
      ]);
      expect(flat(items).find((it) => it.label === 'Save This Song').enabled).toBe(false);
      expect(flat(items).find((it) => it.label === 'Copy Song Name').enabled).toBe(false);
    });

    test('a long title: cut in the menu, whole to the site; saving flashes the title', async () => {
      const long = 'A'.repeat(30) + ' - ' + 'B'.repeat(27);
      await open({ snapshot: { ...playing, title: long } });
      expect(button('♡ Save').disabled).toBe(false);
      b.pick = itemId(`Find “${long.slice(0, 39)}…” on Mine`);
      fire($('footer .now'), 'contextmenu');
      await settle();
      expect(named(b, 'search_song')).toEqual([{ url: 'https://mine.test/?q=%song%', song: long }]);

      window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
      await settle();
      expect(named(b, 'radio_save_song')).toHaveLength(1);
      expect($('.flash').textContent).toBe(`Saved “${long}”`);
      await settle(2500);
      expect($('.flash')).toBeNull();
    });

    test('Saved songs and History tables; "Remove from This List" unsaves or forgets', async () => {
      await open({ heard: [heard(2, { saved: true }), heard(1)] });
      expect($$('.side .place .n')[1].textContent).toBe('1');
      fire($$('.side .place')[3], 'click');
      await settle();
      expect(footer()).toBe('Saved songs: 1 songs');
      const row = () => $$('.song:not(.head-row)')[0];
      expect(row().querySelector('.text').textContent).toBe('Song 2');
      b.pick = itemId('Remove from This List');
      fire(row(), 'contextmenu');
      await settle();
      expect(named(b, 'radio_heard_save')).toEqual([{ id: 2, on: false }]);
      expect(named(b, 'radio_heard_forget')).toEqual([]);

      fire($$('.side .place')[4], 'click');
      await settle();
      expect(footer()).toBe('History: 2 songs');
      expect(button('Clear history')).toBeDefined();
      fire(row(), 'contextmenu');
      await settle();
      expect(named(b, 'radio_heard_forget')).toEqual([{ id: 2 }]);

      // A double-click replays the heard address as a manual station.
      fire($$('.song:not(.head-row)')[1], 'dblclick');
      await settle();
      expect(named(b, 'play_station')).toEqual([
        { station: { ...EMPTY_STATION, stationuuid: 'manual-heard', name: 'Station 1', url: 'http://s.test/1', url_resolved: 'http://s.test/1' } },
      ]);
      fire(button('Clear history'), 'click');
      await settle();
      expect(named(b, 'radio_history_clear')).toHaveLength(1);
    });

    test('the song menu lists own sites to edit and remove; a case-only rename keeps one site', async () => {
      await open({ heard: [heard(1)], snapshot: { ...playing, title: 'X - Y' } });
      fire($$('.side .place')[4], 'click');
      await settle();
      b.pick = itemId('Mine…');
      fire($$('.song:not(.head-row)')[0], 'contextmenu');
      await settle();
      const labels = flat(b.menus[0]).map((it) => it.label ?? it.kind);
      expect(labels).toEqual([
        'Find “Song 1” on Apple Music', 'Find “Song 1” on Mine', 'separator', 'Copy Song Name', 'Save Song',
        'Play Station 1', 'Remove from This List', 'Add a Search Site…', 'Edit a Search Site', 'Mine…',
        'Remove a Search Site', 'Mine',
      ]);
      const dialog = $('[role=dialog]');
      expect(dialog.querySelector('h3').textContent).toBe('Edit Mine');
      expect(dialog.textContent).toContain('searches Spotify for “X - Y”.');
      const name = dialog.querySelector('input');
      name.value = 'MINE';
      name.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
      fire(button('Save'), 'click');
      await settle();
      expect(named(b, 'search_site_add')).toEqual([{ name: 'MINE', url: 'https://mine.test/?q=%song%' }]);
      expect(named(b, 'search_site_remove')).toEqual([]);

      fire($$('.song:not(.head-row)')[0], 'contextmenu');
      await settle();
      const name2 = $('[role=dialog] input');
      name2.value = 'Other';
      name2.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
      fire(button('Save'), 'click');
      await settle();
      expect(named(b, 'search_site_add').at(-1)).toEqual({ name: 'Other', url: 'https://mine.test/?q=%song%' });
      expect(named(b, 'search_site_remove')).toEqual([{ name: 'Mine' }]);
      expect($('[role=dialog]')).toBeNull();
    });
  });

  describe('timers', () => {
    const alarm = { on: false, time: '', daily: false, station: null };

    test.each([
      [44.5 * 60, ['45 min'], '⏾ 45 min'],
      [50 * 60, [], '⏾ 50 min'],
      [null, [], 'Sleep'],
    ])('%s seconds left', async (left, lit, text) => {
      await open({ timers: { sleep_left: left, alarm } });
      expect($('.timer').textContent).toBe(text);
      fire($('.timer'), 'click');
      const buttons = $$('.durations button');
      expect(buttons.map((x) => x.textContent.trim())).toEqual(['15 min', '30 min', '45 min', '1 h', '1.5 h', '2 h', 'Off']);
      expect(buttons.filter((x) => x.classList.contains('on')).map((x) => x.textContent.trim())).toEqual(lit);
      expect(button('Off').disabled).toBe(left === null);
    });

    test('the countdown, a duration, and the alarm sent whole with its station', async () => {
      const fav = station(3);
      await open({ favorites: [fav], timers: { sleep_left: 61, alarm } });
      await settle(1000);
      expect($('.timer').textContent).toBe('⏾ 1 min');
      fire($('.timer'), 'click');
      fire(button('1.5 h'), 'click');
      await settle();
      expect(named(b, 'sleep_set')).toEqual([{ minutes: 90 }]);
      const select = $('.timers select');
      select.value = 'uuid-3';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
      select.value = '';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
      const on = $('.timers input[type=checkbox]');
      on.checked = true;
      on.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
      expect(named(b, 'alarm_set')).toEqual([
        { alarm: { on: false, time: '07:30', daily: false, station: fav } },
        { alarm: { on: false, time: '07:30', daily: false, station: null } },
        { alarm: { on: true, time: '07:30', daily: false, station: null } },
      ]);
      emitLocal('timers', { sleep_left: null, alarm: { on: true, time: '07:30', daily: false, station: null } });
      flushSync();
      expect($('.timer').textContent).toBe('Sleep · ⏰ 07:30');
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      flushSync();
      expect($('.timers')).toBeNull();
    });
  });
});
