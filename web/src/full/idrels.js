// The Idrels tab: the gallery with its create box, and one Idrel's page with its sub-tabs.
import { $, state, op, toast, TAB_RENDERERS, nav, idrelList, screenShown } from './page.js';
import { html, raw, escapeHtml } from '../shared/html.js';
import { timeAgo } from '../shared/time.js';
import { renderMarkdown } from '../shared/markdown.js';
import { reviewBannerHtml, inboxHtml, reviewResultText } from '../shared/inbox.js';
import { onboardingHtml, ONBOARDING } from '../shared/onboarding.js';
import { copyWithToast } from '../shared/copy_text.js';
import { idrelIconHtml } from '../icons/icon_html.js';
import { ART_STYLES, ART_LABELS } from '../icons/art_styles.js';
import { recent, styleLabel } from '../shared/idrel_card.js';
import { FILE_TABS, dropFileEditor } from './files.js';

export const GALLERY_NOTE = "Bots can also create Idrels: ask any connected bot to use idrel_create, and it appears here as soon as it's made. Remote bots need a token that can create Idrels (Connect > Remote).";
const LEDE = "Each Idrel is one project's memory: rules, state, tasks, decisions, workflows and a log, kept as plain Markdown.";
const NO_NAME = "Give the Idrel a name first, for example the project's name.";
export const SUB_TABS = [['brief', 'Brief'], ['tasks', 'Tasks'], ['log', 'Log'], ['decisions', 'Decisions'], ['workflows', 'Workflows'], ['files', 'Files'], ['inbox', 'Inbox'], ['compress', 'Compress']];
const SUB_KEYS = SUB_TABS.map(([k]) => k);

const plural = (n, one, many) => (n === 1 ? one : many);
export const pendingTip = (n) => `${n} proposed ${plural(n, 'rule', 'rules')} waiting for your OK`;
export const pendingBanner = (n) => `${n} proposed ${plural(n, 'rule waits', 'rules wait')} for your OK.`;

function chips(current, withDefault) {
  const list = withDefault ? [['default', 'Default'], ...ART_STYLES.map((s) => [s, ART_LABELS[s]])] : ART_STYLES.map((s) => [s, ART_LABELS[s]]);
  return html`<div class="chips">${list.map(([key, label]) => html`<button type="button" class="chip${raw(key === current ? ' on' : '')}" aria-pressed="${key === current ? 'true' : 'false'}" data-style="${key}">${label}</button>`)}</div>`;
}

function tile(c, now) {
  const isNew = recent(c.updated, now);
  const pending = c.rules_pending ?? 0;
  return html`<div class="tile" role="button" tabindex="0" data-open="${c.id}" title="${c.one_liner ?? ''}" aria-label="${c.title || c.id}">
    <div class="tile-dots">${pending > 0 ? html`<span class="dot gold" title="${pendingTip(pending)}"></span>` : ''}${isNew ? html`<span class="dot icy" title="New activity"></span>` : ''}</div>
    <div class="tile-icon">${raw(idrelIconHtml(c.style, c.id, c.seed, isNew))}</div>
    <div class="tile-title">${c.title || c.id}</div>
    <div class="tile-meta">${c.open_tasks ?? 0} open · ${timeAgo(c.updated, now)}</div>
    <div class="tile-style">${styleLabel(c)}</div></div>`;
}

const ADD_TILE = html`<div class="tile add" role="button" tabindex="0" id="add-tile" title="Create an Idrel here. Connected bots can also create them with idrel_create.">
  <div class="tile-icon"><svg viewBox="0 0 60 60" aria-hidden="true"><path d="M30 6 54 52H6Z" fill="none" stroke="currentColor" stroke-dasharray="4 3"/><path d="M30 26v16M22 34h16" stroke="currentColor"/></svg></div>
  <div class="tile-title">New Idrel</div><div class="tile-meta">create one here, or ask a bot</div></div>`;

const CREATE_BOX = html`<div class="panel create"><h3>New Idrel</h3><p>An Idrel is one project's memory. Give it the project's name; bots fill in the rest as they work.</p>
  <input id="new-title" type="text" maxlength="80" placeholder="${ONBOARDING.namePlaceholder}" aria-label="${ONBOARDING.namePlaceholder}">
  <input id="new-goal" type="text" maxlength="200" placeholder="${ONBOARDING.goalPlaceholder}" aria-label="${ONBOARDING.goalPlaceholder}">
  <button type="button" class="gold" id="new-create">Create Idrel</button> <button type="button" id="new-cancel">Cancel</button></div>`;

