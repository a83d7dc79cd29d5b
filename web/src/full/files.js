// The Files and Compress sub-tabs of an Idrel's page.
import { $, op, toast, callOp, tabSwitchHooks } from './page.js';
import { html, raw } from '../shared/html.js';
import { fileEditor, hasDraft } from '../shared/file_editor.js';

const GROUPS = ['Core', 'Workflows', 'Log', 'Other'];
export const fillPercent = (words, cap) => (cap > 0 ? Math.min(100, Math.round((words / cap) * 100)) : 100);

let editor = null;
export function dropFileEditor() {
  editor?.drop();
  editor = null;
}
tabSwitchHooks.push(() => dropFileEditor());

async function renderFiles(body, idrel, path) {
  const answer = await op('files', { idrel });
  if (answer === undefined) return;
  const files = answer.files ?? [];
  const row = (f) => {
    const words = f.words ?? 0;
    const cap = f.cap ?? 0;
    const over = words > cap;
    return html`<li><button type="button" class="file-row" data-path="${f.path}"><span class="mono">${f.path}</span>${hasDraft(idrel, f.path) ? html` <span class="badge gold">draft</span>` : ''}<span class="first-line">${f.first_line ?? ''}</span><span class="bar${raw(over ? ' over' : '')}"><span style="width:${fillPercent(words, cap)}%"></span></span>${over ? html`<span class="badge danger">over</span>` : ''}</button></li>`;
  };
  body.innerHTML = String(html`<div class="files"><div class="file-list">${GROUPS.map((g) => {
    const list = files.filter((f) => (GROUPS.includes(f.group) ? f.group : 'Other') === g);
    return list.length ? html`<h3>${g}</h3><ul>${list.map(row)}</ul>` : '';
  })}</div><div class="editor-area"><div class="editor-head"><span class="editor-name mono" id="ed-name">Pick a file</span><span class="editor-state" id="ed-state"></span><button type="button" class="gold" id="ed-save">Save</button></div><div id="ed-conflict" class="ed-conflict"></div><div id="ed-host" class="ed-host"></div></div></div>`);
  dropFileEditor();
  editor = fileEditor({ els: { name: $('ed-name'), state: $('ed-state'), save: $('ed-save'), conflict: $('ed-conflict'), host: $('ed-host') }, op, callOp, toast });
  const mine = editor;
  const open = async (p) => {
    for (const b of body.querySelectorAll('.file-row')) b.classList.toggle('on', b.dataset.path === p);
    if (editor === mine) await mine.open(idrel, p);
  };
  for (const b of body.querySelectorAll('.file-row')) b.addEventListener('click', () => open(b.dataset.path));
  if (path) await open(path);
}

// Compress.
let lastResult = null;
const fmt = (n) => Math.round(Number(n) || 0).toLocaleString('en-US');
export function sizeLine(before, after) {
  const b = Number(before) || 0;
  const a = Number(after) || 0;
  const pct = b === 0 ? 0 : Math.round(((a - b) / b) * 100);
  const sign = pct < 0 ? '−' : pct > 0 ? '+' : '±';
  return `${fmt(b)} → ${fmt(a)} tokens (${sign}${Math.abs(pct)}%)`;
}

