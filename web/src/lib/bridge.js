// The page's side of the command bridge: commands, events and binary channels.
//
// Inside the desktop shell a script of the shell (in a separate script world of the top
// frame) carries messages between this module and the back end; the two talk through DOM
// events on `document` whose details are JSON texts. Outside the shell (a plain browser,
// Vitest) there is no bridge: `insideShell()` is false, `invoke` rejects with a text unless
// a mock is installed, and `listen` handlers only hear `emitLocal`.
//
//   invoke(name, args)   -> Promise resolving to the result (an ArrayBuffer for binary
//                           answers) or rejecting with the error text as a plain string
//   listen(event, fn)    -> unlisten function; fn receives the event's payload
//   new Channel(fn)      -> a binary channel; pass it as a command argument, fn receives
//                           each frame as an ArrayBuffer
//   mockBridge(fn)       -> tests and browser development: answer invoke() with fn(name, args)
//   onFileDrop(fn)       -> unsubscribe function; fn receives { type, paths, position } of
//                           files dragged from other programs onto this window
//   onFocusChange(fn)    -> unsubscribe function; fn receives whether this window has the focus

const CALL = 'vantu-bridge:call';
const REPLY = 'vantu-bridge:reply';
const EVENT = 'vantu-bridge:event';
const FRAME = 'vantu-bridge:frame';
const WINDOW = 'vantu-bridge:window';
const HELLO = 'vantu-bridge:hello';
const READY = 'vantu-bridge:ready';

const pending = new Map(); // call id -> { resolve, reject }
const listeners = new Map(); // event name -> Set of handlers
const windowListeners = new Map(); // this window's own event name -> Set of handlers
const channels = new Map(); // channel id -> Channel
let nextCall = 1;
let nextChannel = 1;
let shell = null; // null: not probed yet
let mock = null;

function probe() {
  if (shell !== null) return shell;
  shell = false;
  if (typeof document === 'undefined') return shell;
  const onReady = () => {
    shell = true;
  };
  document.addEventListener(READY, onReady);
  document.dispatchEvent(new CustomEvent(HELLO, { detail: '' }));
  document.removeEventListener(READY, onReady);
  if (shell) attach();
  return shell;
}

function attach() {
  document.addEventListener(REPLY, (e) => {
    const msg = parse(e.detail);
    if (!msg) return;
    const call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if (msg.ok) call.resolve('bytes' in msg ? fromBase64(msg.bytes) : msg.value);
    else call.reject(String(msg.error));
  });
  document.addEventListener(EVENT, (e) => {
    const msg = parse(e.detail);
    if (msg && typeof msg.event === 'string') deliver(msg.event, msg.payload);
  });
  document.addEventListener(WINDOW, (e) => {
    const msg = parse(e.detail);
    if (msg && typeof msg.event === 'string') deliverTo(windowListeners, msg.event, msg.payload);
  });
  document.addEventListener(FRAME, (e) => {
    const msg = parse(e.detail);
    const channel = msg && channels.get(msg.channel);
    if (channel && typeof msg.data === 'string') channel.onmessage(fromBase64(msg.data));
  });
}

function parse(text) {
  if (typeof text !== 'string') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function deliver(event, payload) {
  deliverTo(listeners, event, payload);
}

function deliverTo(map, event, payload) {
  const set = map.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`handler of ${event} failed`, err);
    }
  }
}

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

function fromBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes.buffer;
}

function asBytes(args) {
  if (args instanceof ArrayBuffer) return new Uint8Array(args);
  if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  return null;
}

/** Whether the page runs inside the desktop shell (the bridge is present). */
export function insideShell() {
  return probe();
}

/**
 * Calls a back-end command by name. `args` is an object of named arguments (camelCase keys),
 * or an ArrayBuffer / typed array for a bytes body. Resolves to the command's result and
 * rejects with its error text (a string).
 */
