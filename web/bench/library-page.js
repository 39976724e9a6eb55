// The library view over 100,000 synthetic tracks from a mocked back end, in the real
// webview: the time from mounting to the first rows in the page, then to a search's rows.
import { mount, flushSync } from 'svelte';
import { mockBridge } from '../src/lib/bridge.js';
import Library from '../src/library/Library.svelte';
import '../src/chrome.css';
import { syntheticTracks } from './tracks.js';
import { indexTracks, sortTracks, filterTracks } from '../src/library/library.js';

const COUNT = Number(new URLSearchParams(location.search).get('count') || 100000);
const tracks = syntheticTracks(COUNT);
const status = { scanning: false, done: 0, total: 0, folders: [{ path: '/music', online: true }], notes: [], error: '', version: 1, lists: 1 };
mockBridge((name) => {
  if (name === 'library_status') return status;
  if (name === 'library_tracks') return tracks;
  if (name === 'lists') return { saved: [], found: [] };
  return null;
});

const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const rows = () => document.querySelectorAll('.row').length;

// The module's work alone in this engine, for comparison with the view's times.
function engineTimes() {
  const ms = (fn) => {
    const t = performance.now();
    const r = fn();
    return [Math.round(performance.now() - t), r];
  };
  const [index, idx] = ms(() => indexTracks(tracks));
  const [sortArtist, sorted] = ms(() => sortTracks(tracks, { key: 'artist' }, idx));
  const [sortTitle] = ms(() => sortTracks(tracks, { key: 'title' }, idx));
  const [filter] = ms(() => filterTracks(sorted, idx, 'love night'));
  return { index, sortArtist, sortTitle, filter };
}

async function run() {
  const engine = engineTimes();
  const start = performance.now();
  mount(Library, { target: document.getElementById('app') });
  while (rows() === 0) await frame();
  const firstRows = performance.now() - start;
  const field = document.querySelector('input.search');
  const t0 = performance.now();
  field.value = 'love night';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  await frame();
  const search = performance.now() - t0;
  const rowsAfterSearch = rows();
  const t1 = performance.now();
  document.querySelectorAll('.th')[0].click();
  flushSync();
  await frame();
  const sortTitle = performance.now() - t1;
  window.__bench = { engine, count: COUNT, firstRowsMs: Math.round(firstRows), searchMs: Math.round(search), sortTitleMs: Math.round(sortTitle), rowsAfterSearch, rowsInPage: rows(), shown: document.querySelector('.counts')?.textContent };
}
run().catch((err) => (window.__bench = { error: String(err) }));
