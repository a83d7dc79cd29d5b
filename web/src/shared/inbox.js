// The inbox review: proposed rules to approve or reject, open questions and notes, and the texts after.
import { html, raw } from './html.js';

export const INBOX_EMPTY = "The inbox is empty. Proposed rules, open questions and notes a bot couldn't file elsewhere wait here for you.";

const itemText = (item) => item.text ?? '';

function section(title, list, escape) {
  if (list.length === 0) return '';
  return html`<div class="inbox-sec"><h3>${title} <span class="count">${list.length}</span></h3>${list.map((it) => html`<div class="inbox-item"><div class="inbox-text">${itemText(it)}</div>${it.bot ? html`<div class="inbox-meta">${it.bot}${it.date ? ` · ${it.date}` : ''}</div>` : ''}</div>`)}</div>`;
}

// `html` escapes every interpolation; `escape` is kept so the renderers share one signature.
export function inboxHtml(inbox, escape, compact = false) {
  const items = inbox?.items ?? [];
  if (items.length === 0) return html`<p class="empty">${INBOX_EMPTY}</p>`;
  const rules = items.filter((i) => i.kind === 'rule');
  const questions = items.filter((i) => i.kind === 'question');
  const notes = items.filter((i) => i.kind === 'note');
  const approveAll = rules.length > 1
    ? html`<button type="button" class="btn-approve-all" data-approve-all="1">Approve all ${rules.length}</button>` : '';
  const ruleList = rules.length === 0
    ? html`<p class="empty">No proposed rules wait for you here.</p>`
    : html`<p class="note">Bots can propose rules, but a rule only reaches this Idrel's Rules (which every bot follows) after you approve it.</p>${rules.map((r) => html`<div class="inbox-item rule"><div class="inbox-text">${itemText(r)}</div><div class="inbox-meta">${r.bot || 'a bot'}${r.date ? ` · ${r.date}` : ''}</div><div class="inbox-actions"><button type="button" data-approve="${r.id}" title="Add this to the Idrel's Rules">Approve</button><button type="button" data-reject="${r.id}" title="Remove it from the inbox; nothing is added">Reject</button></div></div>`)}`;
  const tail = !compact && (questions.length || notes.length)
    ? html`<p class="note">Questions and notes stay here until you file or delete them in Files &gt; inbox.md.</p>` : '';
  return html`<div class="inbox"><div class="inbox-sec"><h3>Proposed rules <span class="count">${rules.length}</span>${approveAll}</h3>${ruleList}</div>${section('Open questions', questions)}${section('Other notes', notes)}${tail}</div>`;
}

export function reviewResultText(result) {
  const parts = [];
  const approved = result?.approved ?? 0;
  const rejected = result?.rejected ?? 0;
  const already = (result?.already_in_rules ?? []).length;
  if (approved > 0) parts.push(`${approved} ${approved === 1 ? 'rule' : 'rules'} approved${already > 0 ? ` (${already} already in Rules)` : ''}`);
  if (rejected > 0) parts.push(`${rejected} rejected`);
  const left = result?.rules_left ?? 0;
  const waits = left > 0 ? ` ${left} ${left === 1 ? 'proposal still waits.' : 'proposals still wait.'}` : ' Nothing else waits.';
  return `${parts.join(', ')}.${waits}`;
}

export const hasRulesPending = (idrel) => (idrel?.rules_pending ?? 0) > 0;
export const rulesPendingBadge = (idrel) => (hasRulesPending(idrel) ? String(idrel.rules_pending) : '');

export function reviewBannerHtml(idrels, escape) {
  const waiting = (idrels ?? []).filter(hasRulesPending);
  if (waiting.length === 0) return raw('');
  const total = waiting.reduce((n, i) => n + i.rules_pending, 0);
  const where = waiting.length === 1 ? ` for your OK in ${waiting[0].title || waiting[0].id}.` : ` for your OK in ${waiting.length} Idrels.`;
  return html`<div class="review-banner"><span><b>${total} ${total === 1 ? 'proposed rule' : 'proposed rules'}</b>${total === 1 ? ' waits' : ' wait'}${where}</span><button type="button" data-review="${waiting[0].id}">Review</button></div>`;
}
