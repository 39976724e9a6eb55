import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { mockBridge } from '../lib/bridge.js';
import WindowBar from './WindowBar.svelte';

let calls;
let fullscreen;
let component;
let target;

function setHeight(h) {
  Object.defineProperty(window, 'innerHeight', { value: h, configurable: true });
  window.dispatchEvent(new Event('resize'));
}

function open(props, height = 480) {
  setHeight(height);
  target = document.createElement('div');
  document.body.append(target);
  component = mount(WindowBar, { target, props: { title: 'Vantu Radio Visualizer', ...props } });
  flushSync();
  const header = target.querySelector('header');
  const buttons = [...header.querySelectorAll('button')];
  return { header, buttons };
}

const settle = async () => {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
};

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  fullscreen = false;
  location.hash = '#visualizer';
  mockBridge((name, args) => {
    calls.push([name, args]);
    if (name === 'plugin:window|is_fullscreen') return fullscreen;
    if (name === 'plugin:window|set_fullscreen') fullscreen = args.value;
    return null;
  });
});

afterEach(() => {
  unmount(component);
  target.remove();
  mockBridge(null);
  vi.useRealTimers();
  location.hash = '';
});

describe('markup', () => {
  test('a labelled toolbar with the title between two grips and three labelled buttons', () => {
    const { header, buttons } = open({ title: '<b>Library</b>' });
    expect(header.getAttribute('role')).toBe('toolbar');
    expect(header.getAttribute('tabindex')).toBe('-1');
    expect(header.getAttribute('aria-label')).toBe('<b>Library</b>');
    const kinds = [...header.children].map((e) => `${e.tagName} ${e.classList.contains('grip') ? 'grip' : ''}`);
    expect(kinds).toEqual(['DIV grip', 'SPAN ', 'DIV grip', 'BUTTON ', 'BUTTON ', 'BUTTON ']);
    expect(header.querySelector('.title').textContent).toBe('<b>Library</b>');
    expect(header.querySelector('b')).toBeNull();
    expect(buttons.map((b) => [b.textContent, b.getAttribute('aria-label')])).toEqual([
      ['_', 'Minimize'],
      ['□', 'Maximize'],
      ['×', 'Close'],
    ]);
  });
});

describe('overlay and fading', () => {
  test('in the visualizer the bar overlays and fades 2.5 s after the last mouse movement', async () => {
    const { header } = open({ overlay: true });
    expect(header.classList.contains('overlay')).toBe(true);
    expect(header.classList.contains('asleep')).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    window.dispatchEvent(new Event('mousemove'));
    await vi.advanceTimersByTimeAsync(2499);
    flushSync();
    expect(header.classList.contains('asleep')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(header.classList.contains('asleep')).toBe(true);
    window.dispatchEvent(new Event('mousemove'));
    flushSync();
    expect(header.classList.contains('asleep')).toBe(false);
  });

  test('in the library it never fades', async () => {
    const { header } = open({ title: 'Vantu Radio Library' });
    await vi.advanceTimersByTimeAsync(10000);
    flushSync();
    expect(header.className).not.toMatch(/overlay|asleep/);
  });

  test('folded to its bar, the visualizer shows the ordinary bar', async () => {
    const { header, buttons } = open({ overlay: true }, 30);
    await vi.advanceTimersByTimeAsync(3000);
    flushSync();
    expect(header.className).not.toMatch(/overlay|asleep/);
    expect(buttons[1].getAttribute('aria-label')).toBe('Maximize');
    setHeight(41);
    flushSync();
    expect(header.classList.contains('overlay')).toBe(true);
    expect(buttons[1].getAttribute('aria-label')).toBe('Full screen');
  });
});

describe('actions', () => {
  test('the buttons minimise, maximise and close this window', async () => {
    const { buttons } = open({ title: 'Vantu Radio Library' });
    for (const b of buttons) b.click();
    await settle();
    expect(calls.map(([name]) => name)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
    ]);
  });

  test('in overlay mode the middle button switches full screen on and off', async () => {
    const { buttons } = open({ overlay: true });
    buttons[1].click();
    await settle();
    expect(fullscreen).toBe(true);
    buttons[1].click();
    await settle();
    expect(fullscreen).toBe(false);
    expect(calls.some(([name]) => name === 'plugin:window|toggle_maximize')).toBe(false);
  });

  test('Escape leaves full screen in overlay mode only', async () => {
    const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    open({ overlay: true });
    escape();
    await settle();
    expect(calls.filter(([name]) => name === 'plugin:window|set_fullscreen')).toEqual([]);
    fullscreen = true;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' }));
    await settle();
    expect(fullscreen).toBe(true);
    escape();
    await settle();
    expect(fullscreen).toBe(false);

    unmount(component);
    target.remove();
    calls = [];
    fullscreen = true;
    open({ title: 'Vantu Radio Library' });
    escape();
    await settle();
    expect(calls).toEqual([]);
  });

  test('a double-click folds the window from the bar but not from its buttons', async () => {
    const { header, buttons } = open({ title: 'Vantu Radio Library' });
    header.getBoundingClientRect = () => ({ top: 0, height: 30 });
    const dbl = (el) => {
      const e = new MouseEvent('dblclick', { bubbles: true });
      Object.defineProperty(e, 'pageY', { value: 10 });
      el.dispatchEvent(e);
    };
    for (const b of buttons) dbl(b);
    await settle();
    expect(calls).toEqual([]);
    dbl(header.querySelector('.title'));
    await settle();
    expect(calls).toEqual([['window_shade', { bar: 30 }]]);
  });
});
