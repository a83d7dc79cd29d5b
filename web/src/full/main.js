// The full view's frame: start, tabs, quick search, window buttons, resize edges, the status line and the
// reaction to activity.
import { $, state, op, toast, command, TABS, TAB_RENDERERS, tabSwitchHooks, nav, screenShown } from './page.js';
import { onPop, closeAnimated } from './pop.js';
import { html } from '../shared/html.js';
import { coalescer } from '../shared/coalescer.js';
import { inShell } from '../shared/in_shell.js';
import { query } from '../shared/query.js';
import { listenShell, shellWindow } from '../shared/shell.js';
import { onActivity, listenActivity } from '../shared/activity.js';
import { orbLine, reloadsList, APP_BOT } from '../shared/activity_text.js';
import { updateWantsAttention } from '../shared/update_box.js';
import { activityRingState } from '../ring/ring_states.js';
import { applyLook, setRingColours, onLibrarySettings, applyOrbLook } from './looks.js';

const ACTIVE_BOT_MS = 5 * 60000;
const RELOAD_MS = 150;
const TAB_LABELS = { idrels: 'Idrels', search: 'Search', activity: 'Activity', connect: 'Connect', orb: 'Orb', settings: 'Settings' };

export function markTab(key) {
  for (const b of $('tabs').querySelectorAll('[data-tab]')) {
    const on = b.dataset.tab === key;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', String(on));
  }
}

export async function setTab(key) {
  const next = TABS.includes(key) ? key : 'idrels';
  const from = state.tab;
  state.tab = next;
  for (const hook of tabSwitchHooks) hook(from, next);
  markTab(next);
  state.bigOrb?.destroy?.();
  state.bigOrb = null;
  const main = $('main');
  const render = TAB_RENDERERS[next];
  if (render) await render(main, { query: next === 'search' ? $('quick-search').value : undefined });
  else main.innerHTML = String(html`<section class="tab-panel" aria-label="${TAB_LABELS[next]}"></section>`);
  if (state.tab === next) screenShown(next);
}

function renderStatus(s) {
  $('status').innerHTML = String(html`<span class="dot${s.mode === 'local' ? '' : ' warn'}"></span><span>${s.message}</span><span class="mono">${s.library}</span>${s.demo ? html`<span class="badge">demo</span>` : ''}${inShell ? '' : html`<span class="badge">preview without the app</span>`}<span class="ver">v${s.version}</span>`);
}

function settingsDot() {
  const dot = $('tabs').querySelector('[data-tab="settings"] .tab-dot');
  if (dot) dot.hidden = !updateWantsAttention(state.update);
}

function applyLibraryLooks(settings) {
  if (!state.orbStyleGiven && typeof settings?.orb_style === 'string') state.orbStyle = settings.orb_style;
  if (!state.reducedGiven && typeof settings?.reduced_motion === 'boolean') state.reduced = settings.reduced_motion;
  applyOrbLook();
}

// Every update answer and `ulvane-update`: kept when it is a status, and shown where it is shown.
function takeUpdate(s) {
  if (!s || typeof s !== 'object' || !('phase' in s)) return;
  state.update = s;
  settingsDot();
  nav.renderUpdateBox?.();
}

let reloadTimer = null;
const rerenderActivity = coalescer(() => (state.tab === 'activity' ? setTab('activity') : undefined));

function onEvent(event) {
  if (!event || typeof event !== 'object') return;
  const ring = activityRingState(event.kind);
  const now = Date.now();
  if (event.bot && event.bot !== APP_BOT) state.bots.set(event.bot, now);
  for (const [bot, t] of state.bots) if (now - t > ACTIVE_BOT_MS) state.bots.delete(bot);
  if (state.bigOrb && !state.bigOrb.previewHeld) {
    state.bigOrb.setBase?.(state.bots.size > 1 ? 'multi' : 'idle');
    if (ring) state.bigOrb.show?.(ring);
  }
  $('orb-line').textContent = orbLine(event);
  if (state.tab === 'activity') rerenderActivity();
  const ids = (state.idrelList?.idrels ?? []).map((i) => i.id);
  if (reloadsList(event, ids)) {
    state.idrelList = null;
    clearTimeout(reloadTimer);
    reloadTimer = setTimeout(() => {
      if (state.tab === 'idrels' && $('main').querySelector('.gallery')) setTab('idrels');
    }, RELOAD_MS);
  }
}

