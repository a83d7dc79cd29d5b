// The floating button page: start, the menu's sections, the button and its bar, activity and the status.
import { $, state, parts, op, toast, callOp, idrelIds, currentCard, IDREL_SECTIONS } from './page.js';
import { command, onLocalUi } from './commands.js';
import { layOut, askLayout, applyLayoutAnswer, watchResolution } from './frame.js';
import { setMenu, toggleMenu, watchFocusLoss, renderSectionBar, renderPicker, showSection, SECTIONS, closeHooks } from './menu.js';
import { restingState, dropOldBots, MULTI_WINDOW_MS } from './resting.js';
import { onLink } from './link.js';
import { applyStartLooks, applyReduced, applyLightning, onUiView, togglePin, saveLook, onSettingsEvent, chooseRing, moveHue, resetHue, moveSize, resetSize } from './looks.js';
import { renderIdrels, loadList } from './sections/idrels.js';
import { IDREL_RENDERERS } from './sections/idrel_sections.js';
import { renderFiles, dropFileEditor } from './sections/files.js';
import { renderSearch, renderActivity } from './sections/search_activity.js';
import { renderConnect } from './sections/connect.js';
import { renderRemote, forgetSecret } from './sections/remote.js';
import { renderSettings, renderUpdateBox } from './sections/settings.js';
import { html } from '../shared/html.js';
import { coalescer } from '../shared/coalescer.js';
import { inShell } from '../shared/in_shell.js';
import { query, hasQuery } from '../shared/query.js';
import { listenShell } from '../shared/shell.js';
import { onActivity, listenActivity, emitLocalActivity } from '../shared/activity.js';
import { orbLine, reloadsList, APP_BOT } from '../shared/activity_text.js';
import { activityRingState } from '../ring/ring_states.js';
import { ChromaButton } from '../ring/chroma_button.js';
import { ClickSound } from '../sound/click_sound.js';
import { normalizeClickStyle } from '../sound/click_styles.js';

const NO_IDRELS = "No Idrels yet. Create one under Idrels with + New Idrel. Ask any connected bot to create one with idrel_create; it appears here as soon as it's made.";
const POLL_MS = 15000;
const DERIVE_MS = 10000;
const RELOAD_MS = 150;
const OPEN_FULL_RACE_MS = 8000;
const MOVE_PX = 5;

// Section renderers by key; Files joins with its editor.
export const RENDERERS = {
  idrels: renderIdrels,
  ...IDREL_RENDERERS,
  files: renderFiles,
  search: renderSearch,
  activity: renderActivity,
  connect: renderConnect,
  remote: renderRemote,
  settings: renderSettings,
};

// The section whose body the scroll position belongs to: another section starts at its top.
let scrolledSection = null;

async function renderSection() {
  const body = $('body');
  // `data-shown` names the section once its body is drawn, for whoever waits on it.
  delete body.dataset.shown;
  if (scrolledSection !== state.section) {
    scrolledSection = state.section;
    body.scrollTop = 0;
  }
  if (state.section !== 'remote') forgetSecret();
  dropFileEditor();
  const render = RENDERERS[state.section] ?? RENDERERS.idrels;
  if (IDREL_SECTIONS.includes(state.section)) {
    if ((state.idrelList?.idrels ?? []).length === 0) {
      body.innerHTML = String(html`<p class="empty">${NO_IDRELS}</p>`);
      body.dataset.shown = state.section;
      return;
    }
    state.currentIdrel ??= state.idrelList.idrels[0].id;
  }
  const section = state.section;
  await render(body);
  renderSectionBar();
  if (state.section === section) body.dataset.shown = section;
}

function deriveRing() {
  const now = Date.now();
  dropOldBots(state.bots, now, MULTI_WINDOW_MS);
  const base = restingState({
    status: state.status, remote: state.remote, conflictSeen: state.conflictSeen, firstRunDone: state.ui.first_run_done,
    idrelList: state.idrelList, bots: state.bots, now,
  });
  document.body.dataset.rest = base;
  if (!state.held) parts.ring?.setBase(base);
  if (state.open) renderSectionBar();
}

function takeUpdate(status) {
  if (!status || typeof status !== 'object' || !('phase' in status)) return;
  state.update = status;
  deriveRing();
  renderUpdateBox();
}

