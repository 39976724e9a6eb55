// Shared playback helpers of the player, playlist and library views.

import { invoke } from './lib/bridge.js';

export const AUDIO_EXTENSIONS = ['mp3', 'flac', 'wav', 'm4a', 'm4b', 'aac', 'ogg', 'oga', 'opus', 'aiff', 'aif'];
export const PLAYLIST_EXTENSIONS = ['m3u', 'm3u8', 'pls'];

/** The text the players scroll while nothing is loaded. */
export const IDLE_TEXT = "Vantu Radio - the world's radio, free - click here to tune in";

const REPEAT_ORDER = ['off', 'all', 'one'];

/** The repeat mode after `mode`: off -> all -> one -> off (anything else starts at all). */
export function nextRepeat(mode) {
  const i = REPEAT_ORDER.indexOf(mode);
  return REPEAT_ORDER[(i + 1) % REPEAT_ORDER.length];
}

export const REPEAT_LABELS = {
  off: 'Repeat: off',
  all: 'Repeat: all',
  one: 'Repeat: this song',
};

/** "Artist - Title" when the song has an artist, else the title. */
export function songLabel(song) {
  const title = song?.title ?? '';
  return song?.artist ? `${song.artist} - ${title}` : title;
}

/** The part of a path after its last "/" or "\". */
export function fileName(path) {
  const text = String(path ?? '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return text.slice(cut + 1);
}

/**
 * Whole minutes, a colon and the remaining whole seconds as two digits: 3725 gives
 * "62:05" (minutes are not wrapped into hours). A negative or unknown time shows as 0:00.
 */
export function formatTime(seconds) {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${rest < 10 ? '0' : ''}${rest}`;
}

// The shell's file dialog: a list of chosen paths (empty when cancelled).
async function chooseFiles() {
  const chosen = await invoke('plugin:dialog|open', {
    options: {
      multiple: true,
      directory: false,
      filters: [{ name: 'Music', extensions: [...AUDIO_EXTENSIONS, ...PLAYLIST_EXTENSIONS] }],
    },
  });
  if (chosen == null) return [];
  return (Array.isArray(chosen) ? chosen : [chosen]).filter((p) => typeof p === 'string');
}

/**
 * Lets the user pick music files and playlists and plays them. Resolves when done; rejects
 * with the error text of the dialog or of "play_files". `choose` answers the chosen paths
 * (the system dialog unless given).
 */
export async function openFiles(choose = chooseFiles) {
  const paths = await choose();
  if (!paths || paths.length === 0) return;
  await invoke('play_files', { paths });
}
