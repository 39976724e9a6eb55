// The skin kit and the classic title bar, with the page made to look as if it ran inside the
// shell (the bridge's greeting answered) and the commands answered by mockBridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The shell's bridge script answers the page's greeting; here the test does.
document.addEventListener('vantu-bridge:hello', () => document.dispatchEvent(new CustomEvent('vantu-bridge:ready')));

let focusHandlers = [];
vi.mock('./links.js', () => ({
  dragWindow: () => ({}),
  onFocusChange: (fn) => {
    focusHandlers.push(fn);
    return () => {};
  },
  closeWindow: vi.fn(),
  minimizeWindow: vi.fn(),
}));

// A 2-D context that records what is drawn (happy-dom has none).
function recordingContext() {
  const ctx = { fillStyle: '', fills: [], clears: 0 };
  ctx.clearRect = () => {
    ctx.clears++;
    ctx.fills = [];
  };
  ctx.fillRect = (x, y, w, h) => ctx.fills.push([x, y, w, h, ctx.fillStyle]);
  return ctx;
}
const contexts = new WeakMap();
HTMLCanvasElement.prototype.getContext = function () {
  if (!contexts.has(this)) contexts.set(this, recordingContext());
  return contexts.get(this);
};

const STATE = {
  look: 'classic',
  current: 'Blue Steel',
  installed: ['Blue Steel'],
  version: 3,
  colors: { normal: '#10ff10', current: '#ffee00', normal_bg: '#001100', selected_bg: '#223344', font: 'a"b\\c' },
  vis: [],
};

// Fresh copies of the modules for each test: the page follows the skin once per load.
async function fresh() {
  vi.resetModules();
  const svelte = await import('svelte');
  const bridge = await import('../lib/bridge.js');
  const skin = await import('./skin.svelte.js');
  const { default: SkinFrame } = await import('./SkinFrame.svelte');
  const calls = [];
  bridge.mockBridge((name) => {
    calls.push(name);
    if (name === 'skin_state') return structuredClone(STATE);
    throw `Command ${name} not found`;
  });
  const mounted = [];
  const mountFrame = (title) => {
    const target = document.createElement('div');
    document.body.append(target);
    mounted.push(svelte.mount(SkinFrame, { target, props: { title } }));
    svelte.flushSync();
    return target;
  };
  return { svelte, bridge, skin, calls, mountFrame, mounted };
}

let current;
beforeEach(async () => {
  focusHandlers = [];
  delete globalThis.__KORV_SKIN_BASE__;
  document.body.innerHTML = '';
  document.body.removeAttribute('style');
  window.innerWidth = 320;
  current = await fresh();
});
afterEach(() => {
  for (const m of current.mounted) current.svelte.unmount(m);
  delete globalThis.__KORV_SKIN_BASE__;
});

// The runtime of the fresh modules.
const flushSync = () => current.svelte.flushSync();
const settle = async () => {
  for (let i = 0; i < 5; i++) await current.svelte.tick();
  flushSync();
};
const urls = (root) => [...root.querySelectorAll('[style]')].map((e) => e.style.backgroundImage).filter(Boolean);

describe('skin state and addresses', () => {
  it('uses version 0 and the default colours before the answer, then the answer', async () => {
    const { skin, mountFrame } = current;
    expect(skin.skinState.version).toBe(0);
    expect(skin.skinState.colors).toEqual({
      normal: '#00E000',
      current: '#FFFFFF',
      normal_bg: '#000000',
      selected_bg: '#1E3A8A',
      font: 'Arial',
    });
    expect(skin.skinUrl('pledit')).toBe('url("skin://localhost/pledit?v=0")');
    const frame = mountFrame('Vantu Radio Stations');
    expect(urls(frame).every((u) => u.includes('?v=0'))).toBe(true);
    expect(document.body.style.getPropertyValue('--pl-normal')).toBe('#00E000');
    await settle();
    expect(skin.skinState.current).toBe('Blue Steel');
    expect(urls(frame).every((u) => u === 'url("skin://localhost/pledit?v=3")')).toBe(true);
    expect(document.body.style.getPropertyValue('--pl-bg')).toBe('#001100');
  });

  it('asks for the state once however many views mount', async () => {
    const { mountFrame, calls } = current;
    mountFrame('a');
    mountFrame('b');
    current.skin.followSkin();
    await settle();
    expect(calls.filter((c) => c === 'skin_state')).toHaveLength(1);
  });

  it('changes every address with a "skin" event', async () => {
    const { mountFrame, bridge, skin } = current;
    const frame = mountFrame('Vantu Radio Library');
    await settle();
    const before = urls(frame).length;
    bridge.emitLocal('skin', { ...STATE, current: null, version: 7 });
    flushSync();
    expect(skin.skinState.current).toBe(null);
    const after = urls(frame);
    expect(after).toHaveLength(before);
    expect(after.every((u) => u.endsWith('?v=7")'))).toBe(true);
  });

  it('invokes nothing with the base override, and its addresses end in .png', async () => {
    const { skin, calls, mountFrame } = current;
    globalThis.__KORV_SKIN_BASE__ = '/fixture/';
    mountFrame('x');
    await settle();
    expect(calls).toEqual([]);
    expect(skin.skinUrl('main')).toBe('url("/fixture/main.png?v=0")');
  });

  it.each([
    [{ override: null, inside: true, userAgent: 'X11; Linux' }, 'skin://localhost/', false],
    [{ override: null, inside: true, userAgent: 'Windows NT 10.0' }, 'http://skin.localhost/', false],
    [{ override: null, inside: false, userAgent: 'X11; Linux' }, '/assets/skins/korv-default/', true],
    [{ override: 'skins/', inside: true, userAgent: 'X11' }, 'skins/', true],
  ])('takes bitmaps from %j', (env, base, png) => {
    expect(current.skin.skinBase(env)).toEqual({ base, png });
  });

  it('writes one sprite box', () => {
    expect(current.skin.sprite('cbuttons', [23, 18, 23, 18], [39, 88])).toBe(
      'background-image: url("skin://localhost/cbuttons?v=0"); background-position: -23px -18px; ' +
        'width: 23px; height: 18px; left: 39px; top: 88px;',
    );
  });

  it.each([
    ['É', 'e'],
    ['ß', ' '],
    ['Å', 'å'],
    ['<', '['],
    ['Q', 'q'],
    ['\u{1F600}', ' '],
  ])('finds the cell of %s where %s is', (ch, as) => {
    const { glyph, GLYPHS } = current.skin;
    const [row, col] = GLYPHS[as];
    expect(glyph(ch)).toEqual([col * 5, row * 6, 5, 6]);
  });
});

