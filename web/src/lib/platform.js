// Modifier keys and texts that differ between Apple systems and the rest. The program runs on
// Linux; the Apple branch only matters when the page is opened in a browser on a Mac.

/** Whether a platform string (or, when it is empty, a user agent) names a Mac. */
export function isMac(platform, userAgent) {
  return (platform || userAgent || '').includes('Mac');
}

const nav = typeof navigator === 'undefined' ? {} : navigator;

export const IS_MAC = isMac(nav.platform, nav.userAgent);

/** Whether the platform's primary modifier (Command on a Mac, Control elsewhere) is held. */
export function primaryModifier(event) {
  return Boolean(IS_MAC ? event?.metaKey : event?.ctrlKey);
}

/** How a shortcut with the primary modifier is written in menus. */
export function shortcutLabel(key) {
  return (IS_MAC ? '⌘' : 'Ctrl+') + key;
}

/** Label of the menu item that shows a file in the file manager. */
export const REVEAL_LABEL = IS_MAC ? 'Show in Finder' : 'Show in Folder';
