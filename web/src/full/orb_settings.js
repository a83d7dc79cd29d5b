// The Orb tab (a big ring to preview states and the working style) and the Settings tab (the button's look,
// the Library, the orb, the Idrel icons, about and updates).
import { $, state, op, toast, command, callOp, TAB_RENDERERS, nav, idrelList } from './page.js';
import { applyLook, applyOrbLook, sendLook, saveLibraryLook, lookHooks, normalizeScale, setRingColours, HUE_SEND_MS, SIZE_SEND_MS } from './looks.js';
import { html, raw, escapeHtml } from '../shared/html.js';
import { query } from '../shared/query.js';
import { renderMarkdown } from '../shared/markdown.js';
import { updateBoxHtml } from '../shared/update_box.js';
import { aboutHtml, aboutExtra } from '../shared/about.js';
import { guardDrags } from '../shared/drag_guard.js';
import { emitLocalActivity } from '../shared/activity.js';
import { idrelIconHtml } from '../icons/icon_html.js';
import { ART_STYLES, ART_LABELS } from '../icons/art_styles.js';
import { ChromaButton } from '../ring/chroma_button.js';
import { RING_STYLES, RING_LABELS, normalizeRingHue } from '../ring/ring_styles.js';
import { CLICK_STYLES, CLICK_LABELS, CLICK_DESCRIPTIONS, normalizeClickStyle } from '../sound/click_styles.js';
import { ClickSound } from '../sound/click_sound.js';

export const ORB_STATES = [['idle', 'Idle'], ['reading', 'Reading'], ['writing', 'Writing'], ['multi', 'Several bots'], ['needs', 'Needs you'], ['ping', 'Test ping'], ['paused', 'Paused'], ['offline', 'Offline'], ['error', 'Error']];
const ORB_LABELS = Object.fromEntries(ORB_STATES);
const WORK_STYLES = [['glow', 'Glow'], ['lightning', 'Lightning'], ['both', 'Both']];
const ORB_PX = 240;

const chip = (key, label, on, attr, title = null) => html`<button type="button" class="chip${raw(on ? ' on' : '')}" aria-pressed="${on ? 'true' : 'false'}" ${raw(attr)}="${key}"${title ? html` title="${title}"` : ''}>${label}</button>`;
const toggle = (id, label, on) => html`<label class="switch"><input type="checkbox" id="${id}"${raw(on ? ' checked' : '')}> ${label}</label>`;

// Orb.
let held = null;

export function orbCaption() {
  const look = state.look;
  const hue = normalizeRingHue(look.ring_hue);
  return `${held ? ORB_LABELS[held] ?? held : 'Live'} · ${RING_LABELS[look.ring_style] ?? 'Chroma'} ring${hue === null ? '' : ` · hue ${Math.round(hue)}°`}${state.reduced ? ' · reduced motion' : ''}`;
}

function showCaption() {
  const c = $('orb-caption');
  if (c) c.textContent = orbCaption();
}

function hold(key) {
  held = key;
  if (state.bigOrb) {
    state.bigOrb.previewHeld = true;
    state.bigOrb.ring?.hold?.(key);
  }
  for (const b of document.querySelectorAll('[data-orb-state]')) {
    b.classList.toggle('on', b.dataset.orbState === key);
    b.setAttribute('aria-pressed', String(b.dataset.orbState === key));
  }
  showCaption();
}

function follow() {
  held = null;
  if (state.bigOrb) {
    state.bigOrb.previewHeld = false;
    state.bigOrb.ring?.release?.();
  }
  for (const b of document.querySelectorAll('[data-orb-state]')) {
    b.classList.remove('on');
    b.setAttribute('aria-pressed', 'false');
  }
  showCaption();
}

function markWorkStyle() {
  for (const b of document.querySelectorAll('[data-work]')) {
    b.classList.toggle('on', b.dataset.work === state.orbStyle);
    b.setAttribute('aria-pressed', String(b.dataset.work === state.orbStyle));
  }
  for (const id of ['orb-reduced', 'set-reduced']) {
    const sw = $(id);
    if (sw) sw.checked = state.reduced;
  }
  showCaption();
}