function wireCreate(nameEl, goalEl, button) {
  const create = async () => {
    const title = nameEl.value.trim();
    if (!title) {
      nameEl.focus();
      toast(NO_NAME);
      return;
    }
    const r = await op('idrel_create', { title, goal: goalEl.value.trim() });
    if (r === undefined) return;
    toast(`Created "${title}". Connected bots can brief on it now.`);
    await idrelList(true);
    await openIdrel(r.idrel, 'brief');
  };
  button.addEventListener('click', create);
  for (const f of [nameEl, goalEl]) f.addEventListener('keydown', (e) => { if (e.key === 'Enter') create(); });
}

export async function renderGallery(main) {
  const list = await idrelList(true);
  if (list === undefined) return;
  const cards = list.idrels ?? [];
  const def = list.default_style || 'classic';
  const now = Date.now();
  if (cards.length === 0) {
    main.innerHTML = String(html`<section class="tab-panel gallery-empty" aria-label="Idrels"><h1>Idrels</h1>${onboardingHtml(0, 0, escapeHtml)}<p class="note">${GALLERY_NOTE}</p></section>`);
    wireCreate($('ob-name'), $('ob-goal'), $('ob-create'));
    $('ob-connect').addEventListener('click', () => nav.setTab('connect'));
    return;
  }
  main.innerHTML = String(html`<section class="tab-panel gallery" aria-label="Idrels"><h1>Idrels</h1><p class="lede">${LEDE}</p>
    ${reviewBannerHtml(cards, escapeHtml)}
    <div class="style-bar"><span>Pyramid style for every Idrel</span>${chips(def, false)}</div>
    <div class="tiles">${cards.map((c) => tile(c, now))}${ADD_TILE}</div>
    <div id="create-box"></div></section>`);
  main.querySelector('[data-review]')?.addEventListener('click', (e) => openIdrel(e.currentTarget.dataset.review, 'inbox'));
  for (const b of main.querySelectorAll('.style-bar [data-style]')) {
    b.addEventListener('click', async () => {
      await op('set_style', { style: b.dataset.style });
      await renderGallery(main);
    });
  }
  const activate = (el, run) => {
    el.addEventListener('click', run);
    el.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); run(); } });
  };
  for (const t of main.querySelectorAll('.tile[data-open]')) activate(t, () => openIdrel(t.dataset.open, 'brief'));
  activate($('add-tile'), () => {
    const box = $('create-box');
    box.innerHTML = String(CREATE_BOX);
    wireCreate($('new-title'), $('new-goal'), $('new-create'));
    $('new-cancel').addEventListener('click', () => { box.innerHTML = ''; });
    $('new-title').focus();
    box.scrollIntoView({ block: 'nearest' });
  });
}

// One Idrel's page on a sub-tab; `file` opens that file at once on Files.
export async function openIdrel(id, sub = 'brief', file = null) {
  if (state.tab !== 'idrels') {
    state.tab = 'idrels';
  }
  const list = await idrelList();
  if (list === undefined) return;
  const card = (list.idrels ?? []).find((i) => i.id === id);
  if (!card) {
    toast(`No Idrel '${id}'.`);
    return;
  }
  dropFileEditor();
  const key = SUB_KEYS.includes(sub) ? sub : 'brief';
  const main = $('main');
  for (const b of $('tabs').querySelectorAll('[data-tab]')) {
    const on = b.dataset.tab === 'idrels';
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', String(on));
  }
  const pending = card.rules_pending ?? 0;
  const bots = (card.bots ?? []).length ? card.bots.join(', ') : 'none yet';
  main.innerHTML = String(html`<section class="tab-panel idrel-page" aria-label="${card.title || card.id}" data-idrel="${card.id}">
    <header class="idrel-head"><button type="button" id="back">← Idrels</button><span class="head-icon">${raw(idrelIconHtml(card.style, card.id, card.seed))}</span>
      <div><h1>${card.title || card.id}</h1><p class="lede">${card.one_liner ?? ''}</p><p class="meta">${card.open_tasks ?? 0} open tasks · updated ${timeAgo(card.updated)} · bots: ${bots}</p></div></header>
    <div class="style-bar"><span>This Idrel's style</span>${chips(card.style_override ?? 'default', true)}</div>
    ${pending > 0 && key !== 'inbox' ? html`<div class="rules-banner"><span>${pendingBanner(pending)}</span><button type="button" id="rules-review">Review</button></div>` : ''}
    <nav class="subtabs" aria-label="${card.title || card.id}">${SUB_TABS.map(([k, label]) => html`<button type="button" data-sub="${k}" class="${k === key ? 'on' : ''}" aria-pressed="${k === key ? 'true' : 'false'}">${label}${k === 'inbox' && pending > 0 ? html`<span class="count-badge">${pending}</span>` : ''}</button>`)}</nav>
    <div id="sub-body" class="sub-body"></div></section>`);
  $('back').addEventListener('click', () => nav.setTab('idrels'));
  $('rules-review')?.addEventListener('click', () => openIdrel(card.id, 'inbox'));
  for (const b of main.querySelectorAll('.idrel-page > .style-bar [data-style]')) {
    b.addEventListener('click', async () => {
      await op('set_style', { idrel: card.id, style: b.dataset.style });
      await idrelList(true);
      await openIdrel(card.id, key);
    });
  }
  for (const b of main.querySelectorAll('[data-sub]')) b.addEventListener('click', () => openIdrel(card.id, b.dataset.sub));
  screenShown(`idrel:${card.id}`);
  const body = $('sub-body');
  await (SUB_RENDERERS[key] ?? FILE_TABS[key])(body, card.id, file);
}

