// The program's own web site, as the build configured it (its "Service hosts").
export const SITE_DOMAIN = __VANTU_SITE_DOMAIN__;

// The address of one of the site's pages: "https://", the site's host, then the path. The
// back end's "open_site" opens exactly such addresses.
export function sitePage(path = '/') {
  return `https://${SITE_DOMAIN}${path.startsWith('/') ? path : `/${path}`}`;
}
