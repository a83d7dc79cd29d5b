// Opening and closing the menu, its section bar and the Idrel picker.
import { $, state, parts, currentCard, IDREL_SECTIONS } from './page.js';
import { layOut, askLayout, applyLayoutAnswer } from './frame.js';
import { sectionDots } from './resting.js';
import { html, raw } from '../shared/html.js';
import { inShell } from '../shared/in_shell.js';
import { hasQuery } from '../shared/query.js';
import { idrelIconHtml } from '../icons/icon_html.js';

export const SECTIONS = [
  ['idrels', 'Idrels'], ['brief', 'Brief'], ['tasks', 'Tasks'], ['log', 'Log'], ['decisions', 'Decisions'],
  ['workflows', 'Workflows'], ['files', 'Files'], ['inbox', 'Inbox'], ['search', 'Search'], ['activity', 'Activity'],
  ['connect', 'Connect'], ['remote', 'Remote'], ['settings', 'Settings'],
];
const FOCUS_LOSS_WAIT_MS = 250;
const FOCUS_LOSS_GUARD_MS = 700;

// Section hooks: what to drop when the menu closes (the file editor lives with the views).
export const closeHooks = [];

export async function setMenu(open) {
  if (state.open === open) return;
  state.lastToggle = performance.now();
  if (open) {
    const answer = await askLayout(true);
    state.lastToggle = performance.now();
    state.open = true;
    applyLayoutAnswer(answer);
    document.body.classList.add('open');
    $('menu').hidden = false;
    $('orb-button').setAttribute('aria-expanded', 'true');
    layOut();
    state.conflictSeen = false;
    parts.deriveRing?.();
    renderSectionBar();
    await parts.renderSection?.();
  } else {
    state.open = false;
    document.body.classList.remove('open');
    $('menu').hidden = true;
    $('orb-button').setAttribute('aria-expanded', 'false');
    for (const hook of closeHooks) hook();
    state.flipX = false;
    state.flipY = false;
    layOut();
    const answer = await askLayout(false);
    if (!state.open) {
      applyLayoutAnswer(answer);
      layOut();
    }
  }
}

export function toggleMenu() {
  return setMenu(!state.open);
}

// A window that loses the focus closes its menu, but not in the moment after it opened: the shell's own
// focus juggling while it resizes the window would close it again at once.
// On Linux the open list of a <select> is a menu window of its own and takes the focus from ours: the blur
// that follows opening one is the page's own list, not the user leaving; the window's next focus ends it.
let listOpenedAt = -Infinity;
const LIST_KEYS = new Set([' ', 'Enter', 'ArrowDown', 'ArrowUp', 'F4']);

export function watchFocusLoss() {
  if (!inShell || hasQuery('open')) return;
  const listOpening = (e) => {
    if (e.target instanceof HTMLSelectElement && (e.type === 'pointerdown' || LIST_KEYS.has(e.key))) listOpenedAt = performance.now();
  };
  document.addEventListener('pointerdown', listOpening, true);
  document.addEventListener('keydown', listOpening, true);
  window.addEventListener('focus', () => { listOpenedAt = -Infinity; });
  window.addEventListener('blur', () => {
    if (performance.now() - listOpenedAt <= FOCUS_LOSS_GUARD_MS) {
      listOpenedAt = -Infinity;
      return;
    }
    setTimeout(() => {
      if (!state.open || document.hasFocus()) return;
      if (performance.now() - state.lastToggle <= FOCUS_LOSS_GUARD_MS) return;
      setMenu(false);
    }, FOCUS_LOSS_WAIT_MS);
  });
}

let shownBar = '';

// Drawn again only when what it shows changed: activity re-derives the dots on every event.
export function renderSectionBar() {
  const dots = sectionDots({ firstRunDone: state.ui.first_run_done, update: state.update, currentIdrel: currentCard() });
  const keys = parts.sectionKeys ?? SECTIONS.map(([k]) => k);
  const bar = $('sections');
  const key = JSON.stringify([state.section, dots, keys]);
  if (key !== shownBar || bar.childElementCount === 0) {
    shownBar = key;
    bar.innerHTML = String(html`${SECTIONS.filter(([k]) => keys.includes(k)).map(([key, label]) => html`<button type="button" data-section="${key}" class="${key === state.section ? 'on' : ''}" aria-pressed="${key === state.section ? 'true' : 'false'}">${label}${dots[key] ? raw('<span class="dot gold" aria-label="needs attention"></span>') : ''}</button>`)}`);
  }
  renderPicker();
}

let shownPicker = '';

export function renderPicker() {
  const box = $('picker');
  const list = state.idrelList?.idrels ?? [];
  if (!IDREL_SECTIONS.includes(state.section) || list.length === 0) {
    box.hidden = true;
    box.innerHTML = '';
    shownPicker = '';
    return;
  }
  const card = currentCard() ?? list[0];
  box.hidden = false;
  const key = JSON.stringify([card.id, card.style, card.seed, list.map((i) => [i.id, i.title])]);
  if (key === shownPicker && box.childElementCount > 0) return;
  shownPicker = key;
  box.innerHTML = String(html`<span class="picker-icon">${raw(idrelIconHtml(card.style, card.id, card.seed))}</span><select id="idrel-pick" aria-label="Idrel">${list.map((i) => html`<option value="${i.id}"${raw(i.id === card.id ? ' selected' : '')}>${i.title || i.id}</option>`)}</select>`);
}

export function showSection(key) {
  state.section = key;
  renderSectionBar();
  return parts.renderSection?.();
}
