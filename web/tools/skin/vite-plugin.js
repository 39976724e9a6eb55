// Serves the built-in skin to pages outside the desktop shell at
// /assets/skins/korv-default/: written into the page build, and answered by the
// development server.
import { drawSkin } from './draw.js';

const FOLDER = 'assets/skins/korv-default/';

export function defaultSkin() {
  let files;
  const skin = () => (files ??= drawSkin());
  return {
    name: 'vantu-default-skin',
    configureServer(server) {
      server.middlewares.use('/' + FOLDER, (req, res, next) => {
        const name = decodeURIComponent((req.url ?? '').replace(/^\/+/, '').split('?')[0]);
        const bytes = Object.hasOwn(skin(), name) ? skin()[name] : null;
        if (!bytes) return next();
        res.setHeader('Content-Type', name.endsWith('.txt') ? 'text/plain; charset=utf-8' : 'image/png');
        res.end(bytes);
      });
    },
    generateBundle() {
      for (const [name, source] of Object.entries(skin()))
        this.emitFile({ type: 'asset', fileName: FOLDER + name, source });
    },
  };
}