async function chooseWorkStyle(key) {
  state.orbStyle = key;
  applyOrbLook();
  markWorkStyle();
  await saveLibraryLook({ orb_style: key });
}

async function setReduced(on) {
  state.reduced = on;
  applyOrbLook();
  markWorkStyle();
  await saveLibraryLook({ reduced_motion: on });
}

function wireWorkStyle(root) {
  for (const b of root.querySelectorAll('[data-work]')) b.addEventListener('click', () => chooseWorkStyle(b.dataset.work));
}

export async function renderOrb(main) {
  const start = ORB_LABELS[query('state')] ? query('state') : 'idle';
  main.innerHTML = String(html`<section class="tab-panel orb" aria-label="Orb"><div class="orb-grid"><div class="orb-left"><div class="orb-stage"><canvas id="big-orb" width="${ORB_PX}" height="${ORB_PX}" style="width:${ORB_PX}px;height:${ORB_PX}px" aria-label="Orb preview"></canvas></div><p class="meta" id="orb-caption"></p></div>
    <div class="orb-right"><div class="panel"><h3>Preview a state</h3><div class="chips">${ORB_STATES.map(([k, label]) => chip(k, label, false, 'data-orb-state'))}</div>
      <p class="note">The orb follows real bot calls: icy blue when a bot reads, gold (and lightning) when it writes, a bright flash when a test reaches it.</p>
      <button type="button" id="orb-ping">Flash a test ping</button> <button type="button" id="orb-follow">Follow live events</button></div>
    <div class="panel"><h3>Working style</h3><div class="chips">${WORK_STYLES.map(([k, label]) => chip(k, label, k === state.orbStyle, 'data-work'))}</div>
      <p class="note">Glow: color tells the story. Lightning: a crackle runs round the ring on writes. Both: glow on every call, crackle on writes.</p>${toggle('orb-reduced', 'Reduced motion', state.reduced)}</div></div></div></section>`);
  const canvas = $('big-orb');
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(ORB_PX * dpr);
  canvas.height = canvas.width;
  let ring = null;
  try {
    ring = new ChromaButton(canvas, { rad: 0.6, ring: state.look.ring_style, hue: normalizeRingHue(state.look.ring_hue) });
  } catch (e) {
    console.warn(`orb unavailable: ${e?.message ?? e}`);
  }
  // What the frame's activity handler drives while nothing is held; the last state shown is kept on the
  // canvas for anyone checking.
  state.bigOrb = {
    ring,
    previewHeld: true,
    setBase: (s) => ring?.setBase(s),
    show: (s) => { canvas.dataset.shown = s; ring?.show(s); },
    destroy: () => { ring?.destroy(); },
  };
  applyOrbLook();
  hold(start);
  canvas.addEventListener('pointermove', (e) => {
    const r = canvas.getBoundingClientRect();
    ring?.setPointer(((e.clientX - r.left) / r.width) * 2 - 1, 1 - ((e.clientY - r.top) / r.height) * 2);
  });
  canvas.addEventListener('pointerenter', () => ring?.setHover(true));
  canvas.addEventListener('pointerleave', () => ring?.setHover(false));
  for (const b of main.querySelectorAll('[data-orb-state]')) b.addEventListener('click', () => hold(b.dataset.orbState));
  $('orb-follow').addEventListener('click', follow);
  $('orb-ping').addEventListener('click', async () => {
    if (held) follow();
    try {
      await callOp('ping_orb');
    } catch {
      emitLocalActivity({ kind: 'ping', tool: 'ping_orb' });
    }
  });
  wireWorkStyle(main);
  $('orb-reduced').addEventListener('change', (e) => setReduced(e.target.checked));
}