export function invoke(name, args = {}) {
  if (mock) {
    return new Promise((resolve) => resolve(mock(name, args))).catch((err) => {
      throw typeof err === 'string' ? err : String(err?.message ?? err);
    });
  }
  if (!probe()) return Promise.reject(`Command ${name} needs the desktop shell`);
  return new Promise((resolve, reject) => {
    const id = nextCall++;
    const bytes = asBytes(args);
    let detail;
    try {
      detail = JSON.stringify(bytes ? { id, name, bytes: toBase64(bytes) } : { id, name, args: args ?? {} });
    } catch (err) {
      reject(String(err?.message ?? err));
      return;
    }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent(CALL, { detail }));
  });
}

function subscribe(map, event, entry) {
  probe();
  let set = map.get(event);
  if (!set) map.set(event, (set = new Set()));
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

/** Listens to a named back-end event; returns the function that stops listening. */
export function listen(event, handler) {
  return subscribe(listeners, event, (payload) => handler(payload));
}

const DROP_TYPES = new Set(['enter', 'over', 'leave', 'drop']);

function point(p) {
  return p && Number.isFinite(p.x) && Number.isFinite(p.y) ? { x: p.x, y: p.y } : null;
}

/**
 * Files dragged from other programs onto this window. `handler` receives
 * `{ type: 'enter' | 'over' | 'leave' | 'drop', paths, position }`: `paths` (absolute file
 * paths) are given on 'drop' and empty otherwise; `position` ({ x, y } in page coordinates)
 * is null on 'leave'. Returns the function that unsubscribes.
 */
export function onFileDrop(handler) {
  return subscribe(windowListeners, 'drop', (p) => {
    if (!p || !DROP_TYPES.has(p.type)) return;
    const paths = p.type === 'drop' && Array.isArray(p.paths) ? p.paths.filter((x) => typeof x === 'string') : [];
    handler({ type: p.type, paths, position: p.type === 'leave' ? null : point(p.position) });
  });
}

/** This window's focus: `handler(true)` when it gains it, `handler(false)` when it loses it. */
export function onFocusChange(handler) {
  return subscribe(windowListeners, 'focus', (p) => {
    if (p && typeof p.focused === 'boolean') handler(p.focused);
  });
}

/** Delivers an event to this page's listeners only (tests, and pages outside the shell). */
export function emitLocal(event, payload) {
  deliver(event, payload);
}

/**
 * Test hook: delivers one of this window's own events as the shell would:
 * `emitWindowLocal('drop', { type: 'drop', paths, position: { x, y } })`,
 * `emitWindowLocal('focus', { focused: false })`.
 */
export function emitWindowLocal(event, payload) {
  deliverTo(windowListeners, event, payload);
}

/**
 * A binary channel the back end sends frames into. Pass it as a command argument (it is
 * sent as its identifier); `onmessage` receives each frame as an ArrayBuffer. When frames
 * come faster than the page takes them, older ones are dropped for the newest.
 */
export class Channel {
  constructor(onmessage = () => {}) {
    this.id = `__channel:${nextChannel++}`;
    this.onmessage = onmessage;
    channels.set(this.id, this);
  }

  /** Stops delivering frames to this page's handler. */
  close() {
    channels.delete(this.id);
  }

  toJSON() {
    return this.id;
  }
}

/**
 * Answers invoke() with `handler(name, args)` (a value or a promise; a throw or rejection
 * becomes the error text). Pass null to remove the mock. Returns the function that removes it.
 */
export function mockBridge(handler) {
  mock = handler;
  return () => {
    if (mock === handler) mock = null;
  };
}

/** Test hook: delivers a frame to a channel of this page as the shell would. */
export function deliverFrame(channel, bytes) {
  const target = channels.get(typeof channel === 'string' ? channel : channel.id);
  if (target) target.onmessage(asBytes(bytes)?.slice().buffer ?? bytes);
}
