import { describe, test, expect, vi, beforeEach } from 'vitest';
import { start } from './router.js';
import { WITH_CHROME } from './views.js';
import Probe from './test/Probe.svelte';

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15';
const IPAD = 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148';
const NAMES = ['Tv', 'Tablet', 'Phone', 'Visualizer', 'Equalizer', 'EqualizerOriginal', 'Playlist',
  'PlaylistOriginal', 'Library', 'Radio', 'Player', 'PlayerOriginal'];

// A registry whose every view and bar is the probe, recording what the page loads and calls.
function fakeRegistry({ present = true } = {}) {
  const log = [];
  const loader = (name) => (present ? async () => (log.push(name), { default: Probe }) : null);
  return {
    log,
    VIEWS: Object.fromEntries(NAMES.map((n) => [n, loader(n)])),
    BARS: { SkinFrame: loader('SkinFrame'), WindowBar: loader('WindowBar') },
    HELPERS: {
      themes: async () => ({ followTheme: () => log.push('followTheme') }),
      updates: async () => ({ checkLater: () => log.push('checkLater') }),
    },
    WITH_CHROME,
    loadChrome: async () => log.push('chrome'),
  };
}

function fakeShell({ look = 'classic', skinFails = false, selftestFails = false } = {}) {
  const handlers = {};
  const calls = [];
  return {
    calls,
    handlers,
    invoke: vi.fn(async (name) => {
      calls.push(name);
      if (name === 'skin_state') {
        if (skinFails) throw 'state not managed';
        return { look, current: null, installed: [], version: 1 };
      }
      if (name === 'selftest') {
        if (selftestFails) throw 'no engine';
        return null;
      }
      throw `Command ${name} not found`;
    }),
    listen: vi.fn((event, handler) => {
      handlers[event] = handler;
    }),
  };
}

async function run({ hash = '', search = '', ua = LINUX, touch = 0, shell = null, registry = fakeRegistry() } = {}) {
  const reload = vi.fn();
  const result = await start({
    doc: document,
    location: { hash, search },
    userAgent: ua,
    touchPoints: touch,
    shell,
    registry,
    reload,
  });
  const bar = document.getElementById('bar');
  const app = document.getElementById('app');
  const props = (el) => (el?.querySelector('.probe') ? JSON.parse(el.querySelector('.probe').textContent) : null);
  return {
    result,
    reload,
    log: registry.log,
    classes: [...document.body.classList].sort(),
    bar: bar && { beforeApp: bar.nextElementSibling === app, props: props(bar) },
    appProps: props(app),
    appEmpty: app.childElementCount === 0,
  };
}

beforeEach(() => {
  document.body.className = '';
  document.body.innerHTML = '<div id="app"></div>';
});

