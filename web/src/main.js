// Entry module of the page: routes this window to its view once.
import { start } from './router.js';
import * as registry from './views.js';
import { insideShell, invoke, listen } from './lib/bridge.js';

start({
  doc: document,
  location: window.location,
  userAgent: navigator.userAgent,
  touchPoints: navigator.maxTouchPoints ?? 0,
  shell: insideShell() ? { invoke, listen } : null,
  registry,
  reload: () => window.location.reload(),
})
  .catch((err) => console.error('the page could not start:', err))
  .finally(() => {
    // Lets tests and the shell see that routing has finished.
    document.body.dataset.loaded = 'yes';
  });
