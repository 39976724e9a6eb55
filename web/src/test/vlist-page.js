// Test page for the real-browser check of the virtual list: 10,000 rows in a parent of
// fixed height. `window.listState()` reports what is drawn.
import { mount } from 'svelte';
import ListHarness from './ListHarness.svelte';

const ROW = 24;
const items = Array.from({ length: 10000 }, (_, i) => ({ id: i, name: `Song number ${i}` }));

mount(ListHarness, {
  target: document.getElementById('app'),
  props: { items, height: ROW, boxHeight: 200, onready: () => (window.listReady = true) },
});

window.listState = () => {
  const box = document.querySelector('[role="listbox"]');
  const rows = [...box.querySelectorAll('.row')];
  const indexes = rows.map((row) => Number(row.dataset.index));
  const boxRect = box.getBoundingClientRect();
  const firstRect = rows[0]?.getBoundingClientRect();
  const lastRect = rows.at(-1)?.getBoundingClientRect();
  return {
    count: rows.length,
    bound: Math.ceil(box.clientHeight / ROW) + 1 + 16,
    first: indexes[0],
    last: indexes.at(-1),
    contiguous: indexes.every((index, k) => index === indexes[0] + k),
    covers: rows.length > 0 && firstRect.top <= boxRect.top && lastRect.bottom >= boxRect.top + box.clientHeight,
    scrollTop: box.scrollTop,
    scrollHeight: box.scrollHeight,
    clientHeight: box.clientHeight,
  };
};

window.scrollList = (fraction) => {
  const box = document.querySelector('[role="listbox"]');
  box.scrollTop = fraction * (box.scrollHeight - box.clientHeight);
  return box.scrollTop;
};
