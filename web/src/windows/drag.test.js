import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { mockBridge } from '../lib/bridge.js';
import { dragWindow } from './drag.js';

// Pointer and mouse events with exactly the fields the action reads.
function fire(target, type, fields = {}) {
  const e = new Event(type, { bubbles: true });
  for (const [k, v] of Object.entries({ button: 0, pointerId: 1, ...fields })) Object.defineProperty(e, k, { value: v });
  target.dispatchEvent(e);
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let calls;
let held; // resolvers of drag_move calls still pending
let node;
let action;

function attach(options, box = { top: 0, height: 100 }) {
  node = document.createElement('div');
  node.innerHTML = '<span class="title">T</span><button>x</button><input><div data-control><i>slider</i></div>';
  node.getBoundingClientRect = () => box;
  document.body.append(node);
  action = dragWindow(node, options);
}

beforeEach(() => {
  calls = [];
  held = [];
  location.hash = '#eq';
  mockBridge((name, args) => {
    calls.push([name, args]);
    if (name === 'drag_move') return new Promise((resolve) => held.push(resolve));
    return null;
  });
});

afterEach(() => {
  action?.destroy();
  node?.remove();
  mockBridge(null);
  location.hash = '';
});

describe('dragging', () => {
  test('a press, moves and a release report offsets from the press, one move in flight', async () => {
    attach();
    fire(node.querySelector('.title'), 'pointerdown', { screenX: 500, screenY: 300 });
    for (let i = 1; i <= 10; i++) fire(node, 'pointermove', { screenX: 500 + i, screenY: 300 - 2 * i });
    await settle();
    expect(calls).toEqual([
      ['drag_start', {}],
      ['drag_move', { dx: 1, dy: -2 }],
    ]);
    held.shift()(null);
    await settle();
    expect(calls.slice(2)).toEqual([['drag_move', { dx: 10, dy: -20 }]]); // the newest, once
    held.shift()(null);
    await settle();
    expect(calls).toHaveLength(3);

    fire(node, 'pointerup');
    fire(node, 'pointermove', { screenX: 0, screenY: 0 }); // after the release: nothing
    fire(node, 'pointerup');
    await settle();
    expect(calls.slice(3)).toEqual([['drag_end', {}]]);
  });

  test('a release while a move is in flight ends the drag after the newest move', async () => {
    attach();
    fire(node, 'pointerdown', { screenX: 0, screenY: 0 });
    fire(node, 'pointermove', { screenX: 1, screenY: 1 });
    fire(node, 'pointermove', { screenX: 9, screenY: 9 });
    fire(node, 'pointerup');
    await settle();
    expect(calls.map(([n]) => n)).toEqual(['drag_start', 'drag_move']);
    held.shift()(null);
    await settle();
    expect(calls.slice(2)).toEqual([['drag_move', { dx: 9, dy: 9 }]]);
    held.shift()(null);
    await settle();
    expect(calls.slice(3)).toEqual([['drag_end', {}]]);

    // A new press before the old drag's moves are out replaces it: no end after its start.
    calls.length = 0;
    fire(node, 'pointerdown', { screenX: 0, screenY: 0 });
    fire(node, 'pointermove', { screenX: 2, screenY: 2 });
    fire(node, 'pointermove', { screenX: 3, screenY: 3 });
    fire(node, 'pointerup');
    fire(node, 'pointerdown', { screenX: 100, screenY: 100 });
    fire(node, 'pointermove', { screenX: 104, screenY: 105 });
    held.shift()(null);
    await settle();
    held.shift()(null);
    await settle();
    expect(calls).toEqual([
      ['drag_start', {}],
      ['drag_move', { dx: 2, dy: 2 }],
      ['drag_start', {}],
      ['drag_move', { dx: 4, dy: 5 }],
    ]);
  });

  test('a failed move does not stop the next ones', async () => {
    mockBridge((name, args) => {
      calls.push([name, args]);
      if (name === 'drag_move') throw 'window gone';
      return null;
    });
    attach();
    fire(node, 'pointerdown', { screenX: 0, screenY: 0 });
    fire(node, 'pointermove', { screenX: 1, screenY: 1 });
    await settle();
    fire(node, 'pointermove', { screenX: 2, screenY: 2 });
    fire(node, 'pointercancel');
    await settle();
    expect(calls.map(([n]) => n)).toEqual(['drag_start', 'drag_move', 'drag_move', 'drag_end']);
  });

  test.each([
    ['the right button', '.title', 2],
    ['a button', 'button', 0],
    ['an input', 'input', 0],
    ['inside a data-control element', 'i', 0],
  ])('no drag from %s', async (_, selector, button) => {
    attach();
    fire(node.querySelector(selector), 'pointerdown', { button, screenX: 0, screenY: 0 });
    fire(node, 'pointermove', { screenX: 5, screenY: 5 });
    fire(node, 'pointerup');
    await settle();
    expect(calls).toEqual([]);
  });

  test('destroy removes the listeners', async () => {
    attach();
    action.destroy();
    fire(node, 'pointerdown', { screenX: 0, screenY: 0 });
    fire(node, 'dblclick', { pageY: 1 });
    await settle();
    expect(calls).toEqual([]);
    action = null;
  });
});

describe('folding by double-click', () => {
  test.each([
    ['10 px below a 14 px bar folds to it', { bar: 14 }, { top: 0, height: 232 }, 10, { bar: 14 }],
    ['30 px below a 14 px bar does not', { bar: 14 }, { top: 0, height: 232 }, 30, null],
    ['exactly at the bar folds', { bar: 14 }, { top: 0, height: 232 }, 14, { bar: 14 }],
    ['without a bar, the element is the bar', undefined, { top: 40.2, height: 30 }, 60, { bar: 71 }],
    ['an element lower in the page', { bar: 20 }, { top: 100, height: 300 }, 110, { bar: 120 }],
    ['below its bar', { bar: 20 }, { top: 100, height: 300 }, 121, null],
  ])('%s', async (_, options, box, pageY, shade) => {
    attach(options, box);
    fire(node.querySelector('.title'), 'dblclick', { pageY });
    await settle();
    expect(calls).toEqual(shade ? [['window_shade', shade]] : []);
  });

  test('never in the player, nor on a control', async () => {
    attach({ bar: 14 });
    fire(node.querySelector('button'), 'dblclick', { pageY: 5 });
    fire(node.querySelector('i'), 'dblclick', { pageY: 5 });
    location.hash = '';
    fire(node, 'dblclick', { pageY: 5 });
    await settle();
    expect(calls).toEqual([]);
  });
});
