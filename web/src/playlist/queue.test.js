import { describe, test, expect, afterEach, vi } from 'vitest';
import { mockBridge, emitLocal, emitWindowLocal } from '../lib/bridge.js';
import { QueueList } from './queue.svelte.js';

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};

const row = (id, fields = {}) => ({ id, title: `Song ${id}`, artist: '', duration: 60, radio: false, missing: false, location: `/m/${id}.mp3`, ...fields });
const snap = (fields = {}) => ({ queueVersion: 1, index: null, id: null, status: 'stopped', seconds: 0, shuffle: false, repeat: 'off', ...fields });

// A back end recording every command; "queue" answers can be held back and released.
function backend(answers = {}) {
  const calls = [];
  const held = [];
  let hold = false;
  const unmock = mockBridge((name, args) => {
    calls.push({ name, args });
    if (name === 'queue' && hold) return new Promise((resolve, reject) => held.push({ resolve, reject }));
    const a = answers[name];
    return typeof a === 'function' ? a(args) : (a ?? null);
  });
  return {
    calls,
    named: (name) => calls.filter((c) => c.name === name),
    sent: () => calls.filter((c) => c.name !== 'queue' && c.name !== 'snapshot' && !c.name.startsWith('plugin:dialog')),
    hold: () => (hold = true),
    held,
    unmock,
  };
}

// A stand-in for the virtual list: rows 20 px high from y 100, scrolled to the top.
function fakeList(q) {
  return {
    reveal: vi.fn(),
    focus: vi.fn(),
    edgeScroll: vi.fn(),
    pageSize: () => 5,
    gapAt: (y) => Math.min(q.rows.length, Math.max(0, Math.floor((y - 100) / 20 + 0.5))),
  };
}

let back;
let stop;
afterEach(() => {
  stop?.();
  stop = null;
  back?.unmock();
  back = null;
});

async function loaded(rows, snapshot = snap()) {
  back = back ?? backend({ queue: rows, snapshot });
  const q = new QueueList();
  q.list = fakeList(q);
  stop = q.mount();
  await settle();
  back.calls.length = 0;
  return q;
}

describe('following the queue', () => {
  test('versions that arrive during a reload cost one more reload, with the newest rows', async () => {
    back = backend({ snapshot: snap({ queueVersion: 1 }) });
    back.hold();
    const q = new QueueList();
    stop = q.mount();
    await settle();
    expect(back.held).toHaveLength(1);
    emitLocal('engine', snap({ queueVersion: 2 }));
    emitLocal('engine', snap({ queueVersion: 3 }));
    await settle();
    expect(back.held).toHaveLength(1);
    back.held[0].resolve([row(1)]);
    await settle();
    expect(back.held).toHaveLength(2);
    back.held[1].resolve([row(1), row(2)]);
    await settle();
    expect(back.named('queue')).toHaveLength(2);
    expect(q.loaded).toBe(3);
    expect(q.rows.map((r) => r.id)).toEqual([1, 2]);
  });

  test('a failed reload keeps the rows and shows the error; the next version reloads', async () => {
    let fail = false;
    back = backend({ snapshot: snap(), queue: () => (fail ? Promise.reject('engine gone') : [row(1), row(2)]) });
    const q = await loaded();
    q.selection.click(1);
    fail = true;
    emitLocal('engine', snap({ queueVersion: 2 }));
    await settle();
    expect(q.rows.map((r) => r.id)).toEqual([1, 2]);
    expect(q.error).toBe('engine gone');
    expect(q.loaded).toBe(2);
    emitLocal('engine', snap({ queueVersion: 2, seconds: 4 }));
    await settle();
    expect(back.named('queue')).toHaveLength(1);
    fail = false;
    back.calls.length = 0;
    emitLocal('engine', snap({ queueVersion: 3 }));
    await settle();
    expect(back.named('queue')).toHaveLength(1);
    expect(q.error).toBe('');
  });

  test('the first load scrolls to the current entry, later ones do not; pruning follows the rows', async () => {
    const rows = [row(1), row(2), row(3)];
    back = backend({ snapshot: snap({ index: 2 }), queue: () => rows });
    const q = await loaded();
    expect(q.list.reveal).toHaveBeenCalledWith(2);
    q.selection.click(2);
    rows.pop();
    emitLocal('engine', snap({ queueVersion: 2, index: 1 }));
    await settle();
    expect(q.list.reveal).toHaveBeenCalledTimes(1);
    expect(q.selection.ids.size).toBe(0);
    expect(q.selection.cursor).toBe(1);
  });

  test('the empty-queue text waits for the first load', async () => {
    let answer;
    back = backend({ snapshot: snap(), queue: () => new Promise((resolve) => (answer = resolve)) });
    const q = new QueueList();
    stop = q.mount();
    await settle();
    expect(q.empty).toBe(false);
    answer([]);
    await settle();
    expect(q.empty).toBe(true);
  });
});

