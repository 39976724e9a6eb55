import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mockBridge } from '../lib/bridge.js';
import { CHECK_DELAY_MS, checkLater, checkNow, offerText } from './updates.js';

const UPDATE = {
  version: '1.1.0',
  current: '1.0.9',
  date: '2026-02-01',
  notes: 'Faster start\nFewer clicks',
  url: 'https://site.example/download',
};

let calls;
let unmock = () => {};

// Answers update_check with `check` (a value, or a function that throws), every dialog with
// `choice`, and records every call.
function shell({ check, choice = false }) {
  calls = [];
  unmock = mockBridge((name, args) => {
    calls.push({ name, args });
    if (name === 'update_check') return typeof check === 'function' ? check() : check;
    if (name === 'plugin:dialog|message') return choice;
    return null;
  });
}

const named = (name) => calls.filter((c) => c.name === name);
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmock();
  vi.useRealTimers();
});

describe('offer text', () => {
  test('with notes', () => {
    expect(offerText(UPDATE)).toBe(
      'Vantu Radio 1.1.0 is available. You have 1.0.9.\n\nWhat\'s new:\nFaster start\nFewer clicks\n\n' +
        'Download it now? Your music, playlists and settings are kept when you install it.',
    );
  });
  test('without notes', () => {
    expect(offerText({ ...UPDATE, notes: '' })).toBe(
      'Vantu Radio 1.1.0 is available. You have 1.0.9.\n\n' +
        'Download it now? Your music, playlists and settings are kept when you install it.',
    );
  });
});

describe('checkLater', () => {
  test('asks once after 15 s and offers what it finds', async () => {
    shell({ check: { update: UPDATE, auto: true, current: '1.0.9' }, choice: true });
    checkLater();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(named('update_check')).toEqual([{ name: 'update_check', args: { force: false } }]);
    const [dialog] = named('plugin:dialog|message');
    expect(dialog.args.message).toEqual({
      title: 'A new Vantu Radio is available',
      message: offerText(UPDATE),
      kind: 'info',
      buttons: { ok: 'Download', cancel: 'Later' },
    });
    expect(named('update_download')).toEqual([{ name: 'update_download', args: { url: UPDATE.url } }]);
    await vi.advanceTimersByTimeAsync(10 * CHECK_DELAY_MS);
    expect(named('update_check')).toHaveLength(1);
  });

  test('Later downloads nothing', async () => {
    shell({ check: { update: UPDATE, auto: true, current: '1.0.9' }, choice: false });
    checkLater();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(named('plugin:dialog|message')).toHaveLength(1);
    expect(named('update_download')).toEqual([]);
  });

  test('stays silent without an update or when the check fails', async () => {
    for (const check of [{ update: null, auto: true, current: '1.0.9' }, () => { throw 'offline'; }]) {
      shell({ check });
      checkLater();
      await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
      expect(named('update_check')).toHaveLength(1);
      expect(named('plugin:dialog|message')).toEqual([]);
      unmock();
    }
  });
});

describe('checkNow', () => {
  test('forces the check and says when it is up to date', async () => {
    shell({ check: { update: null, auto: false, current: '1.0.9' } });
    await checkNow();
    expect(calls).toEqual([
      { name: 'update_check', args: { force: true } },
      {
        name: 'plugin:dialog|message',
        args: {
          message: {
            title: 'Vantu Radio is up to date',
            message: 'You have the newest Vantu Radio (1.0.9).',
            kind: 'info',
            buttons: 'Ok',
          },
        },
      },
    ]);
  });

  test('shows the failure as a warning', async () => {
    shell({ check: () => { throw "Couldn't reach the update server. Check your internet connection."; } });
    await checkNow();
    expect(named('plugin:dialog|message').map((c) => c.args.message)).toEqual([
      {
        title: "Couldn't check for updates",
        message: "Couldn't reach the update server. Check your internet connection.",
        kind: 'warning',
        buttons: 'Ok',
      },
    ]);
  });

  test('offers a found update', async () => {
    shell({ check: { update: UPDATE, auto: true, current: '1.0.9' }, choice: true });
    await checkNow();
    expect(named('plugin:dialog|message')[0].args.message.title).toBe('A new Vantu Radio is available');
    expect(named('update_download')).toHaveLength(1);
  });
});
