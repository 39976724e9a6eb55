import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// A frame as the back end makes it.
function frame({ heardAt = 1500, sentAt = 1000, left = () => 128, right = () => 128 } = {}) {
  const bytes = new Uint8Array(2064);
  const view = new DataView(bytes.buffer);
  view.setFloat64(0, heardAt, true);
  view.setFloat64(8, sentAt, true);
  for (let i = 0; i < 1024; i++) {
    bytes[16 + i] = left(i);
    bytes[1040 + i] = right(i);
  }
  return bytes;
}

async function freshPcm() {
  vi.resetModules();
  const bridge = await import('./lib/bridge.js');
  const pcm = await import('./pcm.js');
  return { bridge, pcm };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('readFrame', () => {
  const ORIGIN = 1_700_000_000_000;
  beforeEach(() => vi.stubGlobal('performance', { timeOrigin: ORIGIN, now: () => 250.5 }));
  afterEach(() => vi.unstubAllGlobals());

  test('reads the clocks, both channels and their average', async () => {
    const { pcm } = await freshPcm();
    const now = ORIGIN + 250.5;
    expect(pcm.nowMs()).toBe(now);
    const f = pcm.readFrame(frame({ heardAt: 1040, sentAt: 1000, left: (i) => i % 256, right: () => 255 }).buffer);
    expect(f.sentAt).toBe(1000);
    expect(f.heardAt).toBe(now + 40);
    expect(f.left).toHaveLength(1024);
    expect(f.right[1023]).toBe(255);
    expect(f.left[3]).toBe(3);
    expect(f.mono[3]).toBe((3 + 255) >> 1);
    expect(f.mono[255]).toBe(255);
  });

  test.each([
    ['a negative lag', 900, 0],
    ['a lag beyond five seconds', 1000 + 7000, 5000],
    ['a lag that is not a number', NaN, 0],
  ])('clamps %s', async (_, heardAt, lag) => {
    const { pcm } = await freshPcm();
    expect(pcm.readFrame(frame({ heardAt, sentAt: 1000 })).heardAt).toBe(ORIGIN + 250.5 + lag);
  });

  test('reads a frame inside a larger buffer at its offset', async () => {
    const { pcm } = await freshPcm();
    const big = new Uint8Array(4000);
    big.set(frame({ sentAt: 77, left: () => 9 }), 100);
    const f = pcm.readFrame(big.subarray(100));
    expect(f.sentAt).toBe(77);
    expect(f.left[0]).toBe(9);
  });
});

describe('FrameQueue', () => {
  test('shows the newest frame due, keeps it while none is due, null before the first', async () => {
    const { pcm } = await freshPcm();
    const q = new pcm.FrameQueue();
    expect(q.at(0)).toBeNull();
    const a = { heardAt: 100 };
    const b = { heardAt: 115 };
    const c = { heardAt: 130 };
    [a, b, c].forEach((f) => q.push(f));
    expect(q.at(50)).toBeNull();
    expect(q.at(120)).toBe(b);
    expect(q.at(125)).toBe(b);
    expect(q.at(130)).toBe(c);
    expect(q.frames).toHaveLength(0);
    expect(q.at(1000)).toBe(c);
  });

  test('frames due 7 s ahead jump straight to the newest', async () => {
    const { pcm } = await freshPcm();
    const q = new pcm.FrameQueue();
    const frames = [7000, 7015, 7030].map((heardAt) => ({ heardAt }));
    frames.forEach((f) => q.push(f));
    expect(q.at(0)).toBe(frames[2]);
    expect(q.frames).toHaveLength(0);
    q.push({ heardAt: 5900 });
    expect(q.at(0)).toBe(frames[2]); // within 6 s: waits
  });

  test('holds at most 600 frames, dropping the oldest', async () => {
    const { pcm } = await freshPcm();
    const q = new pcm.FrameQueue();
    for (let i = 0; i < 650; i++) q.push({ heardAt: i });
    expect(q.frames).toHaveLength(600);
    expect(q.frames[0].heardAt).toBe(50);
  });
});

describe('subscribing and polling', () => {
  test('subscribePcm sends a channel and parses each frame it brings', async () => {
    const { bridge, pcm } = await freshPcm();
    const calls = [];
    bridge.mockBridge((name, args) => {
      calls.push([name, args]);
      return null;
    });
    const seen = [];
    await expect(pcm.subscribePcm((f) => seen.push(f))).resolves.toBeNull();
    expect(calls).toHaveLength(1);
    expect(calls[0][0]).toBe('subscribe_pcm');
    const channel = calls[0][1].channel;
    expect(JSON.stringify(calls[0][1])).toMatch(/"channel":"__channel:\d+"/);
    bridge.deliverFrame(channel, frame({ sentAt: 42 }));
    bridge.deliverFrame(channel, new Uint8Array(10));
    expect(seen.map((f) => f.sentAt)).toEqual([42]);
  });

  test('pollPcm passes on new frames only, ignores short answers, never overlaps calls', async () => {
    vi.useFakeTimers();
    const { bridge, pcm } = await freshPcm();
    const answers = [new ArrayBuffer(0), frame({ sentAt: 1 }).buffer, frame({ sentAt: 1 }).buffer, frame({ sentAt: 2 }).buffer];
    let calls = 0;
    let release = null;
    bridge.mockBridge((name) => {
      expect(name).toBe('pcm_latest');
      calls++;
      const answer = answers.shift() ?? new ArrayBuffer(0);
      if (calls === 3) return new Promise((resolve) => (release = () => resolve(answer)));
      return answer;
    });
    const seen = [];
    const stop = await pcm.pollPcm((f) => seen.push(f.sentAt));
    await vi.advanceTimersByTimeAsync(15 * 2);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(15 * 5); // the third call still waits
    expect(calls).toBe(3);
    release();
    await vi.advanceTimersByTimeAsync(15 * 2);
    expect(calls).toBe(5);
    expect(seen).toEqual([1, 2]);
    stop();
    await vi.advanceTimersByTimeAsync(15 * 4);
    expect(calls).toBe(5);
  });

  test.each([
    ['a desktop window', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 0, []],
    ['a phone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', 0, [{ awake: false }]],
    ['a touch Macintosh', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15)', 5, [{ awake: false }]],
  ])('keepAwake on %s', async (_, agent, touch, expected) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    vi.spyOn(navigator, 'maxTouchPoints', 'get').mockReturnValue(touch);
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const { bridge, pcm } = await freshPcm();
    const sent = [];
    bridge.mockBridge((name, args) => {
      if (name === 'pcm_awake') sent.push(args);
      if (name === 'pcm_awake') throw new Error('ignored');
      return null;
    });
    pcm.keepAwake();
    pcm.keepAwake(); // once per page
    document.dispatchEvent(new Event('visibilitychange'));
    await Promise.resolve();
    expect(sent).toEqual(expected);
  });
});
