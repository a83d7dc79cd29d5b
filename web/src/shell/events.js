// Shell events: the shell calls one page function with the name and the payload as JSON text; each name
// has its own listeners.
import { EVENT_FUNCTION } from './protocol.js';

const listeners = new Map();

function deliver(name, payloadText) {
  let payload;
  try {
    payload = typeof payloadText === 'string' ? JSON.parse(payloadText) : payloadText;
  } catch {
    return;
  }
  for (const fn of listeners.get(name) ?? []) {
    try { fn(payload); } catch (e) { console.warn(`listener of ${name} failed: ${e?.message ?? e}`); }
  }
}

export function listen(name, fn) {
  if (!globalThis[EVENT_FUNCTION]) {
    Object.defineProperty(globalThis, EVENT_FUNCTION, { value: deliver, configurable: false, writable: false });
  }
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(fn);
}
