// The full view's page state and the pieces every part of it uses.
import { callOp } from '../shared/call_op.js';
import { makeToast, guarded } from '../shared/toast.js';
import { query, hasQuery } from '../shared/query.js';
import { makeCommand } from '../shared/shell.js';
import { normalizeRingHue } from '../ring/ring_styles.js';
import { previewUpdateStatus } from '../shared/preview.js';

export const $ = (id) => document.getElementById(id);

export const TABS = ['idrels', 'search', 'activity', 'connect', 'orb', 'settings'];

export const state = {
  tab: TABS.includes(query('tab')) ? query('tab') : 'idrels',
  idrelList: null,
  status: null,
  settings: null,
  orbStyle: query('orbstyle') ?? 'both',
  orbStyleGiven: hasQuery('orbstyle'),
  reduced: query('reduced') === '1',
  reducedGiven: hasQuery('reduced'),
  look: { ring_style: 'chroma', ring_hue: null, ui_scale: 100, click_sound: true, click_style: 'classic' },
  update: null,
  bots: new Map(),
  bigOrb: null,
  pop: { gen: 0, side: null, offset: null, closing: false },
  isFull: false,
};

let toastFn = null;
export function toast(text) {
  toastFn ??= makeToast($('toast'));
  toastFn(text);
}

export const op = guarded(callOp, toast);
export { callOp };

// Direct commands; the preview answers the look commands from the page's own copy.
export const command = makeCommand(async (cmd, args) => {
  if (cmd === 'ui_state') return { ...state.look };
  if (cmd === 'update_status' || cmd === 'update_check') return previewUpdateStatus();
  if (cmd === 'ui_set') {
    for (const [k, v] of Object.entries(args)) {
      if (v === null || v === undefined) continue;
      state.look[k] = k === 'ring_hue' ? (v === 'default' ? null : normalizeRingHue(v)) : v;
    }
    return { ...state.look };
  }
  return args;
});

// Each tab's renderer, by key; the views fill it. A tab without one shows an empty panel.
export const TAB_RENDERERS = {};
// Hooks run on every tab switch (the Connect card state, the file editor).
export const tabSwitchHooks = [];
// Moves between tabs and into an Idrel's page, set at start, so a view can send the user elsewhere.
export const nav = { setTab: null, openIdrel: null, takeUpdate: null, renderUpdateBox: null };

// The Idrel list, loaded when the page holds none.
export async function idrelList(reload = false) {
  if (reload || !state.idrelList) {
    const list = await op('idrels');
    if (list === undefined) return undefined;
    state.idrelList = list;
  }
  return state.idrelList;
}

// The screen the main area's scroll place belongs to (a tab, or one Idrel's page): another screen opens
// at its top, while a screen drawn again (a refresh, an action) keeps the user's place.
let scrolledScreen = null;
export function screenShown(key) {
  if (scrolledScreen === key) return;
  scrolledScreen = key;
  $('main').scrollTop = 0;
}