function renderFoot() {
  const s = state.status;
  if (!s) return;
  const mode = s.mode === 'local' ? 'Library open' : s.mode === 'forwarding' ? 'Through another Ulvane' : s.mode;
  $('foot').innerHTML = String(html`<span class="dot ${s.mode === 'local' ? '' : 'gold'}"></span><span>${mode}</span>${s.demo ? html`<span class="badge">demo</span>` : ''}${inShell ? '' : html`<span class="badge">preview</span>`}<span class="ver">v${s.version}</span>`);
}

async function pollStatus() {
  const s = await op('status');
  if (s !== undefined) {
    state.status = s;
    renderFoot();
  }
  try { state.remote = await callOp('remote_status'); } catch { /* keep the last */ }
  deriveRing();
}

let reloadTimer = null;
function scheduleReload() {
  if (reloadTimer) return;
  reloadTimer = setTimeout(async () => {
    reloadTimer = null;
    const hadCurrent = state.currentIdrel !== null && currentCard() !== null;
    if (!(await loadList())) return;
    deriveRing();
    if (!state.open) return;
    if (state.section === 'idrels' || state.section === 'inbox' || (!hadCurrent && IDREL_SECTIONS.includes(state.section))) await renderSection();
    else { renderPicker(); renderSectionBar(); }
  }, RELOAD_MS);
}

// A burst of events renders the activity again once, with one more render after it for the late ones.
const rerenderActivity = coalescer(() => (state.open && state.section === 'activity' ? renderSection() : undefined));

function onEvent(event) {
  if (!event || typeof event !== 'object') return;
  if (event.bot && event.bot !== APP_BOT) state.bots.set(event.bot, Date.now());
  if (event.kind === 'conflict') state.conflictSeen = true;
  deriveRing();
  const ring = activityRingState(event.kind);
  if (ring && ring !== 'needs' && !state.held) parts.ring?.show(ring);
  const line = orbLine(event);
  $('head-status').textContent = line;
  $('orb-button').title = line;
  if (state.open && state.section === 'activity') rerenderActivity();
  if (reloadsList(event, idrelIds())) scheduleReload();
}

let opening = false;
async function openFull() {
  if (!inShell) {
    window.open('index.html', '_blank', 'noopener');
    return;
  }
  if (opening) return;
  opening = true;
  try {
    if (state.open) await setMenu(false);
    let timer;
    const slow = new Promise((ok) => { timer = setTimeout(() => ok('slow'), OPEN_FULL_RACE_MS); });
    const result = await Promise.race([command('open_full').then(() => 'done'), slow]);
    clearTimeout(timer);
    if (result === 'slow') toast('The full view is taking a while to open.');
  } catch (e) {
    toast(String(e));
  } finally {
    opening = false;
  }
}

function wireButton() {
  const btn = $('orb-button');
  let press = null;
  btn.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    startSound();
    press = { x: e.clientX, y: e.clientY, moved: false };
    btn.classList.remove('spring');
    btn.classList.add('pressed');
    parts.ring?.setPressed(true);
    parts.sound?.play('press');
  });
  const release = (played) => {
    btn.classList.remove('pressed');
    if (!state.reduced) {
      btn.classList.remove('spring');
      void btn.offsetWidth;
      btn.classList.add('spring');
    }
    parts.ring?.setPressed(false);
    if (played) parts.sound?.play('release');
    press = null;
  };
  btn.addEventListener('pointermove', (e) => {
    const r = btn.getBoundingClientRect();
    parts.ring?.setPointer(((e.clientX - r.left) / r.width) * 2 - 1, 1 - ((e.clientY - r.top) / r.height) * 2);
    if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > MOVE_PX) press.moved = true;
  });
  btn.addEventListener('pointerup', () => { if (press) release(!press.moved); });
  btn.addEventListener('pointercancel', () => { if (press) release(false); });
  btn.addEventListener('pointerleave', () => {
    if (press) release(false);
    parts.ring?.setHover(false);
  });
  btn.addEventListener('pointerenter', () => {
    startSound();
    parts.ring?.setHover(true);
    parts.sound?.warm();
  });
  btn.addEventListener('click', () => toggleMenu());
  $('pin').addEventListener('click', togglePin);
  $('hide').addEventListener('click', async () => {
    await setMenu(false);
    command('float_hide').catch(() => {});
  });
  $('expand').addEventListener('click', openFull);
  $('grip').addEventListener('pointerdown', (e) => {
    if (e.button === 0 && inShell) import('../shell/window.js').then((w) => w.startDrag()).catch(() => {});
  });
  $('stage').addEventListener('pointerdown', (e) => { if (e.target.id === 'stage' && state.open) setMenu(false); });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && state.open) {
      setMenu(false);
      btn.focus();
    }
  });
  $('sections').addEventListener('click', (e) => {
    const b = e.target.closest('[data-section]');
    if (b) showSection(b.dataset.section);
  });
  $('picker').addEventListener('change', (e) => {
    if (e.target.id !== 'idrel-pick') return;
    state.currentIdrel = e.target.value;
    renderSection();
  });
}

