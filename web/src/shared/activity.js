// Live activity: the shell's `ulvane-event` handed to every listener of the page, in order. Pages add
// listeners; nothing removes them.
import { listenShell, emitShell } from './shell.js';

const listeners = [];
let listening = false;

export function onActivity(fn) {
  listeners.push(fn);
}

function fanOut(event) {
  for (const fn of listeners) {
    try { fn(event); } catch (e) { console.warn(`activity listener failed: ${e?.message ?? e}`); }
  }
}

export function listenActivity() {
  if (listening) return Promise.resolve();
  listening = true;
  return listenShell('ulvane-event', fanOut);
}

export function emitLocalActivity(partial = {}) {
  fanOut({ kind: 'read', at: new Date().toISOString(), bot: 'Ulvane app', idrel: null, tool: '', detail: '', ...partial });
}

// Library-wide look settings: saved, then told to every window. A failed save still sends the event, so
// both pages show the same look; the failure text goes back to the caller.
export async function saveLookSettings(callOp, changes) {
  let failure = null;
  try {
    await callOp('set_settings', changes);
  } catch (e) {
    failure = e;
  }
  try { await emitShell('ulvane-settings', changes); } catch { /* event sends ignore failures */ }
  if (failure !== null) throw failure;
}
