// The sections about one Idrel: brief, tasks, log, decisions, workflows and inbox.
import { $, state, op, toast, parts } from '../page.js';
import { html, raw, escapeHtml } from '../../shared/html.js';
import { renderMarkdown } from '../../shared/markdown.js';
import { inboxHtml, reviewResultText } from '../../shared/inbox.js';
import { copyWithToast as copyAndTell } from '../../shared/copy_text.js';
import { styleOptions, loadList } from './idrels.js';
import { renderPicker, renderSectionBar, showSection } from '../menu.js';
import { askFile } from './files.js';

const idrel = () => state.currentIdrel;

async function renderBrief(body) {
  const b = await op('brief', { idrel: idrel() });
  if (b === undefined) return;
  const card = (state.idrelList?.idrels ?? []).find((i) => i.id === idrel());
  body.innerHTML = String(html`<p class="meta">${b.tokens ?? 0} of ${b.max_tokens ?? 2400} tokens · what a bot reads at the start</p>
    <label class="row">This Idrel's pyramid style <select id="style-one" title="This Idrel's pyramid style">${styleOptions(card?.style_override ?? null, true)}</select></label>
    <div class="brief">${renderMarkdown(b.brief ?? '')}</div>
    <div class="recall"><label class="row">Try recall <input id="recall-task" type="text" placeholder="e.g. render stills of the gloves" aria-label="Try recall"></label><div id="recall-out"></div></div>
    <button type="button" id="copy-primer">Copy "Catch me up" primer</button>`);
  $('style-one').addEventListener('change', async (e) => {
    if ((await op('set_style', { idrel: idrel(), style: e.target.value })) === undefined) return;
    await loadList();
    renderPicker();
  });
  $('recall-task').addEventListener('keydown', async (e) => {
    if (e.key !== 'Enter' || !e.target.value.trim()) return;
    const r = await op('recall', { idrel: idrel(), task: e.target.value.trim() });
    if (r !== undefined) $('recall-out').innerHTML = String(renderMarkdown(r.text ?? ''));
  });
  $('copy-primer').addEventListener('click', async () => {
    const c = await op('catch_up', { idrel: idrel() });
    if (c !== undefined) await copyAndTell(c.primer ?? '', 'Catch-up primer copied. Paste it into any chat.', toast);
  });
}

const GROUPS = [['open', 'Open'], ['claimed', 'Claimed'], ['done', 'Done']];

async function renderTasks(body) {
  const t = await op('tasks', { idrel: idrel() });
  if (t === undefined) return;
  const tasks = t.tasks ?? [];
  const card = (task) => html`<div class="card task"><div class="card-head"><span class="mono">${task.id}</span><span class="badge${raw(task.priority === 'p1' ? ' gold' : '')}">${task.priority ?? ''}</span>${task.status !== 'done' ? html`<button type="button" data-done="${task.id}">Mark done</button>` : ''}</div><div class="card-title">${task.title}</div>${task.claimed_by ? html`<div class="meta">Claimed by ${task.claimed_by} until ${task.lease_until ?? ''}</div>` : ''}${task.done ? html`<div class="meta">${task.done}</div>` : ''}</div>`;
  body.innerHTML = String(html`<div class="add-row"><input id="task-title" type="text" placeholder="Add a task…" aria-label="Add a task…"><select id="task-prio" aria-label="Priority"><option>p1</option><option selected>p2</option><option>p3</option></select><button type="button" id="task-add">Add</button></div>
    ${tasks.length === 0 ? html`<p class="empty">No tasks yet.</p>` : GROUPS.map(([key, label]) => {
      const group = tasks.filter((x) => (x.status ?? 'open') === key);
      return group.length ? html`<h3>${label} (${group.length})</h3>${group.map(card)}` : '';
    })}`);
  const add = async () => {
    const title = $('task-title').value.trim();
    if (!title) return;
    const r = await op('task_add', { idrel: idrel(), title, priority: $('task-prio').value });
    if (r === undefined) return;
    toast(r.duplicate ? r.message : `Added ${r.task_id}.`);
    await renderTasks(body);
  };
  $('task-add').addEventListener('click', add);
  $('task-title').addEventListener('keydown', (e) => { if (e.key === 'Enter') add(); });
  for (const b of body.querySelectorAll('[data-done]')) {
    b.addEventListener('click', async () => {
      if ((await op('task_complete', { idrel: idrel(), task_id: b.dataset.done })) !== undefined) await renderTasks(body);
    });
  }
}

