// The MilkDrop-preset renderer over WebGL 2, fed by hand with time-domain bytes: no audio
// graph, so it draws exactly the frames the window schedules.
import butterchurn from 'butterchurn';
import butterchurnPresets from 'butterchurn-presets';
import { sortedPresets } from './visualizer.js';

/** The preset pack in its fixed order: [name, preset] pairs sorted by name. */
export function presetPack() {
  return sortedPresets(butterchurnPresets.getPresets());
}

/**
 * A renderer on `canvas` of width x height device pixels: `resize(w, h)`,
 * `load(preset, blendSeconds)`, `render(mono, left, right)` (1,024 bytes each, 128 is silence).
 */
export function createMilkdrop(canvas, width, height) {
  const vis = butterchurn.createVisualizer(null, canvas, { width, height, pixelRatio: 1 });
  return {
    resize(w, h) {
      vis.setRendererSize(w, h);
    },
    load(preset, blendSeconds) {
      vis.loadPreset(preset, blendSeconds);
    },
    render(mono, left, right) {
      vis.render({ audioLevels: { timeByteArray: mono, timeByteArrayL: left, timeByteArrayR: right } });
    },
  };
}