function startRing() {
  const canvas = $('orb');
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(120 * 1.3 * dpr);
  canvas.height = canvas.width;
  try {
    parts.ring = new ChromaButton(canvas, { rad: 0.6, manual: query('capture') === '1', ring: state.ui.ring_style, hue: state.ui.ring_hue });
  } catch (e) {
    console.warn(`ring unavailable: ${e?.message ?? e}`);
  }
}

// The click buffers take a while to make; they come after the first paint, with the page's settings.
function startSound() {
  if (parts.sound) return;
  try {
    parts.sound = new ClickSound();
    parts.sound.enabled = state.ui.click_sound !== false;
    parts.sound.style = normalizeClickStyle(query('click') ?? state.ui.click_style);
    parts.sound.reduced = state.reduced;
  } catch {
    parts.sound = null;
  }
}

export async function start() {
  Object.assign(parts, {
    renderSection, deriveRing, takeUpdate, openFull, show: showSection, callOp, saveLook, togglePin,
    chooseRing, moveHue, resetHue, moveSize, resetSize,
    localPing: () => emitLocalActivity({ kind: 'ping', tool: 'ping_orb' }),
  });
  parts.sectionKeys = SECTIONS.filter(([k]) => RENDERERS[k]).map(([k]) => k);
  closeHooks.push(forgetSecret);
  wireButton();
  startRing();
  // 1. Activity and the shell's events.
  onActivity(onEvent);
  await listenActivity();
  await listenShell('ulvane-ui', onUiView);
  await listenShell('ulvane-link', (p) => onLink(p, () => {
    state.open = false;
    document.body.classList.remove('open');
    $('menu').hidden = true;
    $('orb-button').setAttribute('aria-expanded', 'false');
    state.flipX = false;
    state.flipY = false;
  }));
  await listenShell('ulvane-settings', onSettingsEvent);
  await listenShell('ulvane-update', takeUpdate);
  onLocalUi(onUiView);
  // 2. The UI view and the update status.
  try { Object.assign(state.ui, await command('ui_state')); } catch { /* defaults stay */ }
  try { takeUpdate(await command('update_status')); } catch { /* none */ }
  // 3. Looks.
  applyStartLooks();
  // 4. The Library's look settings.
  const settings = await op('settings');
  if (settings !== undefined) {
    state.settings = settings;
    applyReduced(hasQuery('reduced') ? query('reduced') === '1' : Boolean(settings.reduced_motion));
    applyLightning(settings.orb_style);
  } else {
    applyReduced(query('reduced') === '1');
  }
  // 5. Status now and on its pace.
  await pollStatus();
  setInterval(pollStatus, POLL_MS);
  setInterval(deriveRing, DERIVE_MS);
  // 6. A held ring state; the first-run guide.
  if (state.held) parts.ring?.hold(state.held);
  const openQuery = query('open');
  if (openQuery && RENDERERS[openQuery]) state.section = openQuery;
  else if (state.ui.first_run_done === false && !openQuery) state.section = 'connect';
  // 7. The closed layout.
  applyLayoutAnswer(await askLayout(false));
  layOut();
  watchResolution();
  watchFocusLoss();
  // 8. The list, and the menu when asked.
  await loadList();
  deriveRing();
  if (openQuery) await setMenu(true);
  // 9. Ready.
  window.ulvaneReady = true;
  window.ulvaneFloat = { state, parts, setMenu };
  document.body.dataset.ready = '1';
  if (inShell) command('ui_ready', { tiles: (state.idrelList?.idrels ?? []).length, tab: 'float' }).catch(() => {});
  requestAnimationFrame(() => setTimeout(startSound, 0));
}