// Settings.
let sound = null;
function playClick(style) {
  try {
    sound ??= new ClickSound();
    sound.reduced = state.reduced;
    sound.preview(style);
  } catch (e) {
    console.warn(`click sound unavailable: ${e?.message ?? e}`);
  }
}

function lookPanelHtml() {
  const look = state.look;
  const hue = normalizeRingHue(look.ring_hue);
  const size = normalizeScale(look.ui_scale);
  const click = normalizeClickStyle(look.click_style);
  return html`<div class="panel look" id="look-panel"><h3>Floating button</h3><p class="note">The look of the small button on your desktop. Changes show right away and are saved.</p>
    <div class="look-row"><span>Ring</span><div class="chips">${RING_STYLES.map((s) => chip(s, RING_LABELS[s], s === look.ring_style, 'data-ring'))}</div></div>
    <div class="look-row"><span>Ring hue</span><input type="range" id="look-hue" min="0" max="359" step="1" value="${hue ?? 200}" class="hue-range${hue === null ? ' dim' : ''}" aria-label="Ring hue"><span id="look-hue-val">${hue === null ? 'Default' : `${Math.round(hue)}°`}</span><button type="button" id="look-hue-reset"${raw(hue === null ? ' disabled' : '')}>Reset</button></div>
    <div class="look-row"><span>Button size</span><input type="range" id="look-size" min="90" max="130" step="5" value="${size}" aria-label="Button size"><span id="look-size-val">${size}%</span><button type="button" id="look-size-reset" aria-label="Reset button size"${raw(size === 100 ? ' disabled' : '')}>Reset</button></div>
    <div class="look-row"><label for="look-sound">Click sound</label><input type="checkbox" id="look-sound"${raw(look.click_sound !== false ? ' checked' : '')}></div>
    <div class="look-row"><span>Click style</span><div class="chips">${CLICK_STYLES.map((c) => chip(c, CLICK_LABELS[c], c === click, 'data-click', CLICK_DESCRIPTIONS[c]))}</div><button type="button" id="look-preview" title="Play the selected click once">▶ Preview</button></div></div>`;
}

function renderLookPanel() {
  const box = $('look-panel');
  if (!box) return;
  box.outerHTML = String(lookPanelHtml());
  wireLookPanel($('look-panel'));
}

function wireLookPanel(panel) {
  guardDrags(panel);
  for (const b of panel.querySelectorAll('[data-ring]')) {
    b.addEventListener('click', () => {
      state.look.ring_style = b.dataset.ring;
      applyOrbLook();
      renderLookPanel();
      sendLook('ring_style', b.dataset.ring);
    });
  }
  $('look-hue').addEventListener('input', (e) => {
    const hue = Number(e.target.value);
    state.look.ring_hue = hue;
    $('look-hue-val').textContent = `${hue}°`;
    e.target.classList.remove('dim');
    $('look-hue-reset').disabled = false;
    setRingColours(hue);
    applyOrbLook();
    sendLook('ring_hue', hue, HUE_SEND_MS);
  });
  $('look-hue-reset').addEventListener('click', () => {
    state.look.ring_hue = null;
    setRingColours(null);
    applyOrbLook();
    sendLook('ring_hue', 'default');
    renderLookPanel();
  });
  $('look-size').addEventListener('input', (e) => {
    const size = normalizeScale(e.target.value);
    $('look-size-val').textContent = `${size}%`;
    if (size === state.look.ui_scale) return;
    state.look.ui_scale = size;
    $('look-size-reset').disabled = size === 100;
    sendLook('ui_scale', size, SIZE_SEND_MS);
  });
  $('look-size-reset').addEventListener('click', () => {
    state.look.ui_scale = 100;
    sendLook('ui_scale', 100);
    renderLookPanel();
  });
  $('look-sound').addEventListener('change', (e) => {
    state.look.click_sound = e.target.checked;
    sendLook('click_sound', e.target.checked);
  });
  for (const b of panel.querySelectorAll('[data-click]')) {
    b.addEventListener('click', () => {
      state.look.click_style = b.dataset.click;
      playClick(b.dataset.click);
      sendLook('click_style', b.dataset.click);
      renderLookPanel();
    });
  }
  $('look-preview').addEventListener('click', () => playClick(normalizeClickStyle(state.look.click_style)));
}

