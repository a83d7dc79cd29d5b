// The floating page's state and the pieces every part of it uses.
import { callOp } from '../shared/call_op.js';
import { makeToast, guarded } from '../shared/toast.js';
import { query } from '../shared/query.js';

export const $ = (id) => document.getElementById(id);

export const state = {
  open: false,
  flipX: false,
  flipY: false,
  size: 100,
  link: null,
  section: 'idrels',
  currentIdrel: query('idrel'),
  idrelList: null,
  status: null,
  remote: null,
  settings: null,
  ui: { pinned: false, first_run_done: true, autostart: false, ring_style: 'chroma', ring_hue: null, ui_scale: 100, click_sound: true, click_style: 'classic' },
  reduced: false,
  lightning: true,
  conflictSeen: false,
  bots: new Map(),
  update: null,
  held: query('state'),
  lastToggle: -Infinity,
  searchText: query('q') ?? '',
  filePath: null,
  promptKind: 'agent',
  promptAgent: 'claude-code',
  // Sends of look settings waiting for their debounce, by key.
  pendingLooks: new Set(),
};

// The ring, the sound and the section renderer are set at start.
export const parts = { ring: null, sound: null, renderSection: null, deriveRing: null };

const toastElement = () => $('toast');
let toastFn = null;
export function toast(text) {
  toastFn ??= makeToast(toastElement());
  toastFn(text);
}

export const op = guarded(callOp, toast);
export { callOp };

export function idrelIds() {
  return (state.idrelList?.idrels ?? []).map((i) => i.id);
}

export function currentCard() {
  return (state.idrelList?.idrels ?? []).find((i) => i.id === state.currentIdrel) ?? null;
}

// Scrolls the menu's body, and only it, so that `element` lies inside its visible box (its top first when
// it is taller than the box). The page itself never scrolls: it is the window.
export function scrollIntoBody(element) {
  const body = $('body');
  if (!element || !body?.contains(element)) return;
  const box = body.getBoundingClientRect();
  const r = element.getBoundingClientRect();
  if (r.top < box.top || r.height > box.height) body.scrollTop += r.top - box.top - 4;
  else if (r.bottom > box.bottom) body.scrollTop += r.bottom - box.bottom + 4;
}

export const IDREL_SECTIONS = ['brief', 'tasks', 'log', 'decisions', 'workflows', 'files', 'inbox'];