describe('selection and keys', () => {
  test.each([
    ['playing', 'pause'],
    ['paused', 'pause'],
    ['stopped', 'play'],
    ['error', 'play'],
  ])('Space while %s sends %s', async (status, command) => {
    const q = await loaded([row(1)], snap({ status }));
    const e = { key: ' ', preventDefault: vi.fn() };
    q.keydown(e);
    await settle();
    expect(back.sent().map((c) => c.name)).toEqual([command]);
    expect(e.preventDefault).toHaveBeenCalled();
  });

  test('Enter plays the row at the cursor, also with several rows selected; Delete removes the selection', async () => {
    const q = await loaded([row(1), row(2), row(3)]);
    q.selection.click(0);
    q.selection.click(2, { shiftKey: true });
    q.keydown({ key: 'Enter' });
    q.keydown({ key: 'Delete' });
    await settle();
    expect(back.sent()).toEqual([
      { name: 'queue_play', args: { id: 3 } },
      { name: 'queue_remove', args: { ids: [1, 2, 3] } },
    ]);
  });

  test('right-click on an unselected row makes it the only selection; on a selected one keeps the selection', async () => {
    const q = await loaded([row(1), row(2), row(3)]);
    q.selection.click(0);
    q.selection.click(1, { ctrlKey: true });
    expect(q.rowContext(2)).toBe(true);
    expect([...q.selection.ids]).toEqual([3]);
    expect(q.single.id).toBe(3);
    q.selection.click(0, { ctrlKey: true });
    expect(q.rowContext(0)).toBe(false);
    expect([...q.selection.ids].sort()).toEqual([1, 3]);
    expect(q.single).toBeUndefined();
  });

  test('actions that need a selection send nothing without one', async () => {
    const q = await loaded([row(1, { missing: true })]);
    q.removeSelected();
    q.cropSelected();
    q.playSelected();
    q.revealSelected();
    await q.locate();
    q.keydown({ key: 'Backspace' });
    await settle();
    expect(back.sent()).toEqual([]);
  });

  test('select none, all and invert', async () => {
    const q = await loaded([row(1), row(2), row(3)]);
    q.selection.click(1);
    q.invertSelection();
    expect([...q.selection.ids]).toEqual([1, 3]);
    q.selectAll();
    expect(q.selection.ids.size).toBe(3);
    q.selectNone();
    expect(q.selection.ids.size).toBe(0);
    expect(q.selection.cursor).toBe(-1);
  });
});

describe('reordering by dragging rows', () => {
  const press = (q, index, y, flags = {}) => q.rowDown({ button: 0, clientY: y, shiftKey: false, ctrlKey: false, ...flags }, index);

  test('3 px is a click, 5 px a move that lands at the gap and swallows its click', async () => {
    const q = await loaded([row(1), row(2), row(3), row(4)]);
    q.selection.click(2);
    q.selection.click(3, { shiftKey: true });
    press(q, 2, 150);
    q.pointerMove({ clientY: 153 });
    expect(q.gap).toBe(null);
    q.pointerUp();
    q.rowClick({}, 2);
    expect([...q.selection.ids]).toEqual([3]);
    expect(back.sent()).toEqual([]);

    q.selection.click(3, { shiftKey: true });
    press(q, 2, 150);
    q.pointerMove({ clientY: 145 });
    expect(q.list.edgeScroll).toHaveBeenCalledWith(145);
    q.pointerMove({ clientY: 95 });
    expect(q.gap).toBe(0);
    q.pointerUp();
    q.rowClick({}, 0);
    await settle();
    expect(back.sent()).toEqual([{ name: 'queue_move', args: { ids: [3, 4], to: 0 } }]);
    expect([...q.selection.ids]).toEqual([3, 4]);
    expect(q.gap).toBe(null);
  });

  test('dragging an unselected row selects it alone; modifier presses and cancels move nothing', async () => {
    const q = await loaded([row(1), row(2), row(3)]);
    q.selection.click(0);
    press(q, 1, 120, { shiftKey: true });
    q.pointerMove({ clientY: 160 });
    press(q, 1, 120, { ctrlKey: true });
    q.pointerMove({ clientY: 160 });
    expect(q.gap).toBe(null);
    press(q, 1, 120);
    q.pointerMove({ clientY: 161 });
    expect([...q.selection.ids]).toEqual([2]);
    expect(q.gap).toBe(3);
    q.pointerCancel();
    q.pointerUp();
    await settle();
    expect(back.sent()).toEqual([]);
    expect(q.gap).toBe(null);
  });
});

