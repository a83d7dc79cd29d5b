// The Search and Activity sections.
import { $, state, op, parts } from '../page.js';
import { html } from '../../shared/html.js';
import { timeAgo } from '../../shared/time.js';
import { spaced } from '../../shared/activity_text.js';
import { highlightHtml } from '../../shared/highlight.js';

export { highlightHtml };

async function runSearch(out, text) {
  const query = text.trim();
  if (!query) return;
  state.searchText = query;
  const r = await op('search', { query });
  if (r === undefined) return;
  const results = r.results ?? [];
  out.innerHTML = String(results.length === 0 ? html`<p class="empty">Nothing matches. Try fewer words.</p>`
    : html`<p class="meta">${r.count} ${r.count === 1 ? 'result' : 'results'}</p>${results.map((hit, i) => html`<div class="hit" role="button" tabindex="0" data-hit="${i}"><div class="mono">${hit.location}</div><div>${highlightHtml(hit.snippet)}</div></div>`)}`);
  for (const el of out.querySelectorAll('[data-hit]')) {
    const hit = results[Number(el.dataset.hit)];
    const go = () => {
      if (!hit?.idrel) return;
      state.currentIdrel = hit.idrel;
      state.filePath = hit.path ?? null;
      parts.show('files');
    };
    el.addEventListener('click', go);
    el.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); go(); } });
  }
}

export async function renderSearch(body) {
  body.innerHTML = String(html`<div class="add-row"><input id="search-text" type="search" placeholder="Search every Idrel…" aria-label="Search every Idrel…"><button type="button" id="search-go">Search</button></div><div id="search-out"></div>`);
  const field = $('search-text');
  field.value = state.searchText;
  field.focus();
  const go = () => runSearch($('search-out'), field.value);
  $('search-go').addEventListener('click', go);
  field.addEventListener('keydown', (e) => { if (e.key === 'Enter') go(); });
  if (state.searchText) await go();
}

const KIND_TONES = { write: 'gold', ingest: 'gold', error: 'red', conflict: 'red', remote: 'red', ping: 'green', focus: 'violet' };

export async function renderActivity(body) {
  const a = await op('activity');
  if (a === undefined) return;
  const events = (a.events ?? []).slice(0, 80);
  const now = Date.now();
  body.innerHTML = String(events.length === 0
    ? html`<p class="empty">No activity yet. When a connected bot reads or writes an Idrel, it shows here.</p>`
    : html`<ul class="activity">${events.map((e) => html`<li><span class="meta">${timeAgo(e.at, now)}</span> <span class="badge ${KIND_TONES[e.kind] ?? ''}">${spaced(e.kind)}</span> <b>${e.bot}</b>${e.remote ? html` <span class="badge">remote</span>` : ''} <span class="mono">${e.tool}</span> ${e.idrel ?? ''} <span class="detail">${e.detail}</span></li>`)}</ul>`);
}
