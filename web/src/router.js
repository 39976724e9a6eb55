// Picks the view of a window from its label, its device and the look, once per page.
import { mount } from 'svelte';

const TITLES = {
  library: 'Vantu Radio Library',
  radio: 'Vantu Radio Stations',
  visualizer: 'Vantu Radio Visualizer',
  playlist: 'Vantu Radio Playlist',
};

const DESKTOP_VIEWS = {
  visualizer: ['Visualizer', 'Visualizer'],
  eq: ['Equalizer', 'EqualizerOriginal'],
  playlist: ['Playlist', 'PlaylistOriginal'],
  library: ['Library', 'Library'],
  radio: ['Radio', 'Radio'],
};

/** The window's label and the kind of screen: "tv", "tablet", "phone" or "desktop". */
export function route(hash, search, userAgent, touchPoints) {
  let label = (hash || '').replace(/^#/, '');
  if (label === '' && search === '?tv') label = 'tv';
  const ua = userAgent || '';
  if (label === 'tv') return { label, kind: 'tv' };
  const android = ua.indexOf('Android');
  if (
    ua.includes('iPad') ||
    (android >= 0 && !ua.slice(android).includes('Mobile')) ||
    (ua.includes('Macintosh') && touchPoints > 1)
  ) {
    return { label, kind: 'tablet' };
  }
  if (ua.includes('iPhone') || android >= 0) return { label, kind: 'phone' };
  return { label, kind: 'desktop' };
}

/** The title of the window's title bar in a look, or null for a window without one. */
export function titleFor(label, look) {
  if (label === 'playlist' && look === 'classic') return null;
  return Object.hasOwn(TITLES, label) ? TITLES[label] : null;
}

/** The name of the desktop view for a label in a look. */
export function viewFor(label, look) {
  const pair = Object.hasOwn(DESKTOP_VIEWS, label) ? DESKTOP_VIEWS[label] : ['Player', 'PlayerOriginal'];
  return pair[look === 'classic' ? 0 : 1];
}

async function mountFrom(loader, target, props) {
  if (!loader) return null;
  const module = await loader();
  return mount(module.default, { target, props });
}

/**
 * Routes the page: sets the body classes, mounts the title bar and the view, and in the main
 * window runs the self-test and schedules the update check. `shell` is null outside the
 * desktop shell, else { invoke, listen }. Resolves once everything is mounted.
 */
export async function start({ doc, location, userAgent, touchPoints, shell, registry, reload }) {
  const { VIEWS, BARS, HELPERS, WITH_CHROME, loadChrome } = registry;
  const body = doc.body;
  const app = doc.getElementById('app');
  const { label, kind } = route(location.hash, location.search, userAgent, touchPoints);

  if (kind !== 'desktop') {
    body.classList.add('original');
    await mountFrom(VIEWS[{ tv: 'Tv', tablet: 'Tablet', phone: 'Phone' }[kind]], app, {});
    return { label, kind, look: 'original' };
  }

  let look = 'classic';
  if (shell) {
    try {
      const state = await shell.invoke('skin_state');
      if (state && typeof state.look === 'string') look = state.look;
    } catch {
      // Without the skin state the window keeps the classic look.
    }
    const started = look;
    // A change of look re-routes every window; a new skin within the classic look does not.
    shell.listen('skin', (state) => {
      if (state && state.look !== started) reload();
    });
  }

  const classic = look === 'classic';
  body.classList.add(classic ? 'museum' : 'original');
  if (!classic && HELPERS.themes) (await HELPERS.themes()).followTheme();

  const viewName = viewFor(label, look);
  const title = titleFor(label, look);
  const pending = [];
  if (title !== null) {
    const bar = doc.createElement('div');
    bar.id = 'bar';
    app.before(bar);
    if (classic) {
      body.classList.add('with-frame');
      pending.push(mountFrom(BARS.SkinFrame, bar, { title }));
    } else {
      body.classList.add('with-bar');
      pending.push(mountFrom(BARS.WindowBar, bar, { title, overlay: label === 'visualizer' }));
    }
  }
  if (WITH_CHROME.has(viewName)) pending.push(loadChrome());
  pending.push(mountFrom(VIEWS[viewName], app, {}));

  if (shell && (label === 'main' || label === '')) {
    // The self-test always answers null; a failure schedules the update check all the same.
    shell
      .invoke('selftest')
      .catch(() => null)
      .then(async () => {
        if (HELPERS.updates) (await HELPERS.updates()).checkLater();
      });
  }

  await Promise.all(pending);
  return { label, kind, look };
}