async function wireFrame() {
  if (!state.isFull) {
    document.body.classList.add('framed');
    return;
  }
  const win = await shellWindow();
  $('w-min').addEventListener('click', () => win.minimize().catch(() => {}));
  $('w-max').addEventListener('click', () => win.toggleMaximize().catch(() => {}));
  $('w-close').addEventListener('click', () => closeAnimated(false));
  $('titlebar').addEventListener('dblclick', (e) => {
    if (e.target.closest('button, input, #tabs')) return;
    win.toggleMaximize().catch(() => {});
  });
  for (const edge of document.querySelectorAll('.edge')) {
    edge.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      win.startResizeDrag(edge.dataset.dir).catch(() => {});
    });
  }
  for (const el of document.querySelectorAll('#titlebar, #brand, #brand-name, #orb-line')) {
    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.target !== el || e.detail > 1) return;
      win.startDrag().catch(() => {});
    });
  }
  const followMax = async () => {
    let maxed = false;
    try { maxed = (await win.isMaximized()) === true; } catch { maxed = false; }
    document.body.classList.toggle('maxed', maxed);
  };
  window.addEventListener('resize', followMax);
  await followMax();
}

export async function start() {
  if (inShell) {
    try { state.isFull = (await (await shellWindow()).windowLabel()) === 'full'; } catch { state.isFull = false; }
  }
  // 1. Frame.
  await wireFrame();
  // 2. Shell events.
  nav.takeUpdate = takeUpdate;
  await listenShell('ulvane-update', takeUpdate);
  await listenShell('ulvane-ui', (look) => applyLook(look));
  await listenShell('ulvane-settings', onLibrarySettings);
  if (state.isFull) await listenShell('ulvane-pop', onPop);
  // 3. Look and update status.
  try { applyLook(await command('ui_state'), false); } catch { /* defaults stay */ }
  try { state.update = await command('update_status'); } catch { state.update = null; }
  settingsDot();
  setRingColours(state.look.ring_hue);
  // 4. Activity.
  onActivity(onEvent);
  await listenActivity();
  // 5. Status and the Library's look settings.
  const [status, settings] = await Promise.all([op('status'), op('settings')]);
  if (settings !== undefined) state.settings = settings;
  applyLibraryLooks(settings);
  // 6. Status line.
  if (status !== undefined) {
    state.status = status;
    renderStatus(status);
  }
  // 7. An opening that started before the page loaded.
  if (state.isFull) {
    try {
      const info = await command('pop_info');
      if (info && info.state !== 'closed') onPop(info);
    } catch { /* the shell's fallback shows the window */ }
  }
  // 8. First screen.
  for (const b of $('tabs').querySelectorAll('[data-tab]')) b.addEventListener('click', () => setTab(b.dataset.tab));
  $('quick-search').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    markTab('search');
    setTab('search');
  });
  nav.setTab = setTab;
  if (query('idrel') !== null && nav.openIdrel) {
    markTab('idrels');
    state.tab = 'idrels';
    await nav.openIdrel(query('idrel'), query('sub') ?? 'brief', query('file'));
  } else if (query('q') !== null) {
    $('quick-search').value = query('q');
    await setTab('search');
  } else {
    await setTab(state.tab);
  }
  if (query('scroll') === 'remote') setTimeout(() => document.getElementById('remote')?.scrollIntoView(), 300);
  window.addEventListener('focus', () => { if (state.tab === 'idrels' && $('main').querySelector('.gallery')) setTab('idrels'); });
  // 9. Ready.
  window.ulvaneReady = true;
  document.body.dataset.ready = '1';
  window.ulvaneFull = { setTab, onPop, closeAnimated, applyLook: (look) => applyLook(look), get look() { return state.look; }, get pop() { return { ...state.pop }; }, get activeBots() { return [...state.bots.keys()]; } };
  if (inShell) command('ui_ready', { tiles: $('main').querySelectorAll('.tile[data-open]').length, tab: state.tab }).catch(() => {});
}

export { toast };
