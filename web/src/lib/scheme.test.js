import { test, expect } from 'vitest';
import { schemeUrl } from './scheme.js';

test.each([
  ['art', '0123abcd', 'art://localhost/0123abcd'],
  ['favicon', 'https://radio.example/logo.png?s=1#x', 'favicon://localhost/https%3A%2F%2Fradio.example%2Flogo.png%3Fs%3D1%23x'],
  ['favicon', 'http://x/100%/é', 'favicon://localhost/http%3A%2F%2Fx%2F100%25%2F%C3%A9'],
])('%s %s', (scheme, path, url) => {
  expect(schemeUrl(scheme, path)).toBe(url);
  expect(decodeURIComponent(new URL(url).pathname.slice(1))).toBe(path);
});
