// The floating page's direct shell commands; in the browser the page address and a local UI view answer.
import { makeCommand } from '../shared/shell.js';
import { query } from '../shared/query.js';
import { normalizeRingHue } from '../ring/ring_styles.js';
import { previewUpdateStatus } from '../shared/preview.js';

const localUi = {
  pinned: query('pinned') === '1',
  first_run_done: query('first') !== '1',
  ring_style: query('ring') ?? 'chroma',
  ring_hue: normalizeRingHue(query('hue')),
  ui_scale: query('size') !== null ? Number(query('size')) : 100,
  click_sound: query('sound') !== '0',
  click_style: query('click') ?? 'classic',
};
const localUiListeners = [];

// Outside the shell a `ui_set` comes back on the next turn, as the shell's `ulvane-ui` would.
export function onLocalUi(fn) {
  localUiListeners.push(fn);
}

function substitute(cmd, args) {
  switch (cmd) {
    case 'ui_state':
      return { ...localUi, autostart: false, demo: true };
    case 'float_layout':
      return { flip_x: query('flipx') === '1', flip_y: query('flipy') === '1', link: query('link') || null, ui_scale: localUi.ui_scale };
    case 'ui_set': {
      for (const [k, v] of Object.entries(args)) {
        if (v === null || v === undefined || !(k in localUi)) continue;
        localUi[k] = k === 'ring_hue' ? (v === 'default' ? null : normalizeRingHue(v)) : v;
      }
      const view = { ...localUi };
      setTimeout(() => { for (const fn of localUiListeners) fn(view); }, 0);
      return view;
    }
    case 'update_status':
    case 'update_check':
      return previewUpdateStatus();
    case 'autostart_set':
      return { on: Boolean(args.on), demo: true };
    default:
      return { ok: true };
  }
}

export const command = makeCommand(async (cmd, args) => substitute(cmd, args));