async function renderLog(body) {
  const l = await op('log', { idrel: idrel() });
  if (l === undefined) return;
  const months = l.months ?? [];
  body.innerHTML = String(months.length === 0 ? html`<p class="empty">No log lines yet.</p>` : html`${months.map((m) => html`<h3>${m.month} · ${m.lines.length}</h3><ul class="log">${m.lines.map((x) => html`<li><span class="mono">${x.when}</span> <b>${x.bot ?? ''}</b> <span class="badge">${x.kind ?? ''}</span> ${x.text}</li>`)}</ul>`)}`);
}

async function renderDecisions(body) {
  const d = await op('decisions', { idrel: idrel() });
  if (d === undefined) return;
  const list = d.decisions ?? [];
  body.innerHTML = String(list.length === 0 ? html`<p class="empty">No decisions yet. Bots record them with idrel_decide.</p>` : html`${list.map((x) => html`<div class="card"><div class="card-head"><span class="mono">${x.id}</span><span class="card-title">${x.title}</span>${x.superseded_by ? html`<span class="badge gold">superseded by ${x.superseded_by}</span>` : ''}</div><p>${x.decision}</p>${x.why ? html`<p class="meta">Why: ${x.why}</p>` : ''}<p class="meta">${x.date} · ${x.by}</p></div>`)}`);
}

async function renderWorkflows(body) {
  const w = await op('workflows', { idrel: idrel() });
  if (w === undefined) return;
  const list = w.workflows ?? [];
  body.innerHTML = String(list.length === 0 ? html`<p class="empty">No workflows yet. When a bot works one out, it saves it with idrel_write.</p>` : html`${list.map((x) => html`<div class="card"><div class="card-head"><span class="card-title">${x.title}</span>${x.path ? html`<button type="button" data-edit="${x.path}">Edit</button>` : ''}</div><div class="tags">${(x.triggers ?? []).map((t) => html`<span class="tag">${t}</span>`)}</div><ol>${(x.steps ?? []).map((s) => html`<li>${s}</li>`)}</ol>${(x.gotchas ?? []).length ? html`<p class="meta">Gotchas: ${x.gotchas.join(' · ')}</p>` : ''}</div>`)}`);
  for (const b of body.querySelectorAll('[data-edit]')) {
    b.addEventListener('click', () => {
      askFile(idrel(), b.dataset.edit);
      showSection('files');
    });
  }
}

async function renderInbox(body) {
  const inbox = await op('inbox', { idrel: idrel() });
  if (inbox === undefined) return;
  body.innerHTML = String(inboxHtml(inbox, escapeHtml, true));
  const review = async (args) => {
    const buttons = body.querySelectorAll('.inbox button');
    for (const b of buttons) b.disabled = true;
    const r = await op('rules_review', { idrel: idrel(), ...args });
    for (const b of buttons) b.disabled = false;
    if (r === undefined) return;
    toast(reviewResultText(r));
    await loadList();
    renderSectionBar();
    parts.deriveRing?.();
    if (state.open && state.section === 'inbox') await renderInbox(body);
  };
  body.querySelector('[data-approve-all]')?.addEventListener('click', () => review({ approve: 'all' }));
  for (const b of body.querySelectorAll('[data-approve]')) b.addEventListener('click', () => review({ approve: [b.dataset.approve] }));
  for (const b of body.querySelectorAll('[data-reject]')) b.addEventListener('click', () => review({ reject: [b.dataset.reject] }));
}

export const IDREL_RENDERERS = {
  brief: renderBrief,
  tasks: renderTasks,
  log: renderLog,
  decisions: renderDecisions,
  workflows: renderWorkflows,
  inbox: renderInbox,
};
