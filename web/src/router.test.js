import { describe, test, expect } from 'vitest';
import { route, titleFor, viewFor } from './router.js';

const UA = {
  webkitgtk:
    'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15',
  chromium: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36',
  ipad: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148',
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148',
  androidPhone: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36',
  androidTablet: 'Mozilla/5.0 (Linux; Android 14; SM-X710) AppleWebKit/537.36 Chrome/120.0 Safari/537.36',
  // "Mobile" before "Android" does not make a phone.
  mobileFirst: 'Mozilla/5.0 (Mobile; rv:1) Android 9 Gecko/1',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
};

describe('route', () => {
  test.each([
    // hash, search, agent, touch points, label, kind
    ['', '', 'webkitgtk', 0, '', 'desktop'],
    ['#eq', '', 'webkitgtk', 0, 'eq', 'desktop'],
    ['#library', '', 'chromium', 0, 'library', 'desktop'],
    ['#nonsense', '', 'webkitgtk', 0, 'nonsense', 'desktop'],
    ['', '?tv', 'webkitgtk', 0, 'tv', 'tv'],
    ['#tv', '', 'webkitgtk', 0, 'tv', 'tv'],
    ['', '?tv', 'ipad', 5, 'tv', 'tv'],
    ['', '?tv=1', 'webkitgtk', 0, '', 'desktop'],
    ['#main', '?tv', 'webkitgtk', 0, 'main', 'desktop'],
    ['', '', 'ipad', 5, '', 'tablet'],
    ['#radio', '', 'ipad', 5, 'radio', 'tablet'],
    ['', '', 'mac', 5, '', 'tablet'],
    ['', '', 'mac', 1, '', 'desktop'],
    ['', '', 'mac', 0, '', 'desktop'],
    ['', '', 'androidTablet', 0, '', 'tablet'],
    ['', '', 'androidPhone', 0, '', 'phone'],
    ['', '', 'mobileFirst', 0, '', 'tablet'],
    ['', '', 'iphone', 5, '', 'phone'],
    ['', '', '', 0, '', 'desktop'],
  ])('%j %j %s (%i touch points) -> %j %s', (hash, search, agent, touchPoints, label, kind) => {
    expect(route(hash, search, UA[agent] ?? agent, touchPoints)).toEqual({ label, kind });
  });
});

describe('desktop views and title bars', () => {
  test.each([
    // label, classic view, own-look view, classic title, own-look title
    ['eq', 'Equalizer', 'EqualizerOriginal', null, null],
    ['playlist', 'Playlist', 'PlaylistOriginal', null, 'Vantu Radio Playlist'],
    ['library', 'Library', 'Library', 'Vantu Radio Library', 'Vantu Radio Library'],
    ['radio', 'Radio', 'Radio', 'Vantu Radio Stations', 'Vantu Radio Stations'],
    ['visualizer', 'Visualizer', 'Visualizer', 'Vantu Radio Visualizer', 'Vantu Radio Visualizer'],
    ['main', 'Player', 'PlayerOriginal', null, null],
    ['', 'Player', 'PlayerOriginal', null, null],
    ['nonsense', 'Player', 'PlayerOriginal', null, null],
    ['toString', 'Player', 'PlayerOriginal', null, null],
  ])('%j', (label, classicView, ownView, classicTitle, ownTitle) => {
    expect(viewFor(label, 'classic')).toBe(classicView);
    expect(viewFor(label, 'original')).toBe(ownView);
    expect(titleFor(label, 'classic')).toBe(classicTitle);
    expect(titleFor(label, 'original')).toBe(ownTitle);
  });
});
