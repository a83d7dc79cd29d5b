// The Settings section: the button's looks, sound and switches, Idrel icons, the Library, updates, about.
import { $, state, op, toast, parts, callOp, scrollIntoBody } from '../page.js';
import { command } from '../commands.js';
import { html, raw, escapeHtml } from '../../shared/html.js';
import { renderMarkdown } from '../../shared/markdown.js';
import { updateBoxHtml } from '../../shared/update_box.js';
import { aboutHtml, aboutExtra } from '../../shared/about.js';
import { guardDrags } from '../../shared/drag_guard.js';
import { RING_STYLES, RING_LABELS } from '../../ring/ring_styles.js';
import { CLICK_STYLES, CLICK_LABELS, CLICK_DESCRIPTIONS } from '../../sound/click_styles.js';
import { styleOptions, loadList } from './idrels.js';

export const AUTOSTART_TEXTS = {
  label: 'Start Ulvane when you log in',
  demo: "Demo mode: login startup isn't changed.",
  on: 'Ulvane will start when you log in.',
  off: "Ulvane won't start when you log in.",
};

const sw = (id, label, on) => html`<label class="switch"><input type="checkbox" id="${id}"${raw(on ? ' checked' : '')}> ${label}</label>`;

export function looksHtml() {
  const ui = state.ui;
  const hue = ui.ring_hue;
  const preparing = parts.ring?.compiling;
  return html`<div id="looks"><div class="row">Ring ${RING_STYLES.map((s) => html`<button type="button" data-ring="${s}" aria-pressed="${s === ui.ring_style ? 'true' : 'false'}" class="${s === ui.ring_style ? 'on' : ''}">${RING_LABELS[s]}</button>`)}</div>
    <label class="row">Ring hue <input type="range" id="hue" class="hue-range" min="0" max="359" step="1" value="${hue ?? 200}" data-drag-handle aria-label="Ring hue"><span id="hue-val">${hue === null ? 'Default' : `${Math.round(hue)}°`}</span><button type="button" id="hue-reset" title="Back to the full-spectrum ring"${raw(hue === null ? ' disabled' : '')}>Reset</button></label>
    <label class="row">Button size <input type="range" id="size" min="90" max="130" step="5" value="${state.size}" aria-label="Button size"><span id="size-val">${state.size}%</span><button type="button" id="size-reset" aria-label="Reset button size"${raw(state.size === 100 ? ' disabled' : '')}>Reset</button></label>
    <p class="meta">${preparing ? 'Preparing the new look…' : 'Changes show right away and are saved.'}</p></div>`;
}

