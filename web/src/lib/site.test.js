import { describe, expect, it } from 'vitest';
import { SITE_DOMAIN, sitePage } from './site.js';

describe('site pages', () => {
  it('are https addresses on the configured domain', () => {
    expect(SITE_DOMAIN).toBe(process.env.VANTU_SITE_DOMAIN || 'vantu-radio.invalid');
    for (const path of ['help', '/help']) expect(sitePage(path)).toBe(`https://${SITE_DOMAIN}/help`);
    // The host is followed by "/", as "open_site" requires.
    expect(sitePage()).toBe(`https://${SITE_DOMAIN}/`);
  });
});
