import { describe, test, expect, vi, beforeEach, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { rowWindow, scrollState, gapIndex, revealTop, rowsPerPage } from './vlist.js';
import ListHarness from '../test/ListHarness.svelte';
import * as listModule from './VList.svelte';
import * as platform from './platform.js';

describe('list arithmetic', () => {
  test.each([
    // top, view, h, n, first, end
    [0, 600, 24, 10000, 0, 33],
    [0, 200, 24, 10000, 0, 17],
    [2400, 200, 24, 10000, 92, 117],
    [240000 - 200, 200, 24, 10000, 9983, 10000],
    [0, 600, 24, 5, 0, 5],
    [0, 600, 24, 0, 0, 0],
    [100, 50, 20, 3, 0, 3],
  ])('top %i view %i h %i n %i draws %i..%i', (top, view, h, n, first, end) => {
    expect(rowWindow(top, view, h, n)).toEqual({ first, end });
  });

  test('the drawn rows stay within the visible rows plus sixteen', () => {
    for (const view of [1, 23, 24, 200, 487, 1000]) {
      for (const top of [0, 7, 1000, 5000, 5000 * 24]) {
        const { first, end } = rowWindow(top, view, 24, 10000);
        expect(end - first).toBeLessThanOrEqual(Math.ceil(view / 24) + 1 + 16);
      }
    }
  });

  test.each([
    // top, view, total, fraction, share
    [0, 600, 240, 0, 1],
    [0, 600, 600, 0, 1],
    [0, 200, 1000, 0, 0.2],
    [400, 200, 1000, 0.5, 0.2],
    [800, 200, 1000, 1, 0.2],
    [0, 200, 0, 0, 1],
  ])('top %i view %i total %i -> (%d, %d)', (top, view, total, fraction, share) => {
    expect(scrollState(top, view, total)).toEqual([fraction, share]);
  });

  test.each([
    // offset from the box top, scroll, h, header height, n, gap
    [0, 0, 24, 0, 10, 0],
    [11, 0, 24, 0, 10, 0],
    [12, 0, 24, 0, 10, 1], // halves round up
    [35, 0, 24, 0, 10, 1],
    [36, 0, 24, 0, 10, 2],
    [39, 0, 24, 28, 10, 0],
    [40, 0, 24, 28, 10, 1],
    [52, 0, 24, 28, 10, 1],
    [10, 240, 24, 0, 100, 10],
    [9999, 0, 24, 0, 10, 10],
    [-50, 0, 24, 0, 10, 0],
    [100, 0, 24, 0, 0, 0],
  ])('gap under offset %i scrolled %i (h %i, header %i, n %i) is %i', (offset, scroll, h, hh, n, gap) => {
    expect(gapIndex(offset, scroll, h, hh, n)).toBe(gap);
  });

  test.each([
    // index, h, header height, scroll, client height, new scroll (null: stays)
    [0, 24, 0, 0, 200, null],
    [7, 24, 0, 0, 200, null], // 168 + 24 fits in 200
    [8, 24, 0, 0, 200, 16],
    [9, 24, 0, 0, 200, 40],
    [3, 24, 0, 100, 200, 72],
    [6, 24, 28, 0, 200, null],
    [7, 24, 28, 0, 200, 20], // would fit without the 28-pixel header
    [4, 24, 28, 120, 200, 96], // above: lands just below the sticky header
  ])('reveal %i (h %i, header %i) from %i in %i -> %s', (i, h, hh, top, client, expected) => {
    expect(revealTop(i, h, hh, top, client)).toBe(expected);
  });

  test.each([
    [600, 24, 23],
    [200, 24, 6],
    [48, 24, 1],
    [10, 24, 1],
  ])('page of %i px at %i px a row is %i rows', (view, h, rows) => {
    expect(rowsPerPage(view, h)).toBe(rows);
  });
});

// happy-dom lays nothing out: the box's geometry is set by hand and the resize observer
// fires when the test says so.
class FakeResizeObserver {
  static all = [];
  constructor(callback) {
    this.callback = callback;
    FakeResizeObserver.all.push(this);
  }
  observe(node) {
    this.node = node;
  }
  disconnect() {}
  fire() {
    this.callback([]);
  }
}

test('the platform helpers come with the list component', () => {
  for (const name of ['IS_MAC', 'primaryModifier', 'shortcutLabel', 'REVEAL_LABEL']) {
    expect(listModule[name]).toBe(platform[name]);
  }
});

describe('VList', () => {
  let component, target, list, scrolled;

  function render(props) {
    target = document.createElement('div');
    document.body.append(target);
    scrolled = [];
    component = mount(ListHarness, {
      target,
      props: { onscrolled: (f, s) => scrolled.push([f, s]), onready: (l) => (list = l), ...props },
    });
    flushSync();
    return target.querySelector('[role="listbox"]');
  }

  function layout(box, { client = 200, scroll = box.scrollTop, rectTop = 100 } = {}) {
    Object.defineProperty(box, 'clientHeight', { configurable: true, value: client });
    Object.defineProperty(box, 'scrollHeight', {
      configurable: true,
      value: box.querySelector('.space').offsetHeight || parseFloat(box.querySelector('.space').style.height),
    });
    box.getBoundingClientRect = () => ({ top: rectTop, bottom: rectTop + client, left: 0, right: 320, height: client });
    box.scrollTop = scroll;
    FakeResizeObserver.all.find((o) => o.node === box).fire();
    flushSync();
  }

  const drawn = (box) => [...box.querySelectorAll('.row')].map((r) => Number(r.dataset.index));
  const shift = (box) => box.querySelector('.rows').style.transform;

  beforeEach(() => {
    FakeResizeObserver.all = [];
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  });
  afterEach(() => {
    unmount(component);
    target.remove();
    vi.unstubAllGlobals();
  });

  const names = (n) => Array.from({ length: n }, (_, i) => ({ id: i, name: `Song ${i}` }));

  test('structure and the window before and after measuring and scrolling', () => {
    const box = render({ items: names(10000), bare: true });
    expect(box.getAttribute('tabindex')).toBe('0');
    expect(box.getAttribute('aria-multiselectable')).toBe('true');
    expect(box.getAttribute('aria-label')).toBe('Songs');
    expect([...box.classList]).toEqual(expect.arrayContaining(['box', 'bare']));
    expect(box.querySelector('.space').style.height).toBe('240000px');
    expect(box.querySelector('.space > .marker')).not.toBeNull();
    // 600 pixels assumed before the first measurement.
    expect(drawn(box)).toEqual([...Array(33).keys()]);
    expect(scrolled.at(-1)).toEqual([0, 600 / 240000]);

    layout(box, { client: 200 });
    expect(drawn(box)).toHaveLength(17);
    expect(scrolled.at(-1)).toEqual([0, 200 / 240000]);

    box.scrollTop = 2400;
    box.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(drawn(box)[0]).toBe(92);
    expect(drawn(box).at(-1)).toBe(116);
    expect(shift(box)).toBe('translateY(2208px)');
    expect(scrolled.at(-1)).toEqual([2400 / (240000 - 200), 200 / 240000]);
    expect(list.pageSize()).toBe(6);
  });

  test('header, reveal, gapAt, edgeScroll, toTop, scrollToFraction', () => {
    const box = render({ items: names(100), header: true });
    expect(box.firstElementChild.classList.contains('head')).toBe(true);
    expect([...box.classList]).not.toContain('bare');
    layout(box, { client: 200, rectTop: 100 });
    // total includes the 28-pixel header
    expect(scrolled.at(-1)).toEqual([0, 200 / 2428]);

    list.reveal(7);
    expect(box.scrollTop).toBe(20);
    list.reveal(7);
    expect(box.scrollTop).toBe(20);
    list.reveal(0);
    expect(box.scrollTop).toBe(0);

    // 100 (box top) + 28 (header) + 3 rows + a little: the gap after row 2 or 3
    expect(list.gapAt(100 + 28 + 72 + 11)).toBe(3);
    expect(list.gapAt(100 + 28 + 72 + 12)).toBe(4);
    expect(list.gapAt(0)).toBe(0);
    expect(list.gapAt(1e6)).toBe(100);

    box.scrollTop = 500;
    list.edgeScroll(100 + 10);
    expect(box.scrollTop).toBe(488);
    list.edgeScroll(100 + 200 - 10);
    expect(box.scrollTop).toBe(500);
    list.edgeScroll(100 + 100);
    expect(box.scrollTop).toBe(500);

    list.scrollToFraction(0.5);
    expect(box.scrollTop).toBe((2400 - 200) / 2);
    list.scrollToFraction(7);
    expect(box.scrollTop).toBe(2200);
    list.toTop();
    expect(box.scrollTop).toBe(0);

    list.focus();
    expect(document.activeElement).toBe(box);
  });

  test('an empty list draws no row and has one gap', () => {
    const box = render({ items: [] });
    layout(box);
    expect(drawn(box)).toEqual([]);
    expect(list.gapAt(150)).toBe(0);
    expect(scrolled.at(-1)).toEqual([0, 1]);
  });

  test('outside text is shown as text', () => {
    const box = render({ items: [{ id: 1, name: '<img src=x onerror=alert(1)><b>Bold</b>' }] });
    const row = box.querySelector('.row');
    expect(row.textContent).toBe('<img src=x onerror=alert(1)><b>Bold</b>');
    expect(row.querySelector('img, b')).toBeNull();
  });
});
