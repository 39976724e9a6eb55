// The shell's file and message dialogs, for every view. Each answers once the user has
// chosen; the shell keeps no worker waiting meanwhile.
//
//   const path = await open({ title: 'Add music', filters: [{ name: 'Audio', extensions: ['mp3'] }] });
//   const target = await save({ title: 'Export playlist', defaultPath: 'Queue.m3u8', filters });
//   const folder = await chooseFolder({ title: 'Add a folder' });
//   if (await confirm('Remove this skin?', { title: 'Remove skin' })) ...
//   await message(text, { title: "Couldn't save", kind: 'error' });
//   if (await ask(text, { title, ok: 'Download', cancel: 'Later' })) ...

import { invoke } from './bridge.js';

const KINDS = new Set(['info', 'warning', 'error']);

function fileOptions({ title, filters, defaultPath, multiple } = {}) {
  const options = {};
  if (typeof title === 'string') options.title = title;
  if (Array.isArray(filters)) {
    options.filters = filters.map((f) => ({ name: String(f.name ?? ''), extensions: [...(f.extensions ?? [])].map(String) }));
  }
  if (typeof defaultPath === 'string') options.defaultPath = defaultPath;
  if (multiple) options.multiple = true;
  return options;
}

function orNull(answer) {
  return answer === undefined ? null : answer;
}

/**
 * A file to open: its path, a list of paths with `multiple`, or null when cancelled.
 * `filters`: [{ name, extensions: ['mp3', ...] }]; `defaultPath`: the folder to start in.
 */
export async function open(options = {}) {
  return orNull(await invoke('plugin:dialog|open', { options: fileOptions(options) }));
}

/** A file to write: its path, or null. `defaultPath`: the proposed file name (or a path). */
export async function save(options = {}) {
  return orNull(await invoke('plugin:dialog|save', { options: fileOptions({ ...options, multiple: false }) }));
}

/** A folder: its path (a list of paths with `multiple`), or null. */
export async function chooseFolder({ title, defaultPath, multiple } = {}) {
  const options = { ...fileOptions({ title, defaultPath, multiple }), directory: true };
  return orNull(await invoke('plugin:dialog|open', { options }));
}

function messageArgs(text, { title = '', kind = 'info', buttons = 'Ok' }) {
  return {
    message: {
      title: String(title),
      message: String(text),
      kind: KINDS.has(kind) ? kind : 'info',
      buttons,
    },
  };
}

function labels(ok, cancel, fallback) {
  return typeof ok === 'string' && typeof cancel === 'string' ? { ok, cancel } : fallback;
}

/** A message with one button; answers when it is closed. `kind`: info, warning or error. */
export async function message(text, { title, kind = 'info' } = {}) {
  await invoke('plugin:dialog|message', messageArgs(text, { title, kind, buttons: 'Ok' }));
}

/** A yes-or-no question: true for Yes (or the `ok` label when `ok` and `cancel` are given). */
export async function confirm(text, { title, kind = 'warning', ok, cancel } = {}) {
  const answer = await invoke('plugin:dialog|message', messageArgs(text, { title, kind, buttons: labels(ok, cancel, 'YesNo') }));
  return answer === true;
}

/** A question with the buttons `ok` and `cancel` (default OK and Cancel): true for `ok`. */
export async function ask(text, { title, kind = 'info', ok, cancel } = {}) {
  const answer = await invoke('plugin:dialog|message', messageArgs(text, { title, kind, buttons: labels(ok, cancel, 'OkCancel') }));
  return answer === true;
}