async function renderBrief(body, idrel) {
  const b = await op('brief', { idrel });
  if (b === undefined) return;
  const trimmed = (b.trimmed ?? []).length ? `; trimmed: ${b.trimmed.join(', ')}` : '';
  body.innerHTML = String(html`<div class="two-col"><div class="panel brief">${renderMarkdown(b.brief ?? '')}</div><div class="side">
    <div class="panel"><h3>What bots get</h3><p>This is exactly what a bot reads when it calls <code>idrel_brief</code> at the start of a session (${b.tokens ?? 0} of ${b.max_tokens ?? 2400} tokens${trimmed}). Rules are never trimmed.</p><button type="button" id="copy-primer">Copy "Catch me up" primer</button></div>
    <div class="panel"><h3>Try focus</h3><p>What a bot gets from <code>idrel_focus</code>, its first call on every turn: one short ranked pack, about 400 tokens.</p>
      <input id="focus-intent" type="text" placeholder="e.g. render the turnaround stills" aria-label="Intent"><div class="labelled"><label for="focus-bot">Bot</label><input id="focus-bot" type="text" placeholder="Bot" value="Claude Code"></div><div id="focus-out"></div></div>
    <div class="panel"><h3>Try recall</h3><p>What a bot gets from <code>idrel_recall</code> before a task.</p><input id="recall-task" type="text" placeholder="e.g. render stills of the gloves" aria-label="Try recall"><div id="recall-out"></div></div>
  </div></div>`);
  $('copy-primer').addEventListener('click', async () => {
    const c = await op('catch_up', { idrel });
    if (c !== undefined) await copyWithToast(c.primer ?? '', 'Catch-up primer copied. Paste it into any chat.', toast);
  });
  $('focus-intent').addEventListener('keydown', async (e) => {
    const intent = e.target.value.trim();
    if (e.key !== 'Enter' || !intent) return;
    const f = await op('focus', { idrel, intent, bot: $('focus-bot').value.trim() || 'Claude Code' });
    if (f === undefined) return;
    const dropped = (f.dropped ?? []).length ? ` · left out to fit: ${f.dropped.join(', ')}` : '';
    $('focus-out').innerHTML = String(html`<p class="meta">${f.tokens ?? 0} of ${f.max_tokens ?? 0} tokens${dropped}</p>${renderMarkdown(f.text ?? '')}`);
  });
  $('recall-task').addEventListener('keydown', async (e) => {
    if (e.key !== 'Enter') return;
    const r = await op('recall', { idrel, task: e.target.value });
    if (r !== undefined) $('recall-out').innerHTML = String(renderMarkdown(r.text ?? ''));
  });
}

const COLUMNS = [['open', 'Open'], ['claimed', 'Claimed'], ['done', 'Done']];

async function renderTasks(body, idrel) {
  const t = await op('tasks', { idrel });
  if (t === undefined) return;
  const tasks = t.tasks ?? [];
  const card = (task) => html`<div class="card task"><div class="meta mono">${task.id} · ${task.priority ?? ''}</div><div class="card-title">${task.title}</div>${task.claimed_by ? html`<div class="meta">Claimed by ${task.claimed_by} until ${task.lease_until ?? ''}</div>` : ''}${task.done ? html`<div class="meta">${task.done}</div>` : ''}${task.status !== 'done' ? html`<button type="button" data-done="${task.id}">Mark done</button>` : ''}</div>`;
  body.innerHTML = String(html`<div class="add-row"><input id="task-title" type="text" placeholder="Add a task…" aria-label="Add a task…"><select id="task-prio" aria-label="Priority"><option>p1</option><option selected>p2</option><option>p3</option></select><button type="button" id="task-add">Add</button></div>
    <div class="columns">${COLUMNS.map(([key, label]) => {
      const group = tasks.filter((x) => (x.status ?? 'open') === key);
      return html`<div class="column"><h3>${label} (${group.length})</h3>${group.length ? group.map(card) : html`<p class="empty">Nothing here.</p>`}</div>`;
    })}</div>`);
  const add = async () => {
    const title = $('task-title').value.trim();
    if (!title) return;
    const r = await op('task_add', { idrel, title, priority: $('task-prio').value });
    if (r === undefined) return;
    toast(r.duplicate ? r.message : `Added ${r.task_id}.`);
    await renderTasks(body, idrel);
  };
  $('task-add').addEventListener('click', add);
  $('task-title').addEventListener('keydown', (e) => { if (e.key === 'Enter') add(); });
  for (const b of body.querySelectorAll('[data-done]')) {
    b.addEventListener('click', async () => {
      if ((await op('task_complete', { idrel, task_id: b.dataset.done })) !== undefined) await renderTasks(body, idrel);
    });
  }
}

