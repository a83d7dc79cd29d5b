// The page side of the shell's bridge; the program side follows the same names.
// - The shell registers the script-message handler `ulvane` (with replies) before any page script runs.
// - {cmd, args} runs a command and resolves with its JSON answer; a failure rejects with its text.
// - {emit, target?, payload} sends an event to every window, or to the window labelled `target`.
// - {window, direction?} drives this page's own window: label, minimize, toggle_maximize, is_maximized,
//   start_drag, start_resize_drag (direction North, South, East, West, NorthEast, NorthWest, SouthEast,
//   SouthWest).
// - Every event reaches the page function `__ulvaneEvent(name, payloadText)`, payloadText being JSON.
import { HANDLER } from '../shared/in_shell.js';

export { HANDLER };
export const EVENT_FUNCTION = '__ulvaneEvent';
export const WINDOW_ACTIONS = ['label', 'minimize', 'toggle_maximize', 'is_maximized', 'start_drag', 'start_resize_drag'];
export const RESIZE_DIRECTIONS = ['North', 'South', 'East', 'West', 'NorthEast', 'NorthWest', 'SouthEast', 'SouthWest'];

export function post(message) {
  const handler = globalThis.webkit?.messageHandlers?.[HANDLER];
  if (!handler) return Promise.reject('The desktop shell is not present.');
  let answer;
  try {
    answer = Promise.resolve(handler.postMessage(message));
  } catch (e) {
    answer = Promise.reject(e);
  }
  // Callers show the text as it came: an Error from the bridge becomes its message.
  return answer.catch((e) => { throw errorText(e); });
}

export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}
