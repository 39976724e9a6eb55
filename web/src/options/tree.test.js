import { describe, it, expect, vi } from 'vitest';
import { optionsTree, freeLayoutName, sleepMenu } from './tree.js';

const THEMES = [
  { id: 'midnight', name: 'Midnight' },
  { id: 'amber', name: 'Amber' },
];

function gathered(over = {}) {
  return {
    onTop: false,
    auto: true,
    skin: { look: 'original', current: null, installed: [], version: 1, colors: {} },
    layouts: { names: [], default: null },
    timers: { sleep_left: null, alarm: {} },
    themes: THEMES,
    themeId: 'midnight',
    miniMode: 'spectrum',
    ...over,
  };
}

function recordingOps() {
  const calls = [];
  const ops = {
    calls,
    invoke: vi.fn(async (name, args) => {
      calls.push([name, args]);
      return name === 'skin_add' ? 'Blue' : null;
    }),
    openFiles: vi.fn(async () => calls.push(['openFiles'])),
    setTheme: vi.fn((id) => calls.push(['setTheme', id])),
    chooseSkinFile: vi.fn(async () => '/tmp/blue.wsz'),
    confirm: vi.fn(async () => true),
    save: vi.fn((name) => calls.push(['save', name])),
    told: vi.fn((text) => calls.push(['told', text])),
    checkNow: vi.fn(async () => calls.push(['checkNow'])),
    setMiniVis: vi.fn((mode) => calls.push(['setMiniVis', mode])),
    toggleOnTop: vi.fn(async () => calls.push(['toggleOnTop'])),
    quit: vi.fn(async () => calls.push(['quit'])),
  };
  return ops;
}

// Labels of a menu level, with "-" for separators.
const labels = (items) => items.map((i) => (i.kind === 'separator' ? '-' : i.label));
const find = (items, ...path) => {
  let level = items;
  let found;
  for (const label of path) {
    found = level.find((i) => i.label === label);
    if (!found) throw new Error(`no item ${label}`);
    level = found.items;
  }
  return found;
};

describe('options menu tree', () => {
  it('has the top level in order', () => {
    expect(labels(optionsTree(gathered(), recordingOps()))).toEqual([
      'Open Files\u2026',
      '-',
      'Playlist',
      'Equalizer',
      'Library',
      'Radio',
      'Visualizer',
      '-',
      'Skins',
      'Window Layouts',
      'Player Visualizer',
      'Sleep Timer',
      'Always on Top',
      '-',
      'Check for Updates\u2026',
      'Check for Updates Automatically',
      '-',
      'Quit Vantu Radio',
    ]);
  });

  it('without layouts offers only a disabled line, a separator and saving', () => {
    const menu = find(optionsTree(gathered(), recordingOps()), 'Window Layouts');
    expect(labels(menu.items)).toEqual(['No saved layouts yet', '-', 'Save Current Layout\u2026']);
    expect(menu.items[0].enabled).toBe(false);
  });

  it('lists layouts with the default marked and the three management submenus', () => {
    const menu = find(
      optionsTree(gathered({ layouts: { names: ['Work', 'Home'], default: 'Home' } }), recordingOps()),
      'Window Layouts',
    );
    expect(labels(menu.items)).toEqual([
      'Work',
      'Home   (opens at launch)',
      '-',
      'Save Current Layout\u2026',
      'Update with Current Windows',
      'Open at Launch',
      'Delete',
    ]);
    const launch = find(menu.items, 'Open at Launch').items;
    expect(launch.map((i) => [i.label, i.checked])).toEqual([
      ['None', false],
      [undefined, undefined],
      ['Work', false],
      ['Home', true],
    ]);
  });

  it.each([
    [[], 'Layout 1'],
    [['Layout 1', 'layout 2'], 'Layout 3'],
    [['LAYOUT 1', 'Layout 3'], 'Layout 2'],
  ])('freeLayoutName(%j) is %s', (names, free) => {
    expect(freeLayoutName(names)).toBe(free);
  });

  it('without skins shows themes, Museum, a separator and loading, no Remove', () => {
    const menu = find(optionsTree(gathered(), recordingOps()), 'Skins');
    expect(labels(menu.items)).toEqual(['Midnight', 'Amber', 'Museum', '-', 'Load Skin File (.wsz)\u2026']);
  });

  it.each([
    ['classic with the built-in skin', { look: 'classic', current: null }, { Museum: true, Midnight: false, Amber: false, Blue: false }],
    ['classic with an installed skin', { look: 'classic', current: 'Blue' }, { Museum: false, Midnight: false, Amber: false, Blue: true }],
    ['own look', { look: 'original', current: 'Blue' }, { Museum: false, Midnight: true, Amber: false, Blue: false }],
  ])('check marks: %s', (_, skin, marks) => {
    const menu = find(
      optionsTree(gathered({ skin: { installed: ['Blue'], version: 1, colors: {}, ...skin } }), recordingOps()),
      'Skins',
    );
    for (const [label, checked] of Object.entries(marks)) expect(find(menu.items, label).checked).toBe(checked);
    expect(labels(find(menu.items, 'Remove').items)).toEqual(['Blue']);
  });

  it.each([
    [null, 'Sleep Timer', 'Off', true],
    [{ sleep_left: 0 }, 'Sleep Timer', 'Off', true],
    [{ sleep_left: 61 }, 'Sleep Timer (2 min)', 'Off (2 min left)', false],
    [{ sleep_left: 60 }, 'Sleep Timer (1 min)', 'Off (1 min left)', false],
  ])('sleep menu for %j', (timers, title, off, checked) => {
    const menu = sleepMenu(timers, recordingOps());
    expect(menu.label).toBe(title);
    expect(labels(menu.items)).toEqual([off, 'In 15 minutes', 'In 30 minutes', 'In 45 minutes', 'In 60 minutes', 'In 90 minutes']);
    expect(menu.items[0].checked).toBe(checked);
  });

  it('checks the current mini visualizer mode, on-top and auto', () => {
    const tree = optionsTree(gathered({ miniMode: 'scope', onTop: true, auto: false }), recordingOps());
    expect(find(tree, 'Player Visualizer').items.map((i) => i.checked)).toEqual([false, true, false]);
    expect(find(tree, 'Always on Top').checked).toBe(true);
    expect(find(tree, 'Check for Updates Automatically').checked).toBe(false);
  });
});

