// Facts of the sprite tables that a typing slip would break.
import { describe, expect, it } from 'vitest';
import { GLYPHS, TITLE_FONT, eqSliderFrame, volumeFrame } from './tables.js';

describe('sprite tables', () => {
  it('gives every title-font glyph five rows of one width from 1 to 5', () => {
    for (const [ch, rows] of Object.entries(TITLE_FONT)) {
      expect(rows, ch).toHaveLength(5);
      expect(new Set(rows.map((r) => r.length)).size, ch).toBe(1);
      expect(rows[0].length >= 1 && rows[0].length <= 5 && rows.every((r) => /^[01]+$/.test(r)), ch).toBe(true);
    }
    expect(Object.keys(TITLE_FONT)).toHaveLength(65);
  });

  it('places the skin font cells as the classic bitmap holds them', () => {
    expect(GLYPHS.a).toEqual([0, 0]);
    expect(GLYPHS.z).toEqual([0, 25]);
    expect(GLYPHS[' ']).toEqual([0, 30]);
    expect(GLYPHS['\u2026']).toEqual([1, 10]);
    expect(GLYPHS['#']).toEqual([1, 30]);
    expect(GLYPHS['*']).toEqual([2, 4]);
    expect(GLYPHS['<']).toBe(GLYPHS['[']);
    expect(GLYPHS['`']).toBe(GLYPHS["'"]);
    // No two characters share a cell except the eight borrowers.
    const cells = new Set(Object.values(GLYPHS).map(String));
    expect(Object.keys(GLYPHS).length - cells.size).toBe(8);
  });

  it('steps the slider frames', () => {
    expect(volumeFrame(27)).toEqual([0, 405, 68, 13]);
    expect(eqSliderFrame(13)).toEqual([208, 164, 14, 63]);
    expect(eqSliderFrame(14)).toEqual([13, 229, 14, 63]);
  });
});
