import { afterEach, describe, expect, test } from 'vitest';
import { mockBridge } from './bridge.js';
import { ask, chooseFolder, confirm, message, open, save } from './dialogs.js';

let calls;
let answer;
let unmock = () => {};

function record(value) {
  calls = [];
  answer = value;
  unmock = mockBridge((name, args) => {
    calls.push({ name, args });
    return typeof answer === 'function' ? answer(name, args) : answer;
  });
}

afterEach(() => unmock());

describe('file dialogs', () => {
  const filters = [{ name: 'Skins', extensions: ['wsz', 'zip'] }];

  test.each([
    ['open', () => open({ title: 'Load Skin', filters }), 'plugin:dialog|open', { title: 'Load Skin', filters }],
    ['open several', () => open({ multiple: true, defaultPath: '/music' }), 'plugin:dialog|open', { multiple: true, defaultPath: '/music' }],
    ['save', () => save({ title: 'Export', defaultPath: 'Queue.m3u8', filters, multiple: true }), 'plugin:dialog|save', { title: 'Export', defaultPath: 'Queue.m3u8', filters }],
    ['folder', () => chooseFolder({ title: 'Add Folder' }), 'plugin:dialog|open', { title: 'Add Folder', directory: true }],
    ['folders', () => chooseFolder({ title: 'Pick', multiple: true }), 'plugin:dialog|open', { title: 'Pick', multiple: true, directory: true }],
  ])('%s sends the shell its options', async (_, run, operation, options) => {
    record('/home/me/x');
    expect(await run()).toBe('/home/me/x');
    expect(calls).toEqual([{ name: operation, args: { options } }]);
  });

  test('a cancelled dialog answers null', async () => {
    record(null);
    expect(await open()).toBeNull();
    expect(await save()).toBeNull();
    expect(await chooseFolder()).toBeNull();
  });

  test('a refused operation rejects with its text', async () => {
    record(() => {
      throw 'Command plugin:dialog|open not allowed by ACL';
    });
    await expect(open()).rejects.toBe('Command plugin:dialog|open not allowed by ACL');
  });
});

describe('message dialogs', () => {
  test.each([
    ['message', () => message('Disk full', { title: "Couldn't save", kind: 'error' }), { title: "Couldn't save", message: 'Disk full', kind: 'error', buttons: 'Ok' }],
    ['confirm', () => confirm('Remove it?', { title: 'Remove' }), { title: 'Remove', message: 'Remove it?', kind: 'warning', buttons: 'YesNo' }],
    ['confirm with labels', () => confirm('Replace?', { ok: 'Replace', cancel: 'Keep' }), { title: '', message: 'Replace?', kind: 'warning', buttons: { ok: 'Replace', cancel: 'Keep' } }],
    ['ask', () => ask('Go on?', { title: 'T' }), { title: 'T', message: 'Go on?', kind: 'info', buttons: 'OkCancel' }],
    ['ask with labels', () => ask('New version', { ok: 'Download', cancel: 'Later' }), { title: '', message: 'New version', kind: 'info', buttons: { ok: 'Download', cancel: 'Later' } }],
    ['unknown kind', () => message('x', { kind: 'question' }), { title: '', message: 'x', kind: 'info', buttons: 'Ok' }],
  ])('%s', async (_, run, expected) => {
    record(true);
    await run();
    expect(calls).toEqual([{ name: 'plugin:dialog|message', args: { message: expected } }]);
  });

  test('questions answer true only for the first button', async () => {
    for (const [reply, yes] of [[true, true], [false, false], [null, false]]) {
      record(reply);
      expect(await confirm('?')).toBe(yes);
      expect(await ask('?', { ok: 'Download', cancel: 'Later' })).toBe(yes);
    }
  });
});