describe('options menu actions', () => {
  async function run(state, ...path) {
    const ops = recordingOps();
    await find(optionsTree(gathered(state), ops), ...path).action();
    return ops.calls;
  }

  it.each([
    [['Playlist'], [['open_playlist', undefined]]],
    [['Visualizer'], [['open_visualizer', undefined]]],
    [['Open Files\u2026'], [['openFiles']]],
    [['Skins', 'Amber'], [['setTheme', 'amber'], ['skin_original', undefined]]],
    [['Skins', 'Museum'], [['skin_use', { name: null }]]],
    [['Skins', 'Load Skin File (.wsz)\u2026'], [['skin_add', { path: '/tmp/blue.wsz' }], ['told', 'Skin: Blue']]],
    [['Player Visualizer', 'Off'], [['setMiniVis', 'off']]],
    [['Sleep Timer', 'In 45 minutes'], [['sleep_set', { minutes: 45 }]]],
    [['Sleep Timer', 'Off'], [['sleep_set', { minutes: null }]]],
    [['Always on Top'], [['toggleOnTop']]],
    [['Check for Updates\u2026'], [['checkNow']]],
    [['Check for Updates Automatically'], [['update_auto', { on: false }]]],
    [['Quit Vantu Radio'], [['quit']]],
    [['Window Layouts', 'Save Current Layout\u2026'], [['save', 'Layout 1']]],
  ])('%j', async (path, calls) => {
    expect(await run({}, ...path)).toEqual(calls);
  });

  it('layout actions and their told texts', async () => {
    const state = { layouts: { names: ['Work'], default: 'Work' } };
    expect(await run(state, 'Window Layouts', 'Work   (opens at launch)')).toEqual([['layout_apply', { name: 'Work' }]]);
    expect(await run(state, 'Window Layouts', 'Update with Current Windows', 'Work')).toEqual([
      ['layout_save', { name: 'Work' }],
      ['told', 'Updated Work'],
    ]);
    expect(await run(state, 'Window Layouts', 'Open at Launch', 'None')).toEqual([
      ['layout_default', { name: null }],
      ['told', 'No layout at launch'],
    ]);
    expect(await run(state, 'Window Layouts', 'Open at Launch', 'Work')).toEqual([
      ['layout_default', { name: 'Work' }],
      ['told', 'Work opens at launch'],
    ]);
    expect(await run(state, 'Window Layouts', 'Delete', 'Work')).toEqual([
      ['layout_delete', { name: 'Work' }],
      ['told', 'Deleted Work'],
    ]);
  });

  it('asks before deleting a layout or removing a skin, and a no does nothing', async () => {
    const ops = recordingOps();
    ops.confirm = vi.fn(async () => false);
    const tree = optionsTree(gathered({ layouts: { names: ['Work'], default: null }, skin: { look: 'classic', current: null, installed: ['Blue'] } }), ops);
    await find(tree, 'Window Layouts', 'Delete', 'Work').action();
    await find(tree, 'Skins', 'Remove', 'Blue').action();
    expect(ops.calls).toEqual([]);
    expect(ops.confirm.mock.calls.map((c) => c[0])).toEqual([
      { title: 'Delete layout', message: 'Delete the layout "Work"? Your windows stay where they are.', ok: 'Delete', cancel: 'Cancel' },
      {
        title: 'Remove skin',
        message: `Remove the skin "Blue" from Vantu Radio? The original file you loaded isn't touched.`,
        ok: 'Remove',
        cancel: 'Cancel',
      },
    ]);
  });

  it('a dismissed skin dialog does nothing', async () => {
    const ops = recordingOps();
    ops.chooseSkinFile = vi.fn(async () => null);
    await find(optionsTree(gathered(), ops), 'Skins', 'Load Skin File (.wsz)\u2026').action();
    expect(ops.calls).toEqual([]);
  });
});
