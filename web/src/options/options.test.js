import { describe, it, expect, vi, beforeEach } from 'vitest';

vi.mock('../views.js', () => ({
  HELPERS: {
    themes: async () => ({
      THEMES: [
        { id: 'midnight', name: 'Midnight' },
        { id: 'amber', name: 'Amber' },
      ],
      currentTheme: () => ({ id: 'amber', name: 'Amber' }),
      setTheme: vi.fn(),
    }),
  },
}));

const { mockBridge } = await import('../lib/bridge.js');
const { optionsMenu, toggleOnTop } = await import('./options.js');

function bridge(overrides = {}) {
  const calls = [];
  const answers = {
    'plugin:window|is_always_on_top': () => true,
    update_check: () => ({ auto: false, update: null }),
    skin_state: () => ({ look: 'original', current: null, installed: ['Blue'], version: 3, colors: {} }),
    layouts: () => ({ names: ['Work'], default: null }),
    timers_state: () => ({ sleep_left: 61, alarm: {} }),
    'plugin:menu|popup': () => null,
    ...overrides,
  };
  mockBridge(async (name, args) => {
    calls.push([name, args]);
    const a = answers[name];
    if (!a) return null;
    return a(args);
  });
  return calls;
}

const popped = (calls) => calls.find(([n]) => n === 'plugin:menu|popup')?.[1];
const labels = (items) => items.map((i) => (i.kind === 'separator' ? '-' : i.label));
const cb = () => ({ save: vi.fn(), told: vi.fn(), failed: vi.fn() });

describe('optionsMenu', () => {
  beforeEach(() => localStorage.clear());

  it('reads the state in order and pops the menu at the last pointer press', async () => {
    const calls = bridge();
    window.dispatchEvent(new MouseEvent('pointerdown', { clientX: 40, clientY: 12 }));
    await optionsMenu(cb());
    await vi.waitFor(() => expect(popped(calls)).toBeTruthy());
    expect(calls.map(([n]) => n).slice(0, 5)).toEqual([
      'plugin:window|is_always_on_top',
      'update_check',
      'skin_state',
      'layouts',
      'timers_state',
    ]);
    expect(calls[1][1]).toEqual({ force: false });
    const { items, x, y } = popped(calls);
    expect([x, y]).toEqual([40, 12]);
    const skins = items.find((i) => i.label === 'Skins').items;
    expect(labels(skins).slice(0, 3)).toEqual(['Midnight', 'Amber', 'Museum']);
    expect(skins.find((i) => i.label === 'Amber').checked).toBe(true);
    expect(items.find((i) => i.label === 'Always on Top').checked).toBe(true);
    expect(items.find((i) => i.label === 'Check for Updates Automatically').checked).toBe(false);
    expect(items.find((i) => i.label?.startsWith('Sleep Timer')).label).toBe('Sleep Timer (2 min)');
  });

  it('counts failures as the rules say: on-top off, auto on, no timer', async () => {
    const fail = () => {
      throw 'nope';
    };
    const calls = bridge({ 'plugin:window|is_always_on_top': fail, update_check: fail, timers_state: fail });
    await optionsMenu(cb());
    await vi.waitFor(() => expect(popped(calls)).toBeTruthy());
    const { items } = popped(calls);
    expect(items.find((i) => i.label === 'Always on Top').checked).toBe(false);
    expect(items.find((i) => i.label === 'Check for Updates Automatically').checked).toBe(true);
    expect(items.find((i) => i.label?.startsWith('Sleep Timer')).label).toBe('Sleep Timer');
  });

  it.each(['skin_state', 'layouts'])('rejects with the text of a failing %s and pops nothing', async (name) => {
    const calls = bridge({
      [name]: () => {
        throw `${name} broke`;
      },
    });
    await expect(optionsMenu(cb())).rejects.toBe(`${name} broke`);
    expect(popped(calls)).toBeUndefined();
  });

  it('runs the chosen action after the menu closed; a failure reaches failed', async () => {
    let chosen = null;
    const calls = bridge({
      'plugin:menu|popup': ({ items }) => {
        chosen = items.find((i) => i.label === 'Window Layouts').items.find((i) => i.label === 'Work').id;
        return chosen;
      },
      layout_apply: () => {
        throw "There's no layout called Work.";
      },
    });
    const callbacks = cb();
    await optionsMenu(callbacks);
    await vi.waitFor(() => expect(callbacks.failed).toHaveBeenCalledWith("There's no layout called Work."));
    expect(calls.find(([n]) => n === 'layout_apply')[1]).toEqual({ name: 'Work' });
  });

  it('Save Current Layout proposes a free name to save', async () => {
    bridge({
      'plugin:menu|popup': ({ items }) =>
        items.find((i) => i.label === 'Window Layouts').items.find((i) => i.label === 'Save Current Layout\u2026').id,
    });
    const callbacks = cb();
    await optionsMenu(callbacks);
    await vi.waitFor(() => expect(callbacks.save).toHaveBeenCalledWith('Layout 1'));
  });
});

describe('toggleOnTop', () => {
  it.each([
    [true, false],
    [false, true],
  ])('from %s sets %s', async (from, to) => {
    const calls = bridge({ 'plugin:window|is_always_on_top': () => from });
    expect(await toggleOnTop()).toBe(to);
    expect(calls.at(-1)).toEqual(['plugin:window|set_always_on_top', { value: to }]);
  });
});