describe('files dropped from other programs', () => {
  test('the gap follows the drop point, clamped, and the drop lands there', async () => {
    const q = await loaded([row(1), row(2)]);
    emitWindowLocal('drop', { type: 'enter', position: { x: 5, y: 3 } });
    expect(q.gap).toBe(0);
    emitWindowLocal('drop', { type: 'over', position: { x: 5, y: 900 } });
    expect(q.gap).toBe(2);
    emitWindowLocal('drop', { type: 'leave' });
    expect(q.gap).toBe(null);
    emitWindowLocal('drop', { type: 'drop', paths: ['/a.mp3', '/b'], position: { x: 5, y: 10 } });
    await settle();
    expect(back.sent()).toEqual([{ name: 'queue_add', args: { paths: ['/a.mp3', '/b'], at: 0 } }]);
    expect(q.gap).toBe(null);
  });

  test('without a list the drop appends', async () => {
    const q = await loaded([row(1)]);
    q.list = null;
    emitWindowLocal('drop', { type: 'drop', paths: ['/a.mp3'], position: { x: 5, y: 130 } });
    await settle();
    expect(back.sent()).toEqual([{ name: 'queue_add', args: { paths: ['/a.mp3'], at: null } }]);
  });
});

describe('dialogs', () => {
  const runs = {
    addFiles: (q) => q.addFiles(),
    addFolders: (q) => q.addFolders(),
    openPlaylist: (q) => q.openPlaylist(),
    exportList: (q) => q.exportList(true),
    locate: (q) => q.locate(),
  };

  test.each(Object.keys(runs))('%s: a cancelled dialog sends nothing', async (name) => {
    back = backend({ snapshot: snap(), queue: [row(1, { missing: true })], 'plugin:dialog|open': null, 'plugin:dialog|save': null });
    const q = await loaded();
    q.selection.click(0);
    await runs[name](q);
    await settle();
    expect(back.calls.map((c) => c.name).filter((n) => !n.startsWith('plugin:dialog'))).toEqual([]);
    expect(back.calls.some((c) => c.name.startsWith('plugin:dialog'))).toBe(true);
  });

  test.each([
    ['addFiles', 'open', ['/a.mp3', '/b.m3u'], { name: 'queue_add', args: { paths: ['/a.mp3', '/b.m3u'], at: null } }],
    ['addFolders', 'open', ['/music'], { name: 'queue_add', args: { paths: ['/music'], at: null } }],
    ['openPlaylist', 'open', '/l.pls', { name: 'play_files', args: { paths: ['/l.pls'] } }],
    ['exportList', 'save', '/out.m3u8', { name: 'queue_export', args: { path: '/out.m3u8', relative: true } }],
    ['locate', 'open', '/new.mp3', { name: 'queue_locate', args: { id: 1, path: '/new.mp3' } }],
  ])('%s sends the chosen paths', async (name, kind, answer, sent) => {
    back = backend({ snapshot: snap(), queue: [row(1, { missing: true, artist: 'A' })], [`plugin:dialog|${kind}`]: answer });
    const q = await loaded();
    q.selection.click(0);
    await runs[name](q);
    await settle();
    expect(back.sent()).toEqual([sent]);
    const options = back.named(`plugin:dialog|${kind}`)[0].args.options;
    const titles = { addFiles: 'Add songs or playlists', addFolders: 'Add folders', openPlaylist: 'Open playlist', exportList: 'Export playlist', locate: 'Locate A - Song 1' };
    expect(options.title).toBe(titles[name]);
  });

  test('saving asks the name box with the saved names; a failed "lists" keeps the known lists', async () => {
    let fail = false;
    back = backend({ snapshot: snap(), queue: [row(1)], lists: () => (fail ? Promise.reject('busy') : { saved: [{ id: 7, name: 'Mix' }], found: [] }) });
    const q = await loaded();
    await q.saveList();
    expect(q.nameBox).toEqual(['Mix']);
    q.saveNamed('Evening');
    q.closeNameBox();
    fail = true;
    await q.fetchLists();
    expect(q.lists.saved).toEqual([{ id: 7, name: 'Mix' }]);
    expect(back.sent().map((c) => c.name)).toEqual(['lists', 'list_save', 'lists']);
    expect(back.named('list_save')[0].args).toEqual({ name: 'Evening' });
  });
});

test('shuffle and repeat send the opposite and the next mode', async () => {
  const q = await loaded([row(1)], snap({ shuffle: true, repeat: 'one' }));
  q.toggleShuffle();
  q.nextRepeat();
  q.snapshot = null;
  q.nextRepeat();
  await settle();
  expect(back.sent()).toEqual([
    { name: 'set_shuffle', args: { on: false } },
    { name: 'set_repeat', args: { repeat: 'off' } },
    { name: 'set_repeat', args: { repeat: 'all' } },
  ]);
});