function renderUpdateBox() {
  const box = $('update-box');
  if (!box) return;
  box.innerHTML = state.update ? String(updateBoxHtml(state.update, escapeHtml, renderMarkdown, 'f')) : '';
  const btn = $('f-upd-btn');
  btn?.addEventListener('click', async () => {
    const action = btn.dataset.action;
    if (action === 'check') {
      try { nav.takeUpdate(await command('update_check')); } catch (e) { toast(typeof e === 'string' ? e : (e?.message ?? String(e))); }
    } else if (action === 'install') {
      btn.disabled = true;
      try { await command('update_install'); } catch { /* the status says what happened */ }
      try { nav.takeUpdate(await command('update_status')); } catch { /* kept as it was */ }
    }
  });
}

export async function renderSettings(main) {
  const [status, list, look] = await Promise.all([op('status'), idrelList(true), command('ui_state').catch(() => ({}))]);
  if (status === undefined || list === undefined) return;
  applyLook(look, false);
  const def = list.default_style || 'classic';
  main.innerHTML = String(html`<section class="tab-panel settings" aria-label="Settings"><h1>Settings</h1>${lookPanelHtml()}
    <div class="two-col even"><div class="panel"><h3>Library</h3><p class="mono">${status.library}</p><p>${status.message}</p><p>Bots connect with <span class="mono">${status.mcp_exe ?? ''}</span>.</p>${status.demo ? html`<span class="badge gold">demo library</span>` : ''}</div>
      <div class="panel"><h3>Orb</h3><div class="chips">${WORK_STYLES.map(([k, label]) => chip(k, label, k === state.orbStyle, 'data-work'))}</div>${toggle('set-reduced', 'Reduced motion', state.reduced)}</div></div>
    <div class="panel"><h3>Idrel icons</h3><p class="note">The pyramid icon shown for each Idrel (not the floating button). Classic is the glass pyramid; Unique gives every Idrel its own look from the same family. Each Idrel can override this in its header.</p>
      <div class="icon-grid">${ART_STYLES.map((s) => html`<button type="button" class="icon-tile${raw(s === def ? ' default' : '')}" data-icon-style="${s}" aria-pressed="${s === def ? 'true' : 'false'}"><span class="tile-icon">${raw(idrelIconHtml(s, `gallery-${s}`, null))}</span><span>${ART_LABELS[s]}</span>${s === def ? html`<span class="badge gold">default</span>` : ''}</button>`)}</div></div>
    <div class="panel"><h3>About</h3>${aboutHtml(status.version, escapeHtml, aboutExtra(status.demo))}</div>
    <div class="panel"><h3>Updates</h3><div id="update-box"></div></div></section>`);
  wireLookPanel($('look-panel'));
  for (const b of main.querySelectorAll('[data-icon-style]')) {
    b.addEventListener('click', async () => {
      await op('set_style', { style: b.dataset.iconStyle });
      await renderSettings(main);
    });
  }
  for (const b of main.querySelectorAll('.settings [data-work]')) {
    b.addEventListener('click', async () => {
      await chooseWorkStyle(b.dataset.work);
      if (state.tab === 'settings') await renderSettings(main);
    });
  }
  $('set-reduced').addEventListener('change', (e) => setReduced(e.target.checked));
  renderUpdateBox();
  if (!state.update) {
    try { nav.takeUpdate(await command('update_status')); } catch { /* none known */ }
  }
}

lookHooks.renderPanel = renderLookPanel;
lookHooks.followLibrary = markWorkStyle;
nav.renderUpdateBox = renderUpdateBox;
TAB_RENDERERS.orb = renderOrb;
TAB_RENDERERS.settings = renderSettings;
