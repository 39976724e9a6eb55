import { afterEach, describe, expect, test, vi } from 'vitest';
import { mockBridge } from './bridge.js';
import { menuWire, popupMenu } from './menu.js';
import { writeClipboard } from './clipboard.js';

let unmock = null;
afterEach(() => unmock?.());

// A mock shell whose menu answers when the test says so.
function menuShell() {
  const calls = [];
  let answer;
  unmock = mockBridge((name, args) => {
    calls.push({ name, args });
    if (name !== 'plugin:menu|popup') return null;
    return new Promise((resolve) => (answer = resolve));
  });
  return { calls, choose: (id) => answer(id) };
}

const tree = (log) => [
  { kind: 'item', label: 'Open', action: () => log.push('open') },
  { kind: 'separator' },
  { kind: 'check', label: 'On top', checked: 1, action: () => log.push('top') },
  {
    kind: 'submenu',
    label: 'More',
    items: [
      { kind: 'item', label: 'Deep', enabled: false, action: () => log.push('deep') },
      { kind: 'item', label: 'Deeper', action: async () => log.push('deeper') },
    ],
  },
];

describe('popupMenu', () => {
  test('the shell gets the tree without actions, with an id for every item', () => {
    const { items, actions } = menuWire(tree([]));
    expect(items).toEqual([
      { kind: 'item', label: 'Open', enabled: true, id: 1 },
      { kind: 'separator' },
      { kind: 'check', label: 'On top', enabled: true, id: 2, checked: true },
      {
        kind: 'submenu',
        label: 'More',
        enabled: true,
        items: [
          { kind: 'item', label: 'Deep', enabled: false, id: 3 },
          { kind: 'item', label: 'Deeper', enabled: true, id: 4 },
        ],
      },
    ]);
    expect([...actions.keys()]).toEqual([1, 2, 3, 4]);
  });

  test.each([
    [1, ['open'], true],
    [4, ['deeper'], true],
    [null, [], false],
  ])('answer %s runs %j once the menu has closed', async (id, ran, chosen) => {
    const shell = menuShell();
    const log = [];
    const done = popupMenu(tree(log), 30, 40);
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    expect(shell.calls[0].args).toMatchObject({ x: 30, y: 40 });
    expect(log).toEqual([]); // nothing runs while the menu is open
    shell.choose(id);
    await expect(done).resolves.toBe(chosen);
    expect(log).toEqual(ran);
  });

  test("an action's failure reaches the caller", async () => {
    const shell = menuShell();
    const done = popupMenu([{ label: 'Break', action: () => Promise.reject('could not') }], 0, 0);
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    shell.choose(1);
    await expect(done).rejects.toBe('could not');
  });
});

test('writeClipboard sends the text as text', async () => {
  const calls = [];
  unmock = mockBridge((name, args) => calls.push({ name, args }) && null);
  await writeClipboard(42);
  expect(calls).toEqual([{ name: 'clipboard_write_text', args: { text: '42' } }]);
});