async function renderCompress(body, idrel) {
  const [preview, rolls, proposal] = await Promise.all([
    op('compress_preview', { idrel }),
    op('compress_rolls', { idrel }),
    callOp('compress_proposal', { idrel }).catch(() => null),
  ]);
  if (preview === undefined || rolls === undefined) return;
  const shown = lastResult;
  lastResult = null;
  const src = shown ?? preview;
  const caption = shown ? `Last compress: ${shown.entries ?? 0} entries rolled up` : (preview.nothing_to_do ? 'Nothing to roll up right now' : `Before and after compressing ${preview.entries ?? 0} entries`);
  const groups = preview.groups ?? [];
  const settings = preview.settings ?? {};
  const p = proposal?.proposal ?? null;
  const lineText = (l) => (typeof l === 'string' ? l : (l?.text ?? l?.line ?? ''));
  body.innerHTML = String(html`<div class="two-col compress"><div>
    <div class="panel sizes"><div class="size"><span>Brief a bot reads</span><b id="size-brief">${sizeLine(src.before?.brief_tokens, src.after?.brief_tokens)}</b></div><div class="size"><span>Log and inbox history</span><b id="size-history">${sizeLine(src.before?.history_tokens, src.after?.history_tokens)}</b></div><p class="meta" id="size-caption">${caption}</p></div>
    ${p ? html`<div class="panel proposal"><h3>${p.bot ?? 'A bot'} proposed a summary</h3><p>Proposed ${p.at ?? ''}. Nothing changes until you approve it${proposal.stale ? '. The history has changed since, so approving uses Ulvane\'s own summary for anything new' : ''}.</p>${Object.entries(p.summaries ?? {}).map(([k, v]) => html`<div class="card"><div class="meta mono">${k}</div><p>${v}</p></div>`)}<button type="button" class="gold" id="c-accept">Approve and compress</button> <button type="button" id="c-discard">Discard</button></div>` : ''}
    <div class="panel ready"><h3>Ready to roll up</h3>${groups.length ? groups.map((g) => html`<details><summary>${g.label} · ${g.count} entries · ${g.from} to ${g.to}</summary><p class="meta">Ulvane's summary if no bot writes one (trimmed and merged, no AI):</p><p>${g.fallback ?? ''}</p><ul>${(g.lines ?? []).map((l) => html`<li>${lineText(l)}</li>`)}</ul>${(g.lines_left_out ?? 0) > 0 ? html`<p class="meta">and ${g.lines_left_out} more</p>` : ''}</details>`) : html`<p class="empty">${preview.how || 'Nothing to roll up.'}</p>`}
      <button type="button" class="gold" id="c-run"${raw(groups.length ? '' : ' disabled')}>Compress now</button><p class="note">Uses Ulvane's trimmed summary. Ask a bot to propose a better one with <code>idrel_compress</code>; you approve it here.</p></div>
  </div><div>
    <div class="panel threshold"><h3>Threshold</h3><p>Roll up entries older than <input id="c-days" type="number" min="1" max="3650" step="1" value="${settings.older_than_days ?? 30}" aria-label="Days"> days or past a budget of <input id="c-budget" type="number" min="500" max="200000" step="500" value="${settings.budget_tokens ?? 4000}" aria-label="Budget tokens"> tokens <button type="button" id="c-save">Save</button></p>
      <label class="switch" title="Every 6 hours, Ulvane rolls up what's past the threshold with its own trim-and-merge summary (no AI), labelled as auto-compressed."><input type="checkbox" id="c-auto"${raw(settings.auto ? ' checked' : '')}> Scheduled (auto-accept Ulvane's trimmed summary)</label>
      <p class="note">These settings apply to every Idrel in this library.</p></div>
    <div class="panel rolls"><h3>Roll-ups</h3><p class="note">Every original word stays in this Idrel's history. Expand shows the lines; Undo puts them back.</p>
      ${(rolls.rolls ?? []).length ? rolls.rolls.map((r) => html`<div class="card roll" data-roll="${r.roll_id}"><div class="meta mono">${r.roll_id}</div><div class="card-title">${r.label}</div><div class="meta">${r.count} entries · ${r.from} to ${r.to}</div><div class="meta">${r.source ?? ''}</div><p>${r.summary ?? ''}</p><button type="button" data-expand="${r.roll_id}">Expand</button>${r.undo_id ? html` <button type="button" data-undo="${r.undo_id}">Undo</button>` : ''}<div class="expanded"></div></div>`) : html`<p class="empty">No roll-ups yet.</p>`}</div>
  </div></div>`);
  const again = () => renderCompress(body, idrel);
  const after = async (answer) => {
    if (answer === undefined) return;
    if (answer.nothing_to_do) toast(answer.message);
    else {
      toast(answer.message || 'Compressed.');
      lastResult = answer;
    }
    await again();
  };
  $('c-run').addEventListener('click', async () => after(await op('compress_run', { idrel })));
  $('c-accept')?.addEventListener('click', async () => after(await op('compress_accept', { idrel })));
  $('c-discard')?.addEventListener('click', async () => { if ((await op('compress_discard', { idrel })) !== undefined) await again(); });
  $('c-save').addEventListener('click', async () => {
    const r = await op('set_compress_settings', { older_than_days: Number($('c-days').value), budget_tokens: Number($('c-budget').value) });
    if (r === undefined) return;
    toast('Saved. The threshold applies to every Idrel.');
    await again();
  });
  $('c-auto').addEventListener('change', async (e) => {
    const on = e.target.checked;
    const r = await op('set_compress_settings', { auto: on });
    if (r === undefined) return;
    toast(on ? 'Scheduled compression on: every 6 hours, labelled as auto-compressed.' : 'Scheduled compression off.');
    await again();
  });
  for (const b of body.querySelectorAll('[data-expand]')) {
    b.addEventListener('click', async () => {
      const box = b.parentElement.querySelector('.expanded');
      if (box.childElementCount) {
        box.innerHTML = '';
        return;
      }
      const x = await op('compress_expand', { idrel, roll_id: b.dataset.expand });
      if (x === undefined) return;
      const entries = x.entries ?? [];
      const n = x.count ?? entries.length;
      box.innerHTML = String(html`<p class="meta">${n} original ${n === 1 ? 'line' : 'lines'} from history (commit ${String(x.commit ?? '').slice(0, 10)}):</p><ul>${entries.map((e) => html`<li><span class="mono">${e.path}</span> ${e.line}</li>`)}</ul>`);
    });
  }
  for (const b of body.querySelectorAll('[data-undo]')) {
    b.addEventListener('click', async () => {
      if ((await op('undo', { undo_id: b.dataset.undo })) !== undefined) toast('Undone. The original lines are back.');
      await again();
    });
  }
}

export const FILE_TABS = { files: renderFiles, compress: renderCompress };