export async function renderSettings(body) {
  const [status] = await Promise.all([op('status'), loadList()]);
  if (status === undefined) return;
  state.status = status;
  body.innerHTML = String(html`<h3>Button</h3>${looksHtml()}
    ${sw('click-sound', 'Click sound', state.ui.click_sound !== false)}
    <div class="row">Click style <select id="click-style" aria-label="Click style">${CLICK_STYLES.map((c) => html`<option value="${c}" title="${CLICK_DESCRIPTIONS[c]}"${raw(c === state.ui.click_style ? ' selected' : '')}>${CLICK_LABELS[c]}</option>`)}</select><button type="button" id="click-preview" title="Play the selected click once" aria-label="Play the selected click once">Preview ▶</button></div>
    ${sw('lightning', 'Lightning flicker when a bot writes', state.lightning)}
    ${sw('reduced', 'Reduced motion (no sweep, no flicker; fades instead of slides)', state.reduced)}
    ${sw('pin-switch', 'Keep on top of other windows', state.ui.pinned)}
    ${sw('autostart', AUTOSTART_TEXTS.label, state.ui.autostart)}
    <div class="row"><button type="button" id="test-ping">Flash a test ping</button><button type="button" id="guide-again">Show the Connect step again</button></div>
    <h3>Idrel icons</h3><label class="row">Pyramid icon for each Idrel <select id="style-every">${styleOptions(state.idrelList?.default_style || 'classic')}</select></label>
    <h3>Library</h3><p class="mono">${status.library}</p><p class="meta">${status.message}</p><p class="meta">Bots connect with <span class="mono">${status.mcp_exe ?? ''}</span></p><button type="button" id="open-full-2">Open full view</button>
    <h3>Updates</h3><div id="upd-box">${state.update ? updateBoxHtml(state.update, escapeHtml, renderMarkdown, 's') : ''}</div>
    <h3>About</h3>${aboutHtml(status.version, escapeHtml, aboutExtra(status.demo))}`);
  guardDrags(body);
  wireLooks(body);
  $('click-sound').addEventListener('change', async (e) => {
    state.ui.click_sound = e.target.checked;
    if (parts.sound) parts.sound.enabled = e.target.checked;
    try { await command('ui_set', { click_sound: e.target.checked }); } catch (err) { toast(String(err)); }
  });
  $('click-style').addEventListener('change', async (e) => {
    state.ui.click_style = e.target.value;
    if (parts.sound) {
      parts.sound.style = e.target.value;
      parts.sound.preview(e.target.value);
    }
    try { await command('ui_set', { click_style: e.target.value }); } catch (err) { toast(String(err)); }
  });
  $('click-preview').addEventListener('click', () => parts.sound?.preview($('click-style').value));
  $('lightning').addEventListener('change', (e) => parts.saveLook({ orb_style: e.target.checked ? 'both' : 'glow' }));
  $('reduced').addEventListener('change', (e) => parts.saveLook({ reduced_motion: e.target.checked }));
  $('pin-switch').addEventListener('change', () => parts.togglePin());
  $('autostart').addEventListener('change', async (e) => {
    try {
      const r = await command('autostart_set', { on: e.target.checked });
      state.ui.autostart = Boolean(r?.on);
      toast(r?.demo ? AUTOSTART_TEXTS.demo : (r?.on ? AUTOSTART_TEXTS.on : AUTOSTART_TEXTS.off));
    } catch (err) {
      toast(String(err));
    }
  });
  $('test-ping').addEventListener('click', async () => {
    try {
      await callOp('ping_orb');
    } catch {
      parts.localPing();
    }
  });
  $('guide-again').addEventListener('click', async () => {
    try { await command('ui_set', { first_run_done: false }); } catch { /* the guide shows anyway */ }
    state.ui.first_run_done = false;
    parts.deriveRing?.();
    await parts.show('connect');
    if (state.section === 'connect') scrollIntoBody($('guide'));
  });
  $('style-every').addEventListener('change', async (e) => {
    if ((await op('set_style', { style: e.target.value })) !== undefined) await loadList();
  });
  $('open-full-2').addEventListener('click', () => parts.openFull());
  wireUpdate(body);
  if (!state.update) {
    try { parts.takeUpdate(await command('update_status')); } catch { /* none known */ }
  }
}

export function wireUpdate(body) {
  const btn = body.querySelector('#s-upd-btn');
  if (!btn) return;
  btn.addEventListener('click', async () => {
    const action = btn.dataset.action;
    try {
      if (action === 'check') parts.takeUpdate(await command('update_check'));
      else if (action === 'install') {
        btn.disabled = true;
        await command('update_install');
        parts.takeUpdate(await command('update_status'));
      }
    } catch (err) {
      toast(String(err));
    }
  });
}

export function renderUpdateBox() {
  const box = $('upd-box');
  if (!box || !state.update) return;
  box.innerHTML = String(updateBoxHtml(state.update, escapeHtml, renderMarkdown, 's'));
  wireUpdate(box);
}

function wireLooks(root) {
  for (const b of root.querySelectorAll('[data-ring]')) b.addEventListener('click', () => parts.chooseRing(b.dataset.ring));
  $('hue').addEventListener('input', (e) => parts.moveHue(Number(e.target.value)));
  $('hue-reset').addEventListener('click', () => parts.resetHue());
  $('size').addEventListener('input', (e) => parts.moveSize(Number(e.target.value)));
  $('size-reset').addEventListener('click', () => parts.resetSize());
}

export function rerenderLooks() {
  const box = $('looks');
  if (!box) return;
  box.outerHTML = String(looksHtml());
  const fresh = $('looks');
  guardDrags(fresh);
  wireLooks(fresh);
}
