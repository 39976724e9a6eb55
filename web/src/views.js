// What the router can load on demand: the views of the windows, the title bars and the
// helper modules of the page. Each entry is a function returning the module's promise (a
// component module has it as its default export), or null while that module is not part of
// the program yet; the router then mounts or calls nothing in its place. Give each entry a
// literal dynamic import so that the build splits every view into its own chunk.

export const VIEWS = {
  Tv: () => import('./tv/Tv.svelte'),
  Tablet: () => import('./phone/Tablet.svelte'),
  Phone: () => import('./phone/Phone.svelte'),
  Visualizer: () => import('./visualizer/Visualizer.svelte'),
  Equalizer: () => import('./equalizer/Equalizer.svelte'),
  EqualizerOriginal: () => import('./equalizer/EqualizerOriginal.svelte'),
  Playlist: () => import('./playlist/Playlist.svelte'),
  PlaylistOriginal: () => import('./playlist/PlaylistOriginal.svelte'),
  Library: () => import('./library/Library.svelte'),
  Radio: () => import('./radio/Radio.svelte'),
  Player: () => import('./player/Player.svelte'),
  PlayerOriginal: () => import('./player/PlayerOriginal.svelte'),
};

export const BARS = {
  // Classic title bar (property: title).
  SkinFrame: () => import('./skin/SkinFrame.svelte'),
  // Window bar of the program's own look (properties: title, overlay).
  WindowBar: () => import('./windows/WindowBar.svelte'),
};

export const HELPERS = {
  // Module exporting followTheme().
  themes: () => import('./themes.js'),
  // Module exporting checkLater().
  updates: () => import('./updates/updates.js'),
};

// Views that bring the shared style sheet with them.
export const WITH_CHROME = new Set(['Equalizer', 'Playlist', 'PlaylistOriginal', 'Library', 'Radio']);

export const loadChrome = () => import('./chrome.css');