describe('title bar', () => {
  it.each([
    [170, 100, 2, 75],
    [600, 300, 10, 275],
    [201, 101, 3, 76],
    [40, 100, 2, 75],
  ])('is ceil(%i / 2) skin pixels wide, at least %i, with %i tiles', async (inner, a, tiles, right) => {
    const { frameLayout } = await import('./frame.js');
    const layout = frameLayout(inner, 'x');
    expect([layout.a, layout.tiles.length, layout.right]).toEqual([a, tiles, right]);
    expect(layout.tiles.at(-1)).toBe(25 * tiles);
  });

  it('sets the skin font as a valid CSS string', async () => {
    current.mountFrame('x');
    await settle();
    const font = document.body.style.getPropertyValue('--pl-font');
    expect(font).toBe('"a\\"b\\\\c", Arial, sans-serif');
    // One CSS string that reads back as the name, then the two fallbacks.
    const [, string] = font.match(/^"((?:[^"\\\n]|\\.)*)", Arial, sans-serif$/);
    expect(string.replace(/\\(.)/g, '$1')).toBe('a"b\\c');
    expect((await import('./frame.js')).cssString('x\ny')).toBe('"x\\a y"');
  });

  it('draws the pieces, the band and the title for the window width', async () => {
    const frame = current.mountFrame('Vantu radio~1');
    await settle();
    const bar = frame.querySelector('.frame');
    expect(bar.style.width).toBe('160px');
    const boxes = [...bar.querySelectorAll('.frame > div.abs')];
    const at = (e) => [e.style.left, e.style.backgroundPosition, e.style.width];
    // top-left, five tiles, top-right, then the band
    expect(boxes.slice(0, 7).map(at)).toEqual([
      ['0px', '0px 0px', '25px'],
      ...[25, 50, 75, 100, 125].map((x) => [`${x}px`, '-127px 0px', '25px']),
      ['135px', '-153px 0px', '25px'],
    ]);
    // "VANTU RADIO~1": the "~" has no glyph; d = 56, b = 68, g = round(92 / 2)
    const band = boxes[7];
    expect([band.style.left, band.style.backgroundPosition, band.style.width]).toEqual(['46px', '-3px 0px', '1px']);
    expect(band.style.transform).toBe('scaleX(68)');
    const canvas = bar.querySelector('canvas');
    expect(canvas.width).toBe(56);
    expect(canvas.parentElement.style.left).toBe('52px');
    const { fills } = canvas.getContext('2d');
    expect(fills.every((f) => f[4] === '#ffee00')).toBe(true);
    const lit = new Set(fills.map(([x, y]) => `${x},${y}`));
    // "O" spans 47 to 50 and its gap is 51; the "~" adds only the gap 52; "1" starts at 53
    expect(['48,0', '49,0', '54,0', '53,1', '54,1', '55,4'].filter((p) => !lit.has(p))).toEqual([]);
    expect([...lit].filter((p) => /^5[12],/.test(p) || p === '53,0')).toEqual([]);
    expect(lit.size).toBe(fills.length);
  });

  it('turns to the unfocused pieces and colour after a blur', async () => {
    const frame = current.mountFrame('Vantu Radio Library');
    await settle();
    for (const fn of focusHandlers) fn(false);
    flushSync();
    const boxes = [...frame.querySelectorAll('.frame > div.abs')];
    expect(boxes[0].style.backgroundPosition).toBe('0px -21px');
    expect(boxes.at(-2).style.backgroundPosition).toBe('-3px -21px');
    const { fills } = frame.querySelector('canvas').getContext('2d');
    expect(fills.length).toBeGreaterThan(0);
    expect(fills.every((f) => f[4] === '#10ff10')).toBe(true);
  });

  it('shows the pressed close cell only while held, and closes on a click', async () => {
    const links = await import('./links.js');
    const frame = current.mountFrame('x');
    const close = frame.querySelector('button[aria-label="Close"]');
    expect([close.style.left, close.style.top, close.style.backgroundImage]).toEqual(['149px', '3px', '']);
    close.dispatchEvent(new PointerEvent('pointerdown', { button: 0, bubbles: true }));
    flushSync();
    expect(close.style.backgroundPosition).toBe('-52px -42px');
    window.dispatchEvent(new PointerEvent('pointerup', { button: 0 }));
    flushSync();
    expect(close.style.backgroundImage).toBe('');
    close.click();
    expect(links.closeWindow).toHaveBeenCalled();
  });
});