const KIND_CLASS = { did: 'icy', found: 'gold', blocked: 'danger', asked: 'silver' };

async function renderLog(body, idrel) {
  const l = await op('log', { idrel });
  if (l === undefined) return;
  const months = l.months ?? [];
  body.innerHTML = String(months.length === 0 ? html`<p class="empty">No log lines yet.</p>` : html`${months.map((m) => html`<div class="panel"><h3>${m.month} · ${(m.lines ?? []).length} ${(m.lines ?? []).length === 1 ? 'line' : 'lines'}</h3><ul class="log">${(m.lines ?? []).map((x) => html`<li><span class="mono">${x.when ?? x.time ?? ''}</span> <b>${x.bot ?? ''}</b> <span class="kind ${KIND_CLASS[x.kind] ?? ''}">${x.kind ?? ''}</span> ${x.text}</li>`)}</ul></div>`)}`);
}

async function renderDecisions(body, idrel) {
  const d = await op('decisions', { idrel });
  if (d === undefined) return;
  const list = d.decisions ?? [];
  body.innerHTML = String(list.length === 0 ? html`<p class="empty">No decisions yet. Bots record them with idrel_decide.</p>` : html`${list.map((x) => html`<div class="card"><div class="meta mono">${x.id}</div><div class="card-title"><b>${x.title}</b></div><div class="meta">${x.date} · ${x.by}</div>${x.superseded_by ? html`<span class="badge gold">superseded by ${x.superseded_by}</span>` : ''}<p>${x.decision}</p>${x.why ? html`<p class="meta">Why: ${x.why}</p>` : ''}</div>`)}`);
}

async function renderWorkflows(body, idrel) {
  const w = await op('workflows', { idrel });
  if (w === undefined) return;
  const list = w.workflows ?? [];
  body.innerHTML = String(list.length === 0 ? html`<p class="empty">No workflows yet. When a bot works one out, it saves it with idrel_write.</p>` : html`${list.map((x) => html`<div class="card"><div class="card-head"><span class="card-title">${x.title}</span> <span class="mono">${x.path ?? ''}</span> <button type="button" data-edit="${x.path ?? ''}">Edit</button></div><div class="tags">${(x.triggers ?? []).map((t) => html`<span class="tag">${t}</span>`)}</div><ol>${(x.steps ?? []).map((s) => html`<li>${s}</li>`)}</ol>${(x.gotchas ?? []).length ? html`<p class="meta">Gotchas: ${x.gotchas.join(' · ')}</p>` : ''}</div>`)}`);
  for (const b of body.querySelectorAll('[data-edit]')) b.addEventListener('click', () => openIdrel(idrel, 'files', b.dataset.edit));
}

async function renderInbox(body, idrel) {
  const inbox = await op('inbox', { idrel });
  if (inbox === undefined) return;
  body.innerHTML = String(html`<div class="panel">${inboxHtml(inbox, escapeHtml)}</div>`);
  const review = async (args) => {
    for (const b of body.querySelectorAll('.inbox button')) b.disabled = true;
    const r = await op('rules_review', { idrel, ...args });
    if (r !== undefined) toast(reviewResultText(r));
    await idrelList(true);
    if ($('main').querySelector(`.idrel-page[data-idrel="${CSS.escape(idrel)}"]`)) await openIdrel(idrel, 'inbox');
  };
  body.querySelector('[data-approve-all]')?.addEventListener('click', () => review({ approve: 'all' }));
  for (const b of body.querySelectorAll('[data-approve]')) b.addEventListener('click', () => review({ approve: [b.dataset.approve] }));
  for (const b of body.querySelectorAll('[data-reject]')) b.addEventListener('click', () => review({ reject: [b.dataset.reject] }));
}

const SUB_RENDERERS = { brief: renderBrief, tasks: renderTasks, log: renderLog, decisions: renderDecisions, workflows: renderWorkflows, inbox: renderInbox };

TAB_RENDERERS.idrels = renderGallery;
nav.openIdrel = openIdrel;
