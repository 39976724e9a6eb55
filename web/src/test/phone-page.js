// Test page for the phone and tablet views in a real browser: the page's own router over the
// bridge's mock, answered by a small back end that keeps favourites, saved songs and the
// sleep timer like the real commands and records every call. With "?android" in the address
// a fake host bridge records the messages the view posts to the Android app.
import { start } from '../router.js';
import * as registry from '../views.js';
import { emitLocal, mockBridge } from '../lib/bridge.js';

const station = (n, name, extra = {}) => ({
  stationuuid: `0000000${n}-0000-4000-8000-00000000000${n}`,
  name,
  url: `http://s.test/${n}`,
  url_resolved: `http://s.test/${n}`,
  homepage: '',
  favicon: '',
  tags: '',
  country: 'Germany',
  countrycode: 'DE',
  language: '',
  codec: 'MP3',
  bitrate: 128,
  hls: 0,
  votes: 0,
  clickcount: 10 - n,
  ...extra,
});

const lab = {
  calls: [],
  sent: [],
  top: [
    station(1, 'Jazz FM', { tags: 'jazz,swing' }),
    station(2, 'Jazz Cafe', { tags: 'jazz' }),
    station(3, 'Rock One', { tags: 'rock' }),
    station(4, '<b>Talk</b> Two', { tags: 'talk' }),
  ],
  byId: {},
  favorites: [],
  saved: [],
  nextSaved: 1,
  sleepLeft: null,
  route: { airplay: false, name: '', tv: false, detail: '' },
  snapshot: { live: false, status: 'stopped', title: '', source: '', error: '', notice: '' },
  held: new Map(), // filter text -> release function of its held answers
  hold: new Set(), // filter texts whose answers wait for release(filter text)
};
lab.byId[lab.top[0].stationuuid] = lab.top[0];
window.lab = lab;
window.station = station;
window.emit = (event, payload) => emitLocal(event, payload);
window.release = (filter) => {
  lab.hold.delete(filter);
  lab.held.get(filter)?.();
  lab.held.delete(filter);
};
window.callsOf = (name) => lab.calls.filter(([n]) => n === name).map(([, args]) => args);

const directory = new Set(['radio_stations', 'radio_categories', 'radio_station_by_id']);

async function answer(name, args) {
  switch (name) {
    case 'radio_stations': {
      if (args.by !== 'filter') return lab.top;
      const filter = JSON.parse(args.value);
      if (lab.hold.has(args.value)) {
        await new Promise((resolve) => {
          const before = lab.held.get(args.value);
          lab.held.set(args.value, () => (before?.(), resolve()));
        });
      }
      if (!('name' in filter)) return [];
      const scope = filter.tag ? ` in ${filter.tag}` : '';
      return [station(5, `${filter.name} Found${scope}`), station(6, `${filter.name} Also${scope}`)];
    }
    case 'radio_categories':
      return [{ name: 'jazz', stationcount: 9, code: '' }, { name: 'rock', stationcount: 5, code: '' }];
    case 'radio_station_by_id':
      return lab.byId[args.id] ?? null;
    case 'play_station':
      return null;
    case 'stop':
      return null;
    case 'snapshot':
      return lab.snapshot;
    case 'radio_favorites':
      return lab.favorites;
    case 'radio_favorite':
      lab.favorites = lab.favorites.filter((f) => f.stationuuid !== args.station.stationuuid);
      if (args.on) lab.favorites.push(args.station);
      return null;
    case 'radio_heard':
      return lab.saved;
    case 'radio_heard_save':
      lab.saved = lab.saved.filter((s) => s.id !== args.id);
      return null;
    case 'radio_save_song': {
      const title = lab.snapshot.title.trim();
      if (!title || !lab.snapshot.live) throw 'No song name from the station right now.';
      lab.saved.unshift({ id: lab.nextSaved++, at: Math.floor(Date.now() / 1000), song: title, station: lab.snapshot.source, url: 'http://s.test/1', saved: true });
      return title;
    }
    case 'music_search':
      if (args.site === 'apple') return `https://music.test/search?term=${encodeURIComponent(args.song)}`;
      if (args.site === 'youtube') return `https://tube.test/search?q=${encodeURIComponent(args.song)}`;
      throw 'Unknown music site';
    case 'search_song':
    case 'open_site':
      return null;
    case 'timers_state':
      return { sleep_left: lab.sleepLeft, alarm: { on: false, time: '07:00', daily: false, station: null } };
    case 'sleep_set':
      lab.sleepLeft = args.minutes == null ? null : args.minutes * 60;
      return null;
    case 'output_route':
      return lab.route;
    case 'airplay_picker':
      return null;
    case 'tv_check':
      return '';
    case 'pending_link':
      return null;
    case 'plugin:app|version':
      return '1.0.9';
    case 'visualizers_list':
      return [
        { id: 'scope', name: 'Scope', version: '1.0.0', entry: 'index.html', markets: false, builtin: true },
        { id: 'bands', name: 'Bands', version: '1.0.0', entry: 'index.html', markets: false, builtin: true },
      ];
    case 'get_setting':
      if (args.key === 'visualizer') return 'scope';
      if (args.key === 'visualizersChecked') return Math.floor(Date.now() / 1000);
      return null;
    case 'pcm_latest':
      return null;
    case 'set_setting':
    case 'report':
    case 'subscribe_pcm':
    case 'pcm_awake':
      return null;
    default:
      throw `Command ${name} not found`;
  }
}

mockBridge(async (name, args) => {
  if (name !== 'pcm_latest') lab.calls.push([name, JSON.parse(JSON.stringify(args ?? {}))]);
  if (directory.has(name) && lab.failNext === name) {
    lab.failNext = null;
    throw 'The directory did not answer';
  }
  return answer(name, args);
});

if (new URLSearchParams(location.search).has('android')) {
  window.VantuAndroid = {
    postMessage(text) {
      lab.sent.push(typeof text === 'string' ? JSON.parse(text) : { notText: text });
    },
  };
}

start({
  doc: document,
  location: { hash: '', search: '' },
  userAgent: navigator.userAgent,
  touchPoints: navigator.maxTouchPoints ?? 0,
  shell: null,
  registry,
  reload: () => location.reload(),
}).then((routed) => {
  window.routed = routed;
});
