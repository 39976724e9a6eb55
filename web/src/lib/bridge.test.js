import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// Stands in for the shell's script: answers the handshake and every call like the back end.
function fakeShell(answer) {
  const calls = [];
  const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  const onHello = () => send('vantu-bridge:ready', '');
  const onCall = (e) => {
    const msg = JSON.parse(e.detail);
    calls.push(msg);
    Promise.resolve().then(() => send('vantu-bridge:reply', JSON.stringify({ id: msg.id, ...answer(msg) })));
  };
  document.addEventListener('vantu-bridge:hello', onHello);
  document.addEventListener('vantu-bridge:call', onCall);
  return {
    calls,
    send,
    remove() {
      document.removeEventListener('vantu-bridge:hello', onHello);
      document.removeEventListener('vantu-bridge:call', onCall);
    },
  };
}

async function freshBridge() {
  vi.resetModules();
  return import('./bridge.js');
}

describe('outside the shell', () => {
  test('invoke rejects with a plain string and listen still works locally', async () => {
    const bridge = await freshBridge();
    expect(bridge.insideShell()).toBe(false);
    await expect(bridge.invoke('skin_state')).rejects.toBe('Command skin_state needs the desktop shell');
    const seen = [];
    const stop = bridge.listen('skin', (p) => seen.push(p));
    bridge.emitLocal('skin', { look: 'classic' });
    stop();
    bridge.emitLocal('skin', { look: 'original' });
    expect(seen).toEqual([{ look: 'classic' }]);
  });

  test('a mock answers values and turns throws into error strings', async () => {
    const bridge = await freshBridge();
    const remove = bridge.mockBridge((name, args) => {
      if (name === 'fail') throw new Error('no such thing');
      if (name === 'reject') return Promise.reject('plain text');
      return { name, args };
    });
    await expect(bridge.invoke('echo', { a: 1 })).resolves.toEqual({ name: 'echo', args: { a: 1 } });
    await expect(bridge.invoke('fail')).rejects.toBe('no such thing');
    await expect(bridge.invoke('reject')).rejects.toBe('plain text');
    remove();
    await expect(bridge.invoke('echo')).rejects.toBeTypeOf('string');
  });
});

describe('inside the shell', () => {
  let shell;
  afterEach(() => shell?.remove());

  test('results, error strings and out-of-order replies reach their own calls', async () => {
    shell = fakeShell((msg) => {
      if (msg.name === 'bad') return { ok: false, error: 'Command bad not found' };
      return { ok: true, value: msg.args };
    });
    const bridge = await freshBridge();
    expect(bridge.insideShell()).toBe(true);
    const [a, b, c] = await Promise.allSettled([
      bridge.invoke('first', { n: 1 }),
      bridge.invoke('bad'),
      bridge.invoke('third', { n: 3 }),
    ]);
    expect(a).toEqual({ status: 'fulfilled', value: { n: 1 } });
    expect(b).toEqual({ status: 'rejected', reason: 'Command bad not found' });
    expect(c).toEqual({ status: 'fulfilled', value: { n: 3 } });
    expect(shell.calls.map((m) => m.name)).toEqual(['first', 'bad', 'third']);
  });

  test('bytes go out as a bytes body and binary answers come back as ArrayBuffer', async () => {
    shell = fakeShell((msg) => ({ ok: true, bytes: msg.bytes ?? btoa('\x00\x01\xff') }));
    const bridge = await freshBridge();
    const back = await bridge.invoke('pcm_latest', new Uint8Array([7, 8, 9]));
    expect(shell.calls[0].bytes).toBe(btoa('\x07\x08\x09'));
    expect(shell.calls[0].args).toBeUndefined();
    expect(back).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(back)]).toEqual([7, 8, 9]);
  });

  test('events reach every listener; channels travel as ids and receive frames', async () => {
    shell = fakeShell((msg) => ({ ok: true, value: null }));
    const bridge = await freshBridge();
    const got = [];
    bridge.listen('engine', (p) => got.push(['a', p]));
    const stop = bridge.listen('engine', (p) => got.push(['b', p]));
    shell.send('vantu-bridge:event', JSON.stringify({ event: 'engine', payload: { title: '<b>x</b>' } }));
    stop();
    shell.send('vantu-bridge:event', JSON.stringify({ event: 'engine', payload: 2 }));
    shell.send('vantu-bridge:event', 'not json');
    expect(got).toEqual([
      ['a', { title: '<b>x</b>' }],
      ['b', { title: '<b>x</b>' }],
      ['a', 2],
    ]);

    const frames = [];
    const channel = new bridge.Channel((buf) => frames.push([...new Uint8Array(buf)]));
    await bridge.invoke('subscribe_pcm', { channel });
    expect(shell.calls[0].args).toEqual({ channel: channel.id });
    shell.send('vantu-bridge:frame', JSON.stringify({ channel: channel.id, data: btoa('\x01\x02') }));
    shell.send('vantu-bridge:frame', JSON.stringify({ channel: '__channel:999', data: btoa('\x03') }));
    channel.close();
    shell.send('vantu-bridge:frame', JSON.stringify({ channel: channel.id, data: btoa('\x04') }));
    expect(frames).toEqual([[1, 2]]);
  });
});

describe('window events', () => {
  let shell;
  afterEach(() => shell?.remove());

  test('drops and focus from the shell reach their own handlers until unsubscribed', async () => {
    shell = fakeShell(() => ({ ok: true, value: null }));
    const bridge = await freshBridge();
    expect(bridge.insideShell()).toBe(true);
    const drops = [];
    const focus = [];
    const stopDrops = bridge.onFileDrop((d) => drops.push(d));
    const stopFocus = bridge.onFocusChange((f) => focus.push(f));
    const window = (event, payload) => shell.send('vantu-bridge:window', JSON.stringify({ event, payload }));
    window('drop', { type: 'enter', position: { x: 3, y: 4 } });
    window('drop', { type: 'drop', paths: ['/a b/é.mp3', 7], position: { x: 5, y: 6 } });
    window('drop', { type: 'leave' });
    window('drop', { type: 'bogus' });
    window('focus', { focused: false });
    window('focus', { focused: 'yes' });
    // A program event of the same name is not a window event.
    shell.send('vantu-bridge:event', JSON.stringify({ event: 'drop', payload: { type: 'drop', paths: ['/x'] } }));
    expect(drops).toEqual([
      { type: 'enter', paths: [], position: { x: 3, y: 4 } },
      { type: 'drop', paths: ['/a b/é.mp3'], position: { x: 5, y: 6 } },
      { type: 'leave', paths: [], position: null },
    ]);
    expect(focus).toEqual([false]);
    stopDrops();
    stopFocus();
    window('drop', { type: 'enter', position: { x: 1, y: 1 } });
    window('focus', { focused: true });
    expect(drops).toHaveLength(3);
    expect(focus).toEqual([false]);
  });

  test('outside the shell the test hook stands in for the shell', async () => {
    const bridge = await freshBridge();
    const seen = [];
    const stop = bridge.onFocusChange((f) => seen.push(f));
    bridge.emitWindowLocal('focus', { focused: true });
    stop();
    bridge.emitWindowLocal('focus', { focused: false });
    expect(seen).toEqual([true]);
  });
});
