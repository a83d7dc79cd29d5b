// The shell's page-side modules, loaded on first use so the browser preview never loads them.
import { inShell } from './in_shell.js';

let invokeModule = null;
let eventsModule = null;
let windowModule = null;

export function shellInvoke() {
  invokeModule ??= import('../shell/invoke.js');
  return invokeModule;
}

export function shellEvents() {
  eventsModule ??= import('../shell/events.js');
  return eventsModule;
}

export function shellWindow() {
  windowModule ??= import('../shell/window.js');
  return windowModule;
}

// A direct shell command; outside the shell the page's own substitute answers.
export function makeCommand(substitute) {
  return async (cmd, args = {}) => {
    if (!inShell) return substitute(cmd, args);
    const { invoke } = await shellInvoke();
    return invoke(cmd, args);
  };
}

export async function listenShell(name, fn) {
  if (!inShell) return;
  const { listen } = await shellEvents();
  listen(name, fn);
}

export async function emitShell(name, payload, target) {
  if (!inShell) return;
  const { emit } = await shellInvoke();
  return emit(name, payload, target);
}
