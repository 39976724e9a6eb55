import { describe, test, expect, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { mockBridge, emitLocal } from '../lib/bridge.js';
import Library from './Library.svelte';
import { REVEAL_LABEL } from '../lib/platform.js';

// A back end that records every command and answers from `answers` (a value, or a function
// of the arguments); "library_tracks" answers can be held back to test reloads.
function backend(answers = {}) {
  const calls = [];
  const held = [];
  let holdTracks = false;
  const unmock = mockBridge((name, args) => {
    calls.push({ name, args });
    if (name === 'library_tracks' && holdTracks) {
      return new Promise((resolve) => held.push(resolve));
    }
    const a = answers[name];
    return typeof a === 'function' ? a(args) : (a ?? null);
  });
  return {
    calls,
    named: (name) => calls.filter((c) => c.name === name),
    hold() {
      holdTracks = true;
    },
    // Answers the oldest held "library_tracks" call.
    release(value = answers.library_tracks ?? []) {
      held.shift()(typeof value === 'function' ? value() : value);
    },
    get held() {
      return held.length;
    },
    unmock,
  };
}

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

function status(fields = {}) {
  return { scanning: false, done: 0, total: 0, folders: [{ path: '/music', online: true }], notes: [], error: '', version: 1, lists: 1, ...fields };
}

function song(id, fields = {}) {
  return {
    id,
    path: `/music/${id}.mp3`,
    title: `Song ${id}`,
    artist: 'Artist',
    albumArtist: '',
    album: 'Album',
    genre: '',
    track: id,
    disc: null,
    year: null,
    duration: 60,
    art: null,
    ...fields,
  };
}

let component, target, bridge;

async function open(answers) {
  bridge = backend({ get_setting: null, lists: { saved: [], found: [] }, ...answers });
  target = document.createElement('div');
  target.style.height = '600px';
  document.body.append(target);
  component = mount(Library, { target });
  await settle();
  return bridge;
}

afterEach(() => {
  if (component) unmount(component);
  component = null;
  target?.remove();
  bridge?.unmock();
});

const rows = () => [...target.querySelectorAll('.row')];
const rowTitles = () => rows().map((r) => r.querySelector('.td').textContent);
const text = () => target.textContent;

function click(el, init = {}) {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...init }));
  flushSync();
}
function dblclick(el) {
  el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  flushSync();
}
function context(el) {
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }));
  flushSync();
}
function key(el, k, init = {}) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
}
const button = (label) => [...target.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
const table = () => target.querySelector('[role="listbox"][aria-label="Songs"]');

describe('loading', () => {
  test('the empty-library page waits for the first track load', async () => {
    const b = backend({ get_setting: null, lists: { saved: [], found: [] }, library_status: status({ folders: [] }) });
    b.hold();
    bridge = b;
    target = document.createElement('div');
    document.body.append(target);
    component = mount(Library, { target });
    await settle();
    expect(b.held).toBe(1);
    expect(text()).not.toContain('Your music goes here');
    expect(text()).not.toContain('No music here yet');
    b.release([]);
    await settle();
    expect(text()).toContain('Your music goes here');
    expect(button('Choose music folder…')).toBeTruthy();
  });

  test('bursts of library events cost one reload per version seen after the running one', async () => {
    const b = await open({ library_status: status({ version: 1 }), library_tracks: [song(1)] });
    // The first answer's reload already ran (it was not held); from here reloads are held.
    b.hold();
    const reloads = () => b.named('library_tracks').length;
    expect(reloads()).toBe(1);
    for (let i = 0; i < 3; i++) emitLocal('library', status({ version: 1 }));
    await settle();
    expect(reloads()).toBe(1);
    for (let i = 0; i < 3; i++) emitLocal('library', status({ version: 2 }));
    await settle();
    expect(reloads()).toBe(2);
    b.release();
    await settle();
    for (let i = 0; i < 4; i++) emitLocal('library', status({ version: 3 }));
    await settle();
    b.release();
    await settle();
    expect(reloads()).toBe(3);

    // Ten versions while one reload is pending: that one and one more.
    emitLocal('library', status({ version: 4 }));
    await settle();
    for (let v = 5; v <= 14; v++) emitLocal('library', status({ version: v }));
    await settle();
    expect(reloads()).toBe(4);
    b.release();
    await settle();
    expect(reloads()).toBe(5);
    b.release();
    await settle();
    expect(reloads()).toBe(5);
  });

  test('a stored view state is used; a stale sort key sorts by artist', async () => {
    const tracks = [song(1, { artist: 'B', year: 1990 }), song(2, { artist: 'A', year: 2000 }), song(3, { artist: 'C', year: null })];
    await open({ get_setting: { sort: { key: 'year', descending: true }, hidden: ['genre'] }, library_status: status(), library_tracks: tracks });
    expect(rowTitles()).toEqual(['Song 2', 'Song 1', 'Song 3']);
    expect(target.querySelector('.thead').textContent).toContain('Year ▼');
    expect(target.querySelector('.thead').textContent).not.toContain('Genre');
    unmount(component);
    target.remove();
    bridge.unmock();
    await open({ get_setting: { sort: { key: 'rating', descending: true } }, library_status: status(), library_tracks: tracks });
    expect(rowTitles()).toEqual(['Song 2', 'Song 1', 'Song 3']);
    expect(target.querySelector('.thead').textContent).toContain('Artist ▲');
  });
});

describe('playing and queueing', () => {
  const tracks = [song(3, { artist: 'C' }), song(1, { artist: 'A' }), song(2, { artist: 'B' })];

  test('double click plays every shown row from there; Enter with several selected plays them from the first', async () => {
    const b = await open({ library_status: status(), library_tracks: tracks });
    expect(rowTitles()).toEqual(['Song 1', 'Song 2', 'Song 3']);
    dblclick(rows()[1]);
    expect(b.named('play_tracks').at(-1).args).toEqual({ ids: [1, 2, 3], start: 1 });
    click(rows()[2]);
    click(rows()[0], { ctrlKey: true });
    key(table(), 'Enter');
    expect(b.named('play_tracks').at(-1).args).toEqual({ ids: [1, 3], start: 0 });
    // One selected: as if double-clicked.
    click(rows()[2]);
    key(table(), 'Enter');
    expect(b.named('play_tracks').at(-1).args).toEqual({ ids: [1, 2, 3], start: 2 });
  });

  test('the cover of the song at the cursor comes through the art scheme', async () => {
    await open({ library_status: status(), library_tracks: [song(1, { art: 'ab12', album: 'LP' }), song(2, { artist: 'B' })] });
    expect(target.querySelector('img.cover')).toBeNull();
    click(rows()[0]);
    const img = target.querySelector('img.cover');
    expect(img.getAttribute('src')).toBe('art://localhost/ab12');
    expect(img.getAttribute('alt')).toBe('Cover of LP');
    key(table(), 'ArrowDown');
    expect(target.querySelector('img.cover')).toBeNull();
  });

  test('the song menu without a list: queue, hide', async () => {
    const b = await open({ library_status: status(), library_tracks: tracks });
    click(rows()[0]);
    click(rows()[1], { shiftKey: true });
    context(rows()[1]);
    click(button('Add to current playlist'));
    expect(b.named('enqueue_tracks')).toEqual([{ name: 'enqueue_tracks', args: { ids: [1, 2] } }]);
    expect(target.querySelector('.menu')).toBeNull();
    context(rows()[0]);
    click(button('Remove from library'));
    await settle();
    expect(b.named('library_hide').at(-1).args).toEqual({ ids: [1, 2] });
    expect(target.querySelectorAll('.row.selected')).toHaveLength(0);
  });
});

describe('saved lists', () => {
  const tracks = [song(1, { album: 'LP' })];
  const entries = [
    { id: 0, location: '/music/1.mp3', title: 'Song 1', artist: 'Artist', duration: 60, radio: false, missing: false },
    { id: 1, location: '/gone/x.mp3', title: 'Gone', artist: '', duration: null, radio: false, missing: true },
    { id: 2, location: '/music/9.mp3', title: 'Nine', artist: 'N', duration: 30, radio: false, missing: false },
  ];
  const saved = { saved: [{ id: 7, name: 'Road Trip', count: 3 }], found: [] };

  async function openSaved(extra = {}) {
    const b = await open({ library_status: status(), library_tracks: tracks, lists: saved, list_songs: entries, ...extra });
    click(button('▸ Playlists'));
    await settle();
    click([...target.querySelectorAll('.item')].find((i) => i.textContent.includes('Road Trip')));
    await settle();
    return b;
  }

  test('a missing file is marked and still playable; the list is queued by row ids', async () => {
    const b = await openSaved();
    expect(b.named('list_songs').at(-1).args).toEqual({ list: 7 });
    expect(rowTitles()).toEqual(['Song 1', 'Gone', 'Nine']);
    const gone = rows()[1];
    expect(gone.classList.contains('missing')).toBe(true);
    expect(rows()[0].classList.contains('missing')).toBe(false);
    dblclick(gone);
    expect(b.named('list_play').at(-1).args).toEqual({ list: 7, start: 1 });
    click(rows()[1]);
    click(rows()[2], { shiftKey: true });
    context(rows()[2]);
    expect(button('Add to saved playlist…')).toBeUndefined();
    click(button('Add to current playlist'));
    expect(b.named('list_enqueue').at(-1).args).toEqual({ list: 7, positions: [1, 2] });
    // Sorting does nothing while a list is open.
    click(target.querySelector('.th'));
    expect(rowTitles()).toEqual(['Song 1', 'Gone', 'Nine']);
  });

  test('deleting the open list elsewhere goes back to all music', async () => {
    let lists = saved;
    const b = await openSaved({ lists: () => lists });
    expect(rowTitles()).toEqual(['Song 1', 'Gone', 'Nine']);
    lists = { saved: [], found: [] };
    emitLocal('library', status({ lists: 2 }));
    await settle();
    expect(b.named('lists')).toHaveLength(2);
    expect(rowTitles()).toEqual(['Song 1']);
    expect(target.querySelector('.heading.all').classList.contains('chosen')).toBe(true);
  });

  test('Rename… and Delete… from the list menu', async () => {
    const b = await openSaved({ 'plugin:dialog|message': true });
    context([...target.querySelectorAll('.item')].find((i) => i.textContent.includes('Road Trip')));
    click(button('Delete…'));
    await settle();
    const asked = b.named('plugin:dialog|message').at(-1).args.message;
    expect(asked).toMatchObject({
      title: 'Vantu Radio',
      kind: 'warning',
      message: 'Delete the playlist "Road Trip"? Your music files stay where they are.',
      buttons: { ok: 'Delete', cancel: 'Cancel' },
    });
    expect(b.named('list_delete').at(-1).args).toEqual({ id: 7 });
    context([...target.querySelectorAll('.item')].find((i) => i.textContent.includes('Road Trip')));
    click(button('Rename…'));
    const field = target.querySelector('input[aria-label="playlist name"]');
    expect(field.value).toBe('Road Trip');
    field.value = ' Long Drive ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    click(button('Rename'));
    await settle();
    expect(b.named('list_rename').at(-1).args).toEqual({ id: 7, name: 'Long Drive' });
  });
});

describe('view state', () => {
  test('sort and column changes are saved once, 400 ms after the last', async () => {
    const b = await open({ library_status: status(), library_tracks: [song(1)] });
    const titleHead = () => [...target.querySelectorAll('.th')].find((h) => h.textContent.startsWith('Title'));
    click(titleHead());
    click(titleHead());
    expect(titleHead().textContent.trim()).toBe('Title ▼');
    await new Promise((r) => setTimeout(r, 200));
    expect(b.named('set_setting')).toHaveLength(0);
    await new Promise((r) => setTimeout(r, 300));
    expect(b.named('set_setting')).toEqual([
      {
        name: 'set_setting',
        args: { key: 'libraryView', value: { sort: { key: 'title', descending: true }, widths: {}, hidden: [], expanded: 'artist' } },
      },
    ]);
  });

  test('tag texts stay text', async () => {
    await open({ library_status: status(), library_tracks: [song(1, { title: '<img src=x onerror=alert(1)>', artist: '<b>bold</b>' })] });
    expect(target.querySelector('.row img, .row b')).toBeNull();
    expect(rowTitles()).toEqual(['<img src=x onerror=alert(1)>']);
  });
});

describe('radio favourites', () => {
  const stations = [
    { name: 'One', url: 'http://a/', url_resolved: '', tags: 'jazz' },
    { name: 'Two', url: 'http://b/', url_resolved: 'http://b/live', tags: '' },
  ];

  test('the radio list plays, queues and unfavours stations', async () => {
    const b = await open({ library_status: status(), library_tracks: [song(1)], radio_favorites: stations });
    click(button('★ Radio favorites'));
    await settle();
    expect(rowTitles()).toEqual(['One', 'Two']);
    expect(rows()[0].textContent).toContain('LIVE');
    dblclick(rows()[1]);
    expect(b.named('play_station').at(-1).args).toEqual({ station: stations[1] });
    click(rows()[0]);
    click(rows()[1], { shiftKey: true });
    context(rows()[1]);
    expect(button(REVEAL_LABEL)).toBeUndefined();
    click(button('Add to current playlist'));
    expect(b.named('enqueue_stations').at(-1).args).toEqual({ stations });
    context(rows()[1]);
    click(button('Remove from favorites'));
    await settle();
    expect(b.named('radio_favorite').map((c) => c.args)).toEqual([
      { station: stations[0], on: false },
      { station: stations[1], on: false },
    ]);
  });
});

describe('keys and column widths', () => {
  test('the command key with F focuses the search; Escape clears it', async () => {
    await open({ library_status: status(), library_tracks: [song(1, { title: 'Alpha' }), song(2, { title: 'Beta' })] });
    const field = target.querySelector('input.search');
    key(document.body, 'f', { ctrlKey: true, metaKey: true });
    expect(document.activeElement).toBe(field);
    field.value = 'alp';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(rowTitles()).toEqual(['Alpha']);
    key(field, 'Escape');
    expect(field.value).toBe('');
    expect(rowTitles()).toEqual(['Alpha', 'Beta']);
  });

  test('dragging a grip stops at 36 and 800 px and saves the width when the drag ends', async () => {
    const b = await open({ library_status: status(), library_tracks: [song(1)] });
    const grip = target.querySelector('.grip');
    const pointer = (type, clientX) => {
      grip.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX, pointerId: 1 }));
      flushSync();
    };
    const width = () => target.querySelector('.th').style.width;
    pointer('pointerdown', 300);
    pointer('pointermove', 0);
    expect(width()).toBe('36px');
    pointer('pointermove', 5000);
    expect(width()).toBe('800px');
    pointer('pointermove', 340);
    expect(width()).toBe('250px');
    expect(rows()[0].querySelector('.td').style.width).toBe('250px');
    pointer('pointerup', 340);
    await new Promise((r) => setTimeout(r, 450));
    expect(b.named('set_setting').at(-1).args.value.widths).toEqual({ title: 250 });
  });
});
