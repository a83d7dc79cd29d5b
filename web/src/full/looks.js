// The button's look as the full view holds it, its per-key sends to the shell, the ring colours that follow
// the hue, and the orb style and reduced motion the Library keeps.
import { state, toast, command, callOp } from './page.js';
import { isDragging } from '../shared/drag_guard.js';
import { saveLookSettings } from '../shared/activity.js';
import { ringPageColours, firstColourStop, normalizeRingHue, normalizeRingStyle } from '../ring/ring_styles.js';
import { normalizeClickStyle } from '../sound/click_styles.js';
import { normalizeSize } from '../float/layout.js';

const LOOK_KEYS = ['ring_style', 'ring_hue', 'ui_scale', 'click_sound', 'click_style'];
export const HUE_SEND_MS = 60;
export const SIZE_SEND_MS = 90;

// The Settings tab sets these: its look panel, and the switches and chips that follow the Library looks.
export const lookHooks = { renderPanel: null, followLibrary: null };

export function setRingColours(hue) {
  const c = ringPageColours(normalizeRingHue(hue));
  const root = document.documentElement.style;
  root.setProperty('--ring-solid', c.solid);
  root.setProperty('--ring-glow', c.glow);
  root.setProperty('--ring-stops', c.stops);
  root.setProperty('--ring-first', firstColourStop(c.stops));
}

export const normalizeScale = normalizeSize;

export function applyOrbLook() {
  const orb = state.bigOrb?.ring;
  if (orb) {
    orb.setReducedMotion?.(state.reduced);
    orb.setLightning?.(state.orbStyle !== 'glow');
    orb.setHue?.(normalizeRingHue(state.look.ring_hue));
    orb.setStyles?.(normalizeRingStyle(state.look.ring_style));
  }
  document.body.classList.toggle('reduced', state.reduced);
}

// Per look key at most one waiting send; while it waits, looks from the shell leave that key alone.
const pending = new Map();

export function sendLook(key, value, delay = 0) {
  clearTimeout(pending.get(key));
  const timer = setTimeout(async () => {
    pending.delete(key);
    try {
      applyLook(await command('ui_set', { [key]: value }), false);
    } catch (e) {
      toast(typeof e === 'string' ? e : (e?.message ?? String(e)));
    }
  }, delay);
  pending.set(key, timer);
}
export const isPending = (key) => pending.has(key);

const sliderFocused = () => ['look-hue', 'look-size'].includes(document.activeElement?.id);

export function applyLook(look, refresh = true) {
  if (look && typeof look === 'object') {
    for (const key of LOOK_KEYS) {
      if (!(key in look) || pending.has(key)) continue;
      if (key === 'ring_hue') state.look.ring_hue = normalizeRingHue(look.ring_hue);
      else if (key === 'ring_style') state.look.ring_style = normalizeRingStyle(look.ring_style);
      else if (key === 'ui_scale') state.look.ui_scale = normalizeScale(look.ui_scale);
      else if (key === 'click_style') state.look.click_style = normalizeClickStyle(look.click_style);
      else state.look.click_sound = look.click_sound !== false;
    }
  }
  setRingColours(state.look.ring_hue);
  applyOrbLook();
  if (refresh && state.tab === 'settings' && !isDragging() && !sliderFocused()) lookHooks.renderPanel?.();
}

// `ulvane-settings` from either page.
export function onLibrarySettings(payload) {
  if (typeof payload?.reduced_motion === 'boolean') state.reduced = payload.reduced_motion;
  if (typeof payload?.orb_style === 'string') state.orbStyle = payload.orb_style;
  applyOrbLook();
  lookHooks.followLibrary?.();
}

// Saved for the Library, then told to every window; a failed save still goes out as the event, and its
// text is shown.
export async function saveLibraryLook(changes) {
  try {
    await saveLookSettings(callOp, changes);
  } catch (e) {
    toast(typeof e === 'string' ? e : (e?.message ?? String(e)));
  }
}
