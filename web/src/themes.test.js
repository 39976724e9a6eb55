import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PALETTE, THEMES, applyTheme, currentTheme, followTheme, recolor, setTheme, toHsl } from './themes.js';

const byId = (id) => THEMES.find((t) => t.id === id);
const colour = (id, hex) => recolor(byId(id), ...toHsl(hex));

beforeEach(() => {
  localStorage.clear();
  document.body.removeAttribute('style');
  document.body.removeAttribute('data-theme');
});
afterEach(() => localStorage.clear());

describe('recolouring', () => {
  it.each([
    ['amber', '57e544', 'hsl(38.9 64.2% 58.2%)'],
    // the lightness raised by midnight's lift
    ['midnight', '57e544', 'hsl(202.9 60.5% 64.2%)'],
    ['amber', '57e544b0', 'hsl(38.9 64.2% 58.2% / 0.690)'],
    // a grey: the tint's hue, 4 % times (1 - |0.133 - 0.45|)
    ['graphite', '222', 'hsl(215 2.7% 13.3%)'],
    // a dark green below the lift's threshold keeps its lightness
    ['midnight', '1d6a14', 'hsl(203.7 54.6% 24.7%)'],
  ])('%s turns %s into %s', (id, hex, want) => {
    expect(colour(id, hex)).toBe(want);
  });

  it('leaves a colour that is neither accent nor grey as it is under every theme', () => {
    const [h, s, l] = toHsl('ff8a7a');
    expect(h).toBeCloseTo(7.2, 1);
    const want = `hsl(${h} ${s * 100}% ${l * 100}%)`;
    for (const t of THEMES) expect(recolor(t, h, s, l)).toBe(want);
  });

  it('reads short, alpha and grey forms', () => {
    expect(toHsl('0008')).toEqual([0, 0, 0, 0x88 / 255]);
    expect(toHsl('fff')).toEqual([0, 0, 1, 1]);
    const [h, s, l] = toHsl('57e544');
    expect([h.toFixed(1), s.toFixed(3), l.toFixed(3)]).toEqual(['112.9', '0.756', '0.582']);
    // blue the largest, and red the largest with green below blue
    expect(toHsl('0000ff')[0]).toBe(240);
    expect(toHsl('ff0080')[0]).toBeCloseTo(329.9, 1);
  });
});

describe('choosing a theme', () => {
  const vars = () => PALETTE.filter((hex) => document.body.style.getPropertyValue(`--c-${hex}`) !== '');

  it('lists the five themes in order, the default first', () => {
    expect(THEMES.map((t) => t.id)).toEqual(['', 'midnight', 'amber', 'dusk', 'graphite']);
    expect(PALETTE).toHaveLength(67);
    expect(new Set(PALETTE).size).toBe(67);
  });

  it('stores the id, sets every variable, and the default removes them all', () => {
    setTheme('midnight');
    expect(localStorage.getItem('korv.theme')).toBe('midnight');
    expect(vars()).toHaveLength(67);
    expect(document.body.style.getPropertyValue('--c-57e544')).toBe('hsl(202.9 60.5% 64.2%)');
    expect(document.body.getAttribute('data-theme')).toBe('midnight');
    setTheme('');
    expect(vars()).toEqual([]);
    expect(document.body.getAttribute('data-theme')).toBe('');
  });

  it('takes an unknown or missing id as the default', () => {
    expect(currentTheme()).toBe(THEMES[0]);
    localStorage.setItem('korv.theme', 'neon');
    expect(currentTheme()).toBe(THEMES[0]);
    applyTheme(currentTheme());
    expect(vars()).toEqual([]);
  });

  it('follows a choice made in another window', () => {
    localStorage.setItem('korv.theme', 'amber');
    followTheme();
    expect(document.body.getAttribute('data-theme')).toBe('amber');
    localStorage.setItem('korv.theme', 'dusk');
    window.dispatchEvent(new StorageEvent('storage', { key: 'other' }));
    expect(document.body.getAttribute('data-theme')).toBe('amber');
    window.dispatchEvent(new StorageEvent('storage', { key: 'korv.theme' }));
    expect(document.body.getAttribute('data-theme')).toBe('dusk');
  });
});
