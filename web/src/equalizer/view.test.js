import { describe, it, expect } from 'vitest';
import { mount, unmount, flushSync, tick } from 'svelte';
import { mockBridge, emitLocal } from '../lib/bridge.js';
import Equalizer from './Equalizer.svelte';
import EqualizerOriginal from './EqualizerOriginal.svelte';

const ROCK = { name: 'Rock', preamp: -2, bands: [4.5, 3, -1, -2.5, -1, 1.5, 3.5, 4.5, 4.5, 4.5], builtin: true };
const FLAT = { name: 'Flat', preamp: 0, bands: Array(10).fill(0), builtin: true };

// Mounts `Component` over a bridge whose "snapshot" holds `eq` and whose "eq_presets" is
// `presets`; `answer` may answer other commands first. Every command sent lands in `sent`.
async function mountView(Component, { eq, presets, answer = () => undefined }) {
  const sent = [];
  mockBridge(async (name, args) => {
    sent.push([name, args]);
    const own = answer(name, args);
    if (own !== undefined) return own;
    if (name === 'snapshot') return { eq };
    if (name === 'eq_presets') return presets;
    return null;
  });
  const target = document.createElement('div');
  document.body.append(target);
  const view = mount(Component, { target });
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
  return { sent, target, view };
}

describe('EqualizerOriginal', () => {
  it('shows the engine settings, names the preset and applies a chosen one', async () => {
    const { sent, target, view } = await mountView(EqualizerOriginal, {
      eq: { on: true, preamp: ROCK.preamp, bands: [...ROCK.bands] },
      presets: [FLAT, ROCK],
    });
    expect(target.querySelector('.screen').textContent).toBe('Rock');
    expect(target.querySelector('.chip').classList.contains('lit')).toBe(true);
    target.querySelector('.presets').click();
    flushSync();
    [...target.querySelectorAll('.menu button')].find((b) => b.textContent === 'Flat').click();
    await tick();
    expect(sent.find(([n]) => n === 'eq_set')).toEqual(['eq_set', { eq: { on: true, preamp: 0, bands: Array(10).fill(0) }, save: true }]);
    emitLocal('engine', { eq: { on: false, preamp: 0, bands: Array(10).fill(0) } });
    flushSync();
    expect(target.querySelector('.screen').textContent).toBe('Flat');
    unmount(view);
  });
});


describe('Equalizer (classic)', () => {
  it('names the preset on its button and sends the on switch', async () => {
    const { sent, target, view } = await mountView(Equalizer, {
      eq: { on: false, preamp: ROCK.preamp, bands: [...ROCK.bands] },
      presets: [ROCK],
    });
    const presets = target.querySelector('[aria-label^="Presets:"]');
    expect(presets.getAttribute('title')).toBe('Presets: Rock');
    target.querySelector('[aria-label="Equalizer on or off"]').click();
    await tick();
    expect(sent.find(([n]) => n === 'eq_set')[1]).toEqual({ eq: { on: true, preamp: ROCK.preamp, bands: ROCK.bands }, save: true });
    expect(target.querySelectorAll('[role="slider"]')).toHaveLength(11);
    unmount(view);
  });

  it('pops the presets menu up under its button after reloading the presets, and runs the choice', async () => {
    let menu = null;
    const { sent, target, view } = await mountView(Equalizer, {
      eq: { on: true, preamp: ROCK.preamp, bands: [...ROCK.bands] },
      presets: [FLAT, ROCK],
      answer: (name, args) => {
        if (name !== 'plugin:menu|popup') return undefined;
        menu = args;
        return args.items.find((it) => it.label === 'Reset to Flat').id;
      },
    });
    const before = sent.filter(([n]) => n === 'eq_presets').length;
    target.querySelector('[aria-label^="Presets:"]').click();
    await new Promise((r) => setTimeout(r, 0));
    await tick();
    // The list is asked for again before the menu is built; the menu names the current one.
    expect(sent.filter(([n]) => n === 'eq_presets').length).toBe(before + 1);
    expect(menu).not.toBeNull();
    expect(menu.items.filter((it) => it.kind === 'check').map((it) => [it.label, it.checked])).toEqual([
      ['Flat', false],
      ['Rock', true],
    ]);
    expect(Number.isFinite(menu.x) && Number.isFinite(menu.y)).toBe(true);
    expect(sent.find(([n]) => n === 'eq_set')[1]).toEqual({ eq: { on: true, preamp: 0, bands: Array(10).fill(0) }, save: true });
    unmount(view);
  });
});
