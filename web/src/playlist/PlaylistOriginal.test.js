import { test, expect, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { mockBridge } from '../lib/bridge.js';
import PlaylistOriginal from './PlaylistOriginal.svelte';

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

async function open(rows, snapshot = {}) {
  calls = [];
  unmock = mockBridge((name, args) => {
    calls.push({ name, args });
    if (name === 'snapshot') return { queueVersion: 1, index: null, id: 2, status: 'playing', seconds: 0, shuffle: false, repeat: 'one', ...snapshot };
    if (name === 'queue') return rows;
    if (name === 'lists') return { saved: [], found: [] };
    return null;
  });
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(PlaylistOriginal, { target });
  await settle();
  return target;
}

const buttons = (root) => [...root.querySelectorAll('button')];
const byText = (root, text) => buttons(root).find((b) => b.textContent.trim() === text);
const click = async (el, init = {}) => {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init }));
  await settle();
};

test('rows show as text with their state; the footer shows the facts and the repeat mode', async () => {
  const root = await open([row(1, { artist: '<img src=x onerror=alert(1)>' }), row(2, { radio: true }), row(3, { missing: true, location: '/gone.mp3' })]);
  const rows = [...root.querySelectorAll('.row')];
  expect(rows.map((r) => r.querySelector('.label').textContent)).toEqual(['1. <img src=x onerror=alert(1)> - Song 1', '2. Song 2', '3. Song 3']);
  expect(root.querySelector('img')).toBe(null);
  expect(rows.map((r) => r.querySelector('.time').textContent)).toEqual(['1:00', '∞ LIVE', '1:00']);
  expect(rows[1].classList.contains('current')).toBe(true);
  expect(rows[2].classList.contains('missing')).toBe(true);
  expect(rows[2].title).toBe("Can't find /gone.mp3");
  expect(root.querySelector('.facts').textContent).toMatch(/^3 · 3 min$/);
  const rep = byText(root, 'REP 1');
  expect(rep.title).toBe('Repeat: this song');
  expect(rep.classList.contains('on')).toBe(true);
  await click(rep);
  expect(calls.at(-1)).toEqual({ name: 'set_repeat', args: { repeat: 'off' } });
});

test('an empty queue shows the drop text and disables what needs rows', async () => {
  const root = await open([]);
  expect(root.querySelector('.empty').textContent).toBe('Drop songs, folders or playlists here');
  await click(byText(root, 'Sort'));
  expect(buttons(root.querySelector('.drop')).every((b) => b.disabled)).toBe(true);
  await click(byText(root, 'List'));
  expect(calls.some((c) => c.name === 'lists')).toBe(true);
  const states = Object.fromEntries(buttons(root.querySelector('.drop')).map((b) => [b.textContent, b.disabled]));
  expect(states).toEqual({ 'Save playlist…': true, 'Open playlist file…': false, 'Export…': true, 'Export with relative paths…': true });
});

test('the row context menu selects its row, and a footer menu closes it', async () => {
  const root = await open([row(1), row(2), row(3)]);
  const rows = [...root.querySelectorAll('.row')];
  rows[0].dispatchEvent(new MouseEvent('click', { bubbles: true }));
  rows[2].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: window.innerWidth - 10, clientY: 5 }));
  await settle();
  const menu = root.querySelector('.context');
  expect(menu.style.left).toBe(`${window.innerWidth - 205}px`);
  expect(rows[2].classList.contains('selected')).toBe(true);
  expect(rows[0].classList.contains('selected')).toBe(false);
  const play = byText(menu, 'Play');
  expect(play.disabled).toBe(false);
  await click(play);
  expect(calls.at(-1)).toEqual({ name: 'queue_play', args: { id: 3 } });
  expect(root.querySelector('.context')).toBe(null);
  rows[1].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
  await settle();
  expect(root.querySelector('.context')).not.toBe(null);
  await click(byText(root, 'Remove'));
  expect(root.querySelector('.context')).toBe(null);
  expect(root.querySelector('.drop')).not.toBe(null);
});
