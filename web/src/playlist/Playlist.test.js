import { test, expect, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { mockBridge, emitWindowLocal } from '../lib/bridge.js';
import { PLAYLIST_SPRITES } from '../skin/tables.js';
import Playlist from './Playlist.svelte';

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

const row = (id, fields = {}) => ({ id, title: `Song ${id}`, artist: '', duration: 60, radio: false, missing: false, location: `/m/${id}.mp3`, ...fields });

let view;
let unmock;
let calls;
afterEach(() => {
  if (view) unmount(view);
  view = null;
  unmock?.();
  document.body.innerHTML = '';
});

async function open(rows, { menu = null } = {}) {
  calls = [];
  window.happyDOM.setViewport({ width: 550, height: 348 });
  unmock = mockBridge((name, args) => {
    calls.push({ name, args });
    if (name === 'snapshot') return { queueVersion: 1, index: null, id: null, status: 'playing', seconds: 7, shuffle: false, repeat: 'off' };
    if (name === 'queue') return rows;
    if (name === 'plugin:menu|popup') return typeof menu === 'function' ? menu(args) : menu;
    return null;
  });
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(Playlist, { target });
  await settle();
  return target;
}

const labelled = (root, label) => root.querySelector(`[aria-label="${label}"]`);
const click = async (el, init = {}) => {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init }));
  await settle();
};
// The sprite pieces of the frame as "x,y:sx,sy" (place in the frame : cell in pledit).
const pieces = (root) =>
  [...root.querySelectorAll('.frame > .abs')]
    .filter((el) => el.tagName === 'DIV' && el.style.backgroundImage)
    .map((el) => `${parseInt(el.style.left)},${parseInt(el.style.top)}:${el.style.backgroundPosition}`);
const cell = ([x, y]) => `${-x}px ${-y}px`;

test('the frame is cut from pledit at the skin-pixel places, and turns inactive without the focus', async () => {
  const root = await open([row(1)]);
  const p = pieces(root);
  const S = PLAYLIST_SPRITES;
  expect(p).toContain(`0,0:${cell(S.topLeft)}`);
  expect(p).toContain(`88,0:${cell(S.title)}`);
  expect(p).toContain(`250,0:${cell(S.topRight)}`);
  expect(p).toContain(`225,0:${cell(S.topTile)}`);
  expect(p).toContain(`0,107:${cell(S.left)}`);
  expect(p).toContain(`255,20:${cell(S.right)}`);
  expect(p).toContain(`0,136:${cell(S.bottomLeft)}`);
  expect(p).toContain(`125,136:${cell(S.bottomRight)}`);
  expect(p.filter((s) => s.endsWith(cell(S.topTile)))).toHaveLength(9);
  const list = root.querySelector('.list');
  expect([list.style.left, list.style.top, list.style.width, list.style.height]).toEqual(['24px', '40px', '486px', '232px']);
  // Three rows fit: no scroll handle.
  expect(root.querySelector('.handle')).toBe(null);

  emitWindowLocal('focus', { focused: false });
  await settle();
  const off = pieces(root);
  expect(off).toContain(`0,0:${cell(S.topLeftOff)}`);
  expect(off).toContain(`88,0:${cell(S.titleOff)}`);
  expect(off).not.toContain(`0,0:${cell(S.topLeft)}`);
});

test('a strip opens from its opener, runs its item and closes; a click elsewhere closes it', async () => {
  const root = await open([row(1), row(2)]);
  root.querySelector('.row').dispatchEvent(new MouseEvent('click', { bubbles: true }));
  await click(labelled(root, 'Remove'));
  const items = [...root.querySelectorAll('.overlay .item')];
  expect(items.map((b) => b.title)).toEqual(['Remove duplicates', 'Remove selected', 'Keep only selected', 'Clear the playlist']);
  // Bottom item at the opener's box, the others stacked above it, each 18 px.
  expect(items.map((b) => [b.style.left, b.style.top])).toEqual([
    ['43px', '144px'],
    ['43px', '126px'],
    ['43px', '108px'],
    ['43px', '90px'],
  ]);
  await click(items[1]);
  expect(calls.at(-1)).toEqual({ name: 'queue_remove', args: { ids: [1] } });
  expect(root.querySelector('.overlay')).toBe(null);

  await click(labelled(root, 'Add'));
  expect(root.querySelector('.overlay')).not.toBe(null);
  await click(labelled(root, 'Add'));
  expect(root.querySelector('.overlay')).toBe(null);
  await click(labelled(root, 'Select'));
  root.querySelector('.list').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  await settle();
  expect(root.querySelector('.overlay')).toBe(null);
});

test('transport, close and minimize send their commands', async () => {
  const root = await open([row(1)]);
  for (const label of ['Previous', 'Play', 'Pause', 'Stop', 'Next', 'Close playlist', 'Minimize playlist']) {
    await click(labelled(root, label));
  }
  expect(calls.slice(2).map((c) => [c.name, c.args])).toEqual([
    ['skip', { by: -1 }],
    ['play', {}],
    ['pause', {}],
    ['stop', {}],
    ['skip', { by: 1 }],
    ['plugin:window|close', {}],
    ['plugin:window|minimize', {}],
  ]);
});

test('the row context menu is native, at the pointer, and runs the chosen item', async () => {
  const root = await open([row(1), row(2)], { menu: (args) => args.items.find((it) => it.label === 'Play').id });
  const rows = root.querySelectorAll('.row');
  rows[1].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 30, clientY: 60 }));
  await settle();
  const popup = calls.find((c) => c.name === 'plugin:menu|popup').args;
  expect([popup.x, popup.y]).toEqual([30, 60]);
  expect(popup.items.map((it) => it.label ?? it.kind)).toEqual(['Play', 'Show in Folder', 'separator', 'Remove from Playlist']);
  expect(calls.at(-1)).toEqual({ name: 'queue_play', args: { id: 2 } });
});

test('a list that overflows shows the scroll handle at the top, pressed while held', async () => {
  const root = await open(Array.from({ length: 60 }, (_, i) => row(i + 1)));
  const handle = root.querySelector('.handle');
  expect([handle.style.left, handle.style.top]).toEqual(['260px', '20px']);
  expect(handle.style.backgroundPosition).toBe(cell(PLAYLIST_SPRITES.handle));
  handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientY: 50 }));
  await settle();
  expect(root.querySelector('.handle').style.backgroundPosition).toBe(cell(PLAYLIST_SPRITES.handleDown));
});
