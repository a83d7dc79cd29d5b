// The Idrels section: review banner, the style for every Idrel, the create box and the list.
import { $, state, op, toast, parts } from '../page.js';
import { html, raw } from '../../shared/html.js';
import { timeAgo } from '../../shared/time.js';
import { reviewBannerHtml } from '../../shared/inbox.js';
import { ONBOARDING } from '../../shared/onboarding.js';
import { idrelIconHtml } from '../../icons/icon_html.js';
import { ART_STYLES, ART_LABELS } from '../../icons/art_styles.js';
import { escapeHtml } from '../../shared/html.js';
import { recent, styleLabel } from '../../shared/idrel_card.js';

const EMPTY = "No Idrels yet. Create your first one above, or ask any connected bot to create one with idrel_create; it appears here as soon as it's made.";

export { recent, styleLabel };

export function styleOptions(selected, withDefault = false) {
  return html`${withDefault ? html`<option value="default"${raw(selected ? '' : ' selected')}>Default style</option>` : ''}${ART_STYLES.map((s) => html`<option value="${s}"${raw(s === selected ? ' selected' : '')}>${ART_LABELS[s]}</option>`)}`;
}

function createBox(empty) {
  const form = html`<div class="create-row"><input id="new-title" type="text" maxlength="80" placeholder="${ONBOARDING.namePlaceholder}" aria-label="${ONBOARDING.namePlaceholder}"><button type="button" id="new-create">Create</button></div>`;
  if (empty) return html`<div class="create-box open gold"><p><b>${ONBOARDING.step1}.</b> ${ONBOARDING.step1Hint}</p>${form}</div>`;
  return html`<div class="create-box"><button type="button" id="new-open">+ New Idrel</button><div id="new-form" hidden>${form}</div></div>`;
}

export async function loadList() {
  const list = await op('idrels');
  if (list === undefined) return false;
  state.idrelList = list;
  if (!list.idrels.some((i) => i.id === state.currentIdrel)) state.currentIdrel = list.idrels[0]?.id ?? null;
  return true;
}

export async function renderIdrels(body) {
  if (!(await loadList())) return;
  const list = state.idrelList;
  const cards = list.idrels;
  const now = Date.now();
  const def = list.default_style || 'classic';
  body.innerHTML = String(html`${reviewBannerHtml(cards, escapeHtml)}
    <label class="row">Pyramid style for every Idrel <select id="style-all">${styleOptions(def)}</select></label>
    ${createBox(cards.length === 0)}
    ${cards.length === 0 ? html`<p class="empty">${EMPTY}</p>` : html`<ul class="idrel-list">${cards.map((c) => html`<li><button type="button" class="idrel-row" data-open="${c.id}" title="${c.one_liner ?? ''}">
      <span class="icon">${raw(idrelIconHtml(c.style, c.id, c.seed, recent(c.updated, now)))}</span>
      <span class="idrel-text"><span class="idrel-title">${c.title || c.id}</span><span class="idrel-meta">${c.open_tasks ?? 0} open · ${timeAgo(c.updated, now)} · ${styleLabel(c)}</span></span>
      ${(c.rules_pending ?? 0) > 0 ? html`<span class="badge gold" title="Proposed rules wait for your OK">${c.rules_pending} to review</span>` : (recent(c.updated, now) ? html`<span class="badge">new</span>` : '')}
    </button></li>`)}</ul>`}`);
  $('style-all').addEventListener('change', async (e) => {
    if ((await op('set_style', { style: e.target.value })) !== undefined) await parts.renderSection();
  });
  $('new-open')?.addEventListener('click', () => {
    $('new-form').hidden = false;
    $('new-title').focus();
  });
  const create = async () => {
    const field = $('new-title');
    const title = field.value.trim();
    if (!title) {
      field.focus();
      toast("Give the Idrel a name first, for example the project's name.");
      return;
    }
    const made = await op('idrel_create', { title });
    if (made === undefined) return;
    toast(`Created "${title}". Connected bots can brief on it now.`);
    await loadList();
    state.currentIdrel = made.idrel ?? state.currentIdrel;
    await parts.show('brief');
  };
  $('new-create').addEventListener('click', create);
  $('new-title').addEventListener('keydown', (e) => { if (e.key === 'Enter') create(); });
  body.querySelector('[data-review]')?.addEventListener('click', (e) => {
    state.currentIdrel = e.currentTarget.dataset.review;
    parts.show('inbox');
  });
  for (const row of body.querySelectorAll('[data-open]')) {
    row.addEventListener('click', () => {
      state.currentIdrel = row.dataset.open;
      parts.show('brief');
    });
  }
}
