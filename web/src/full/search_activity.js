// The Search and Activity tabs.
import { $, op, TAB_RENDERERS, nav } from './page.js';
import { html } from '../shared/html.js';
import { timeAgo } from '../shared/time.js';
import { spaced } from '../shared/activity_text.js';
import { highlightHtml } from '../shared/highlight.js';

export const ACTIVITY_ROWS = 120;
const KIND_CLASS = { write: 'gold', ingest: 'gold', read: 'icy', remote: 'icy', focus: 'violet', ping: 'silver', bot_connected: 'silver', error: 'red', conflict: 'red' };

export const resultsLine = (count, query) => `${count} ${count === 1 ? 'result' : 'results'} for “${query}”`;

async function runSearch(out, text) {
  const query = text.trim();
  if (!query) return;
  const r = await op('search', { query });
  if (r === undefined) return;
  const results = r.results ?? [];
  out.innerHTML = String(results.length === 0 ? html`<p class="empty">Nothing matches. Try fewer words.</p>`
    : html`<p class="meta">${resultsLine(r.count ?? results.length, query)}</p>${results.map((hit, i) => html`<div class="hit card" role="button" tabindex="0" data-hit="${i}"><div class="mono">${hit.location}</div><div>${highlightHtml(hit.snippet)}</div></div>`)}`);
  for (const el of out.querySelectorAll('[data-hit]')) {
    const hit = results[Number(el.dataset.hit)];
    const go = () => { if (hit?.idrel) nav.openIdrel(hit.idrel, 'files', hit.path ?? null); };
    el.addEventListener('click', go);
    el.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); go(); } });
  }
}

export async function renderSearch(main, { query = '' } = {}) {
  const text = String(query ?? '').trim();
  main.innerHTML = String(html`<section class="tab-panel search" aria-label="Search"><h1>Search</h1><p class="lede">Full-text search across every Idrel. Click a result to open it.</p>
    <div class="add-row"><input id="search-text" type="search" style="width:420px;flex:none" placeholder="Search…" aria-label="Search…" value="${text}"><button type="button" id="search-go">Search</button></div><div id="search-out"></div></section>`);
  const field = $('search-text');
  const go = () => runSearch($('search-out'), field.value);
  $('search-go').addEventListener('click', go);
  field.addEventListener('keydown', (e) => { if (e.key === 'Enter') go(); });
  if (text) await go();
}

export async function renderActivity(main) {
  const a = await op('activity');
  if (a === undefined) return;
  const events = (a.events ?? []).slice(0, ACTIVITY_ROWS);
  const now = Date.now();
  const rows = events.map((e) => html`<tr><td><span class="kind ${KIND_CLASS[e.kind] ?? ''}" title="${e.kind ?? ''}">${spaced(e.kind ?? '')}</span></td><td>${e.bot ?? ''}${e.remote ? html` <span class="badge">remote</span>` : ''}</td><td class="mono">${e.tool ?? ''}</td><td>${e.idrel ?? ''} <span class="meta">${e.detail ?? ''}</span></td><td class="meta nw">${timeAgo(e.at, now)}</td></tr>`);
  main.innerHTML = String(html`<section class="tab-panel activity" aria-label="Activity"><h1>Activity</h1><p class="lede">Every bot call that changed something, newest first. Remote calls are marked.</p>
    ${events.length === 0 ? html`<p class="empty">No activity yet. When a connected bot reads or writes an Idrel, it shows here.</p>` : html`<table class="rows"><tbody>${rows}</tbody></table>`}</section>`);
}

TAB_RENDERERS.search = renderSearch;
TAB_RENDERERS.activity = renderActivity;
