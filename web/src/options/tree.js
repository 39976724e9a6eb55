// The options menu as a tree, built from the back end's answers gathered at each opening.
// Items: { kind: "item" | "check" | "separator" | "submenu", label, checked, enabled, items,
// action }. Actions are functions run after the menu has closed.

const item = (label, action, extra = {}) => ({ kind: 'item', label, action, ...extra });
const check = (label, checked, action) => ({ kind: 'check', label, checked: !!checked, action });
const submenu = (label, items) => ({ kind: 'submenu', label, items });
const SEPARATOR = Object.freeze({ kind: 'separator' });

/** The first "Layout n" whose lower-case form names none of the layouts. */
export function freeLayoutName(names) {
  const taken = new Set(names.map((n) => String(n).toLowerCase()));
  for (let n = 1; ; n++) {
    const name = `Layout ${n}`;
    if (!taken.has(name.toLowerCase())) return name;
  }
}

/** Whole minutes left of the sleep timer, rounded up; 0 without a timer. */
export function sleepMinutes(timers) {
  const left = timers && typeof timers.sleep_left === 'number' ? timers.sleep_left : 0;
  return left > 0 ? Math.ceil(left / 60) : 0;
}

/** The "Sleep Timer" submenu; `timers` is the answer of "timers_state" or null. */
export function sleepMenu(timers, ops) {
  const m = sleepMinutes(timers);
  return submenu(m === 0 ? 'Sleep Timer' : `Sleep Timer (${m} min)`, [
    check(m === 0 ? 'Off' : `Off (${m} min left)`, m === 0, () => ops.invoke('sleep_set', { minutes: null })),
    ...[15, 30, 45, 60, 90].map((n) => item(`In ${n} minutes`, () => ops.invoke('sleep_set', { minutes: n }))),
  ]);
}

/** The "Skins" submenu from the answer of "skin_state", the themes and the current theme id. */
export function skinsMenu(skin, themes, themeId, ops) {
  const classic = skin.look === 'classic';
  const names = Array.isArray(skin.installed) ? skin.installed : [];
  const items = themes.map((t) =>
    check(t.name, !classic && t.id === themeId, async () => {
      ops.setTheme(t.id);
      await ops.invoke('skin_original');
    }),
  );
  items.push(check('Museum', classic && skin.current == null, () => ops.invoke('skin_use', { name: null })));
  if (names.length > 0) {
    items.push(SEPARATOR);
    for (const name of names) {
      items.push(check(name, classic && skin.current === name, () => ops.invoke('skin_use', { name })));
    }
  }
  items.push(SEPARATOR);
  items.push(
    item('Load Skin File (.wsz)\u2026', async () => {
      const path = await ops.chooseSkinFile();
      if (path == null) return;
      const name = await ops.invoke('skin_add', { path });
      ops.told(`Skin: ${name}`);
    }),
  );
  if (names.length > 0) {
    items.push(
      submenu(
        'Remove',
        names.map((name) =>
          item(name, async () => {
            const yes = await ops.confirm({
              title: 'Remove skin',
              message: `Remove the skin "${name}" from Vantu Radio? The original file you loaded isn't touched.`,
              ok: 'Remove',
              cancel: 'Cancel',
            });
            if (yes) await ops.invoke('skin_remove', { name });
          }),
        ),
      ),
    );
  }
  return submenu('Skins', items);
}

/** The "Window Layouts" submenu from the answer of "layouts". */
export function layoutsMenu(layouts, ops) {
  const names = Array.isArray(layouts.names) ? layouts.names : [];
  const def = layouts.default ?? null;
  const items = [];
  if (names.length === 0) items.push(item('No saved layouts yet', null, { enabled: false }));
  for (const name of names) {
    const label = name === def ? `${name}   (opens at launch)` : name;
    items.push(item(label, () => ops.invoke('layout_apply', { name })));
  }
  items.push(SEPARATOR);
  items.push(item('Save Current Layout\u2026', () => ops.save(freeLayoutName(names))));
  if (names.length > 0) {
    items.push(
      submenu(
        'Update with Current Windows',
        names.map((name) =>
          item(name, async () => {
            await ops.invoke('layout_save', { name });
            ops.told(`Updated ${name}`);
          }),
        ),
      ),
    );
    items.push(
      submenu('Open at Launch', [
        check('None', def == null, async () => {
          await ops.invoke('layout_default', { name: null });
          ops.told('No layout at launch');
        }),
        SEPARATOR,
        ...names.map((name) =>
          check(name, name === def, async () => {
            await ops.invoke('layout_default', { name });
            ops.told(`${name} opens at launch`);
          }),
        ),
      ]),
    );
    items.push(
      submenu(
        'Delete',
        names.map((name) =>
          item(name, async () => {
            const yes = await ops.confirm({
              title: 'Delete layout',
              message: `Delete the layout "${name}"? Your windows stay where they are.`,
              ok: 'Delete',
              cancel: 'Cancel',
            });
            if (!yes) return;
            await ops.invoke('layout_delete', { name });
            ops.told(`Deleted ${name}`);
          }),
        ),
      ),
    );
  }
  return submenu('Window Layouts', items);
}

const MINI_MODES = [
  ['Spectrum', 'spectrum'],
  ['Oscilloscope', 'scope'],
  ['Off', 'off'],
];

/**
 * The whole menu. `state`: { onTop, auto, skin, layouts, timers, themes, themeId, miniMode };
 * `ops`: { invoke, openFiles, setTheme, chooseSkinFile, confirm, save, told, checkNow,
 * setMiniVis, toggleOnTop, quit }.
 */
export function optionsTree(state, ops) {
  const open = (name) => () => ops.invoke(name);
  return [
    item('Open Files\u2026', () => ops.openFiles()),
    SEPARATOR,
    item('Playlist', open('open_playlist')),
    item('Equalizer', open('open_eq')),
    item('Library', open('open_library')),
    item('Radio', open('open_radio')),
    item('Visualizer', open('open_visualizer')),
    SEPARATOR,
    skinsMenu(state.skin, state.themes, state.themeId, ops),
    layoutsMenu(state.layouts, ops),
    submenu(
      'Player Visualizer',
      MINI_MODES.map(([label, mode]) => check(label, state.miniMode === mode, () => ops.setMiniVis(mode))),
    ),
    sleepMenu(state.timers, ops),
    check('Always on Top', state.onTop, () => ops.toggleOnTop()),
    SEPARATOR,
    item('Check for Updates\u2026', () => ops.checkNow()),
    check('Check for Updates Automatically', state.auto, () => ops.invoke('update_auto', { on: !state.auto })),
    SEPARATOR,
    item('Quit Vantu Radio', () => ops.quit()),
  ];
}
