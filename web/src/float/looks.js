// The button's looks: applying a UI view, the settings' look controls with their pending sends, and the
// Library-wide lightning and reduced-motion settings.
import { state, parts, toast, callOp } from './page.js';
import { command } from './commands.js';
import { layOut, askLayout, applyLayoutAnswer, applyRingColours } from './frame.js';
import { normalizeSize } from './layout.js';
import { rerenderLooks } from './sections/settings.js';
import { isDragging } from '../shared/drag_guard.js';
import { debounce } from '../shared/coalescer.js';
import { saveLookSettings } from '../shared/activity.js';
import { normalizeRingHue, normalizeRingStyle } from '../ring/ring_styles.js';
import { normalizeClickStyle } from '../sound/click_styles.js';
import { query } from '../shared/query.js';

const send = async (key, value) => {
  try {
    await command('ui_set', { [key]: value });
  } catch (e) {
    toast(String(e));
  }
};

const sendHue = debounce((hue) => { state.pendingLooks.delete('ring_hue'); send('ring_hue', hue); }, 150);
const sendSize = debounce((size) => { state.pendingLooks.delete('ui_scale'); send('ui_scale', size); }, 90);

export function applyPin() {
  const pin = document.getElementById('pin');
  pin.classList.toggle('on', state.ui.pinned);
  pin.title = state.ui.pinned ? 'Pinned on top (click to unpin)' : 'Keep on top';
  pin.setAttribute('aria-label', pin.title);
  pin.setAttribute('aria-pressed', String(state.ui.pinned));
  const sw = document.getElementById('pin-switch');
  if (sw) sw.checked = state.ui.pinned;
}

export function togglePin() {
  state.ui.pinned = !state.ui.pinned;
  applyPin();
  command('ui_set', { pinned: state.ui.pinned }).catch(() => {});
}

export function setHue(hue) {
  state.ui.ring_hue = hue;
  parts.ring?.setHue(hue);
  applyRingColours(hue);
}

// The start's looks: the query parameters win over the UI view.
export function applyStartLooks() {
  applyPin();
  setHue(query('hue') !== null ? normalizeRingHue(query('hue')) : state.ui.ring_hue);
  const style = normalizeRingStyle(query('ring') ?? state.ui.ring_style);
  state.ui.ring_style = style;
  parts.ring?.setStyles(style);
  state.size = normalizeSize(query('size') ?? state.ui.ui_scale ?? 100);
  if (parts.sound) {
    parts.sound.enabled = state.ui.click_sound !== false;
    parts.sound.style = normalizeClickStyle(query('click') ?? state.ui.click_style);
  }
}

export function applyReduced(on) {
  state.reduced = Boolean(on);
  parts.ring?.setReducedMotion(state.reduced);
  if (parts.sound) parts.sound.reduced = state.reduced;
  document.body.classList.toggle('reduced', state.reduced);
  const sw = document.getElementById('reduced');
  if (sw) sw.checked = state.reduced;
}

export function applyLightning(orbStyle) {
  state.lightning = orbStyle !== 'glow';
  parts.ring?.setLightning(state.lightning);
  const sw = document.getElementById('lightning');
  if (sw) sw.checked = state.lightning;
}

// `ulvane-ui` from the shell, or the preview's echo.
export async function onUiView(view) {
  if (!view || typeof view !== 'object') return;
  if (typeof view.pinned === 'boolean') { state.ui.pinned = view.pinned; applyPin(); }
  if (typeof view.first_run_done === 'boolean') state.ui.first_run_done = view.first_run_done;
  if (view.ring_style && normalizeRingStyle(view.ring_style) !== state.ui.ring_style) {
    state.ui.ring_style = normalizeRingStyle(view.ring_style);
    parts.ring?.setStyles(state.ui.ring_style);
  }
  if ('ring_hue' in view && !state.pendingLooks.has('ring_hue')) setHue(normalizeRingHue(view.ring_hue));
  if (typeof view.click_sound === 'boolean') { state.ui.click_sound = view.click_sound; if (parts.sound) parts.sound.enabled = view.click_sound; }
  if (view.click_style) { state.ui.click_style = normalizeClickStyle(view.click_style); if (parts.sound) parts.sound.style = state.ui.click_style; }
  if ('ui_scale' in view && !state.pendingLooks.has('ui_scale')) {
    const size = normalizeSize(view.ui_scale);
    state.ui.ui_scale = size;
    if (size !== state.size) {
      state.size = size;
      layOut();
      applyLayoutAnswer(await askLayout(state.open));
      layOut();
    }
  }
  parts.deriveRing?.();
  const active = document.activeElement;
  if (!isDragging() && !(active && active.type === 'range')) rerenderLooks();
}

export async function chooseRing(style) {
  const before = state.ui.ring_style;
  const ok = parts.ring ? await parts.ring.setStyles(style) : false;
  if (!ok) {
    parts.ring?.setStyles(before);
    toast("That look couldn't start on this graphics card, so the button kept its current look.");
    rerenderLooks();
    return;
  }
  state.ui.ring_style = style;
  rerenderLooks();
  await send('ring_style', style);
}

export function moveHue(hue) {
  setHue(normalizeRingHue(hue));
  const val = document.getElementById('hue-val');
  if (val) val.textContent = `${Math.round(hue)}°`;
  state.pendingLooks.add('ring_hue');
  sendHue(hue);
}

export function resetHue() {
  sendHue.cancel();
  state.pendingLooks.delete('ring_hue');
  setHue(null);
  rerenderLooks();
  send('ring_hue', 'default');
}

// One send 90 ms after the last move, of the value the slider then holds, even when that is where it began.
export function moveSize(size) {
  const val = document.getElementById('size-val');
  if (val) val.textContent = `${size}%`;
  state.pendingLooks.add('ui_scale');
  sendSize(size);
}

export function resetSize() {
  sendSize.cancel();
  state.pendingLooks.delete('ui_scale');
  send('ui_scale', 100);
}

// Lightning and reduced motion belong to the Library: saved, then told to every window.
export async function saveLook(changes) {
  if ('reduced_motion' in changes) applyReduced(changes.reduced_motion);
  if ('orb_style' in changes) applyLightning(changes.orb_style);
  try {
    await saveLookSettings(callOp, changes);
  } catch (e) {
    toast(typeof e === 'string' ? e : (e?.message ?? String(e)));
  }
}

export function onSettingsEvent(payload) {
  if (typeof payload?.reduced_motion === 'boolean' && payload.reduced_motion !== state.reduced) applyReduced(payload.reduced_motion);
  if (typeof payload?.orb_style === 'string') applyLightning(payload.orb_style);
}