describe('desktop windows', () => {
  test('outside the shell: classic look, classic title bar, no command', async () => {
    const r = await run({ hash: '#library' });
    expect(r.result.look).toBe('classic');
    expect(r.classes).toEqual(['museum', 'with-frame']);
    expect(r.bar).toEqual({ beforeApp: true, props: { title: 'Vantu Radio Library' } });
    expect(r.log).toEqual(expect.arrayContaining(['SkinFrame', 'Library', 'chrome']));
    expect(r.log).not.toContain('followTheme');
  });

  test('own look: window bar, overlay only over the visualizer, theme followed', async () => {
    const shell = fakeShell({ look: 'original' });
    const r = await run({ hash: '#playlist', shell });
    expect(shell.calls).toEqual(['skin_state']);
    expect(r.classes).toEqual(['original', 'with-bar']);
    expect(r.bar.props).toEqual({ title: 'Vantu Radio Playlist', overlay: false });
    expect(r.log).toEqual(expect.arrayContaining(['followTheme', 'WindowBar', 'PlaylistOriginal', 'chrome']));

    document.body.className = '';
    document.body.innerHTML = '<div id="app"></div>';
    const v = await run({ hash: '#visualizer', shell: fakeShell({ look: 'original' }) });
    expect(v.bar.props).toEqual({ title: 'Vantu Radio Visualizer', overlay: true });
    expect(v.log).not.toContain('chrome');
  });

  test.each([
    // hash, look, view, classes, whether a bar is made
    ['#eq', 'classic', 'Equalizer', ['museum'], false],
    ['#eq', 'original', 'EqualizerOriginal', ['original'], false],
    ['#playlist', 'classic', 'Playlist', ['museum'], false],
    ['#radio', 'classic', 'Radio', ['museum', 'with-frame'], true],
    ['', 'original', 'PlayerOriginal', ['original'], false],
    ['#nonsense', 'classic', 'Player', ['museum'], false],
  ])('%j in the %s look mounts %s', async (hash, look, view, classes, hasBar) => {
    const r = await run({ hash, shell: fakeShell({ look }) });
    expect(r.log).toContain(view);
    expect(r.classes).toEqual(classes);
    expect(r.bar !== null).toBe(hasBar);
    expect(r.appProps).toEqual({});
  });

  test('a failing skin state gives the classic look', async () => {
    const r = await run({ hash: '#library', shell: fakeShell({ skinFails: true }) });
    expect(r.result.look).toBe('classic');
    expect(r.classes).toEqual(['museum', 'with-frame']);
  });

  test('a change of look reloads, a change of skin within the look does not', async () => {
    const shell = fakeShell({ look: 'classic' });
    const r = await run({ hash: '#eq', shell });
    shell.handlers.skin({ look: 'classic', current: 'Other', version: 2 });
    expect(r.reload).not.toHaveBeenCalled();
    shell.handlers.skin({ look: 'original', current: null, version: 3 });
    expect(r.reload).toHaveBeenCalledTimes(1);
  });

  test('views not built yet mount nothing', async () => {
    const r = await run({ hash: '#library', registry: fakeRegistry({ present: false }) });
    expect(r.appEmpty).toBe(true);
    expect(r.bar).toEqual({ beforeApp: true, props: null });
    expect(r.classes).toEqual(['museum', 'with-frame']);
  });
});

describe('self-test and update check', () => {
  test.each([
    ['', false],
    ['#main', false],
    ['#main', true],
  ])('main window %j (self-test fails: %s) checks for updates after the self-test', async (hash, selftestFails) => {
    const shell = fakeShell({ selftestFails });
    const r = await run({ hash, shell });
    await vi.waitFor(() => expect(r.log).toContain('checkLater'));
    expect(shell.calls).toEqual(['skin_state', 'selftest']);
  });

  test.each(['#eq', '#library', '#nonsense'])('%j starts no update check', async (hash) => {
    const shell = fakeShell();
    const r = await run({ hash, shell });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.calls).toEqual(['skin_state']);
    expect(r.log).not.toContain('checkLater');
  });

  test('outside the shell the main window runs neither', async () => {
    const r = await run({ hash: '' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(r.log).toEqual(['Player']);
  });
});

describe('phone, tablet and TV screens', () => {
  test.each([
    ['', '?tv', LINUX, 0, 'Tv'],
    ['#tv', '', IPAD, 5, 'Tv'],
    ['#library', '', IPAD, 5, 'Tablet'],
    ['', '', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 5, 'Tablet'],
    ['', '', 'Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36', 0, 'Phone'],
  ])('%j %j -> %s, own look, no command', async (hash, search, ua, touch, view) => {
    const shell = fakeShell({ look: 'classic' });
    const r = await run({ hash, search, ua, touch, shell });
    expect(r.log).toEqual([view]);
    expect(r.classes).toEqual(['original']);
    expect(r.bar).toBeNull();
    expect(shell.invoke).not.toHaveBeenCalled();
    expect(shell.listen).not.toHaveBeenCalled();
  });
});
