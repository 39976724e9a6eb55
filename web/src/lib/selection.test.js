import { describe, test, expect, vi } from 'vitest';
import { Selection } from './selection.svelte.js';
import { IS_MAC, primaryModifier, shortcutLabel, REVEAL_LABEL, isMac } from './platform.js';

const items = (n) => Array.from({ length: n }, (_, i) => ({ id: `s${i}` }));

function setup(n = 10, page = 4) {
  let list = items(n);
  const sel = new Selection(() => list);
  const view = { pageSize: () => page, reveal: vi.fn() };
  const key = (k, mods = {}) => {
    const event = { key: k, preventDefault: vi.fn(), ...mods };
    const handled = sel.key(event, view);
    expect(event.preventDefault).toHaveBeenCalledTimes(handled ? 1 : 0);
    return handled;
  };
  return { sel, view, key, set: (next) => (list = next), state: () => [sel.chosen(), sel.cursor] };
}

describe('platform helpers on Linux', () => {
  test('Control is the primary modifier', () => {
    expect(IS_MAC).toBe(false);
    expect(primaryModifier({ ctrlKey: true })).toBe(true);
    expect(primaryModifier({ metaKey: true })).toBe(false);
    expect(primaryModifier({})).toBe(false);
    expect(primaryModifier(undefined)).toBe(false);
    expect(shortcutLabel('A')).toBe('Ctrl+A');
    expect(REVEAL_LABEL).toBe('Show in Folder');
  });

  test.each([
    ['MacIntel', '', true],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', true],
    ['Linux x86_64', 'Mozilla/5.0 (Macintosh)', false],
    ['', 'Mozilla/5.0 (X11; Linux x86_64)', false],
  ])('isMac(%j, %j) = %s', (platform, ua, expected) => {
    expect(isMac(platform, ua)).toBe(expected);
  });
});

describe('clicks', () => {
  test('plain, shift and control clicks', () => {
    const { sel, state } = setup();
    sel.click(3, { shiftKey: true }); // no anchor yet: selects only the clicked item
    expect(state()).toEqual([['s3'], 3]);
    sel.click(6, { shiftKey: true });
    expect(state()).toEqual([['s3', 's4', 's5', 's6'], 6]);
    sel.click(1, { shiftKey: true }); // the anchor stays at 3
    expect(state()).toEqual([['s1', 's2', 's3'], 1]);
    sel.click(2, { ctrlKey: true }); // removes only that one; the cursor moves to it
    expect(state()).toEqual([['s1', 's3'], 2]);
    sel.click(8, { ctrlKey: true });
    expect(state()).toEqual([['s1', 's3', 's8'], 8]);
    sel.click(9, { shiftKey: true }); // the control-click moved the anchor to 8
    expect(state()).toEqual([['s8', 's9'], 9]);
    sel.click(4, { metaKey: true }); // not the primary modifier here: a plain click
    expect(state()).toEqual([['s4'], 4]);
  });

  test('a click past the end changes nothing', () => {
    const { sel, state } = setup(3);
    sel.click(1);
    const before = sel.ids;
    sel.click(3);
    sel.click(-1);
    expect(state()).toEqual([['s1'], 1]);
    expect(sel.ids).toBe(before);
  });

  test('the set is replaced on every change, never edited in place', () => {
    const { sel } = setup();
    const seen = [sel.ids];
    sel.click(1);
    seen.push(sel.ids);
    sel.click(2, { ctrlKey: true });
    seen.push(sel.ids);
    sel.all();
    seen.push(sel.ids);
    expect(new Set(seen).size).toBe(4);
    expect(seen[1]).toEqual(new Set(['s1']));
  });
});

describe('keys', () => {
  test.each([
    // key, cursor before (-1: none), cursor after
    ['ArrowDown', -1, 0],
    ['ArrowUp', -1, 0],
    ['PageDown', -1, 4],
    ['PageUp', -1, 0],
    ['Home', 7, 0],
    ['End', 2, 9],
    ['ArrowDown', 9, 9],
    ['ArrowUp', 0, 0],
    ['ArrowUp', 5, 4],
    ['PageDown', 8, 9],
    ['PageUp', 6, 2],
  ])('%s from %i reaches %i and reveals it', (k, from, to) => {
    const { sel, view, key, state } = setup();
    if (from >= 0) sel.click(from);
    expect(key(k)).toBe(true);
    expect(state()).toEqual([[`s${to}`], to]);
    expect(view.reveal).toHaveBeenLastCalledWith(to);
  });

  test('Shift+ArrowDown twice from a fresh list selects the first two', () => {
    const { key, state } = setup();
    key('ArrowDown', { shiftKey: true });
    expect(state()).toEqual([['s0'], 0]);
    key('ArrowDown', { shiftKey: true });
    expect(state()).toEqual([['s0', 's1'], 1]);
    key('End', { shiftKey: true });
    expect(state()[0]).toHaveLength(10);
  });

  test('the primary modifier is not passed on by step keys', () => {
    const { sel, key, state } = setup();
    sel.click(2);
    key('ArrowDown', { ctrlKey: true });
    expect(state()).toEqual([['s3'], 3]);
  });

  test('Ctrl+A selects all; other keys are left alone', () => {
    const { sel, key, state } = setup(3);
    expect(key('a')).toBe(false);
    expect(key('A', { ctrlKey: true })).toBe(false);
    expect(key('Enter')).toBe(false);
    expect(state()).toEqual([[], -1]);
    expect(key('a', { ctrlKey: true })).toBe(true);
    expect(state()).toEqual([['s0', 's1', 's2'], -1]);
    sel.clear();
    expect(state()).toEqual([[], -1]);
    key('ArrowDown', { shiftKey: true }); // clear dropped the anchor as well
    expect(state()).toEqual([['s0'], 0]);
  });

  test('an empty list handles no step key, but Ctrl+A', () => {
    const { view, key, state } = setup(0);
    for (const k of ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End']) expect(key(k)).toBe(false);
    expect(key('a', { ctrlKey: true })).toBe(true);
    expect(state()).toEqual([[], -1]);
    expect(view.reveal).not.toHaveBeenCalled();
  });
});

describe('prune', () => {
  test('drops vanished ids and pulls the cursor back', () => {
    const { sel, set, state } = setup(10);
    sel.click(2);
    sel.click(9, { shiftKey: true });
    set(items(5));
    sel.prune();
    expect(state()).toEqual([['s2', 's3', 's4'], 4]);
  });

  test('keeps the set when nothing vanished, and empties a cursor on an empty list', () => {
    const { sel, set, state } = setup(5);
    sel.click(1);
    const before = sel.ids;
    set(items(5).reverse());
    sel.prune();
    expect(sel.ids).toBe(before);
    expect(state()).toEqual([['s1'], 1]);
    set([]);
    sel.prune();
    expect(state()).toEqual([[], -1]);
  });

  test('chosen lists selected ids in list order', () => {
    const { sel, set } = setup(5);
    sel.click(4);
    sel.click(0, { ctrlKey: true });
    expect(sel.chosen()).toEqual(['s0', 's4']);
    set(items(5).reverse());
    expect(sel.chosen()).toEqual(['s4', 's0']);
    expect(sel.has('s4')).toBe(true);
    expect(sel.has('s1')).toBe(false);
  });
});
