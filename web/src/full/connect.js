// The Connect tab: a token and setup snippet per cloud bot, the AI tools table, the setup prompts and the
// Remote panel.
import { $, state, op, toast, callOp, TAB_RENDERERS, tabSwitchHooks } from './page.js';
import { html, raw, wholeWords } from '../shared/html.js';
import { wholeFieldHtml, fitWholeField } from '../shared/whole_field.js';
import { orderedAgents } from '../shared/setup_agents.js';
import { query } from '../shared/query.js';
import { copyWithToast } from '../shared/copy_text.js';
import { remoteStatusView, remotePollMs } from '../shared/remote.js';
import { secretHtml, wireSecret } from '../shared/secret_view.js';
import {
  TOKEN_TEXTS, BOT_NAME_SUGGESTIONS, BOT_NAME_MAX, checkBotName, isDuplicateNameError, findLiveToken, tokenState, TOKEN_STATES,
  staleWaitingTokens, unusedTokensText, maskedTokenId, idrelListText, fillPlaceholder, scopeOption,
  tokenScopeOption, scopeOptionsHtml, tokenCopyNote, useLine, stampAgo, revokeQuestion,
} from '../shared/tokens.js';

export const REFRESH_MS = 30000;
const KINDS = [['agent', 'AI that runs commands'], ['url', 'Bot that takes a URL'], ['chat', 'Chat-only bot']];
// Said before the create, so a token never reaches every Idrel unseen.
export const NONE_PICKED = 'No Idrel picked: this token will reach every Idrel.';
const plain = (e) => (typeof e === 'string' ? e : (e?.message ?? String(e)));

// Kept for the page's life.
const keep = {
  kind: ['agent', 'url', 'chat'].includes(query('prompt')) ? query('prompt') : 'agent',
  tool: query('tool') ?? 'claude-code',
  draft: { name: query('botname') ?? '', choice: 'rwc', pick: query('cbidrels') !== null, picked: new Set((query('cbidrels') ?? '').split(',').map((s) => s.trim()).filter(Boolean)) },
  demoPressed: false,
  scrolled: false,
};
// Kept while the user stays on Connect.
let tab = fresh();
function fresh() {
  return { nameError: null, card: null, snippets: null, snippetKind: 'connector', embedAsked: false, confirmRevoke: null, rowSnippet: null, newSecret: null, askAddress: false, addressNote: null };
}
let refreshTimer = null;
let pollTimer = null;
let secretWires = [];
function stopTimers() {
  clearTimeout(refreshTimer);
  clearTimeout(pollTimer);
  for (const w of secretWires) w.stop();
  secretWires = [];
}
tabSwitchHooks.push((from, to) => {
  if (from === 'connect' && to !== 'connect') {
    stopTimers();
    tab = fresh();
  }
});

const chip = (on, attr, key, label) => html`<button type="button" class="chip${raw(on ? ' on' : '')}" aria-pressed="${on ? 'true' : 'false'}" ${raw(attr)}="${key}">${label}</button>`;
const pillTone = (stateText) => {
  const first = String(stateText ?? '').split(' ')[0];
  return first === 'Configured' || first === 'Live' ? 'icy' : first === 'Detected' ? 'silver' : first === 'Needs' ? 'gold' : '';
};
const snippetRows = (text) => Math.min(12, String(text).trim().split('\n').length + 1);
const scopeLabel = (token) => scopeOption(tokenScopeOption(token)).label;

function snippetBlock(snips, kind, withEmbed) {
  const text = snips?.[kind] ?? '';
  return html`<div class="snippet"><div class="chips">${chip(kind === 'connector', 'data-snip', 'connector', 'Connector')}${chip(kind === 'direct', 'data-snip', 'direct', 'Direct call')}</div>
    <p class="note">${kind === 'connector' ? 'For a bot that can add a remote MCP server (connector) with a header. Give it the token in its own secret field.' : "For a bot that isn't allowed to put a token into connector settings: it keeps the token in its own masked storage and calls Ulvane itself."}</p>
    <textarea readonly rows="8" aria-label="Setup snippet">${text}</textarea>
    <button type="button" data-copy-snippet>Copy snippet</button>${withEmbed ? (tab.embedAsked
      ? html`<div class="confirm"><p>${TOKEN_TEXTS.inChat}</p><button type="button" class="gold" id="embed-yes">Copy with token</button> <button type="button" id="embed-no">Cancel</button></div>`
      : html` <button type="button" id="embed-ask">Copy snippet WITH token...</button>`) : ''}</div>`;
}

function botSection(remote, bots, idrels) {
  const d = keep.draft;
  const err = tab.nameError;
  const stale = staleWaitingTokens(bots);
  const card = tab.card;
  return html`<section class="panel" id="bot-section"><h2>Connect a bot</h2><p class="note">Give each bot its own token. Pick or name the bot, choose what it may do, and Ulvane makes its token and a short setup snippet.</p>
    ${remote.enabled ? '' : html`<div class="notice"><p>${TOKEN_TEXTS.intro}</p><button type="button" class="gold" id="bot-remote-on">Turn Remote on</button></div>`}
    <h3>1. Bot</h3><div class="chips">${BOT_NAME_SUGGESTIONS.map((n) => chip(n !== 'Custom' && n === d.name, 'data-botname', n, n))}</div>
    <input id="bot-name" type="text" maxlength="${BOT_NAME_MAX}" placeholder="Bot name, e.g. Grok Bot" aria-label="Bot name, e.g. Grok Bot" value="${d.name}">
    ${err ? html`<p class="name-error" id="name-error">${err.text}${err.id ? html` <button type="button" id="rotate-instead">Rotate it instead</button>` : ''}</p>` : ''}
    <h3>2. Access</h3><select id="bot-scope" aria-label="Access">${scopeOptionsHtml(d.choice)}</select>
    <div class="chips">${chip(!d.pick, 'data-pick', 'all', 'All Idrels')}${chip(d.pick, 'data-pick', 'some', 'Pick specific Idrels')}</div>
    ${d.pick ? (idrels.length ? html`<div class="chips">${idrels.map((i) => chip(d.picked.has(i.id), 'data-idrel-pick', i.id, i.title || i.id))}</div>` : html`<p class="empty">No Idrels yet.</p>`) : ''}
    ${d.pick && !d.picked.size ? html`<p class="note" id="pick-none">${NONE_PICKED}</p>` : ''}
    <h3>3. Create</h3><button type="button" class="gold" id="bot-create">Create token and setup snippet</button>
    ${card ? html`<div class="panel card-ready" id="bot-card"><h3>${card.rotated ? 'New token ready' : 'Bot ready'}: ${card.token.name}</h3><p class="meta">${scopeLabel(card.token)} · ${idrelListText(card.token.idrels)}</p>
      ${secretHtml(card, 'card')}<p class="note">${TOKEN_TEXTS.hashNote}${card.rotated ? ' The old token stopped working.' : ''}</p>
      ${snippetBlock(tab.snippets, tab.snippetKind, true)}<button type="button" id="card-done">Done (hide this card)</button></div>` : ''}
    <h3 class="list-head">Connected bots</h3>${stale.length ? html`<p class="notice">${unusedTokensText(stale)}</p>` : ''}
    ${bots.length ? html`<div class="table-wrap"><table class="rows" id="bot-list"><thead><tr><th>Bot</th><th>Scope</th><th>Idrels</th><th>Status</th><th>Last used</th><th>Id</th><th></th></tr></thead><tbody>${bots.map((b) => {
      const st = TOKEN_STATES[tokenState(b)];
      return html`<tr data-bot="${b.id}"><td data-label="Bot"><b>${b.name}</b>${b.legacy ? html` <span class="badge">Existing token</span>` : ''}</td><td data-label="Scope">${wholeWords(scopeLabel(b))}</td><td data-label="Idrels">${wholeWords(idrelListText(b.idrels))}</td><td data-label="Status"><span class="pill ${st.tone}" title="${st.title}">${st.label}</span></td><td data-label="Last used" class="nw" title="${b.last_used ?? 'No call yet'}">${stampAgo(b.last_used)}</td><td data-label="Id" class="mono">${b.masked_id ?? maskedTokenId(b.id)}</td><td class="acts">${b.revoked ? '' : (tab.confirmRevoke === b.id
        ? html`${revokeQuestion(b.name)} <button type="button" class="gold" data-revoke-yes="${b.id}">Revoke</button> <button type="button" data-revoke-no>Cancel</button>`
        : html`<button type="button" data-rotate="${b.id}">Rotate</button> <button type="button" data-revoke-ask="${b.id}">Revoke</button> <button type="button" data-row-snippet="${b.id}">Show setup snippet</button>`)}</td></tr>`;
    })}</tbody></table></div>` : html`<p class="empty">No bots yet. Create one above.</p>`}
    ${tab.rowSnippet ? html`<div class="panel" id="row-snippet"><h3>Setup snippet: ${tab.rowSnippet.name}</h3><p class="note">The token isn't here: Ulvane can't show it again. Give the bot the token you copied, or Rotate for a new one.</p>${snippetBlock(tab.rowSnippet.snippets, tab.snippetKind, false)}</div>` : ''}
    <p class="note">${TOKEN_TEXTS.legacy}</p></section>`;
}

function promptsSection(prompts) {
  const agents = prompts.agent ?? {};
  const agent = agents[keep.tool] ?? {};
  let text = '';
  let explain = '';
  if (keep.kind === 'agent') {
    text = agent.prompt ?? '';
    explain = `Paste this into ${agent.name || 'the agent'}. It adds Ulvane itself, proves it with idrel_ping, and asks you before touching ${agent.rules_file || 'its rules file'}.`;
  } else if (keep.kind === 'url') {
    text = prompts.url ?? '';
    explain = text ? "For Grok Bot and other bots that add a remote MCP server by URL. It already has this PC's address; paste the token yourself." : "Turn Remote on below first; Ulvane then fills in this PC's address.";
  } else {
    text = prompts.chat ?? '';
    explain = 'For any web chat with no MCP: a catch-up primer plus the ULVANE PACK habit. Drop the pack it prints back on the orb.';
  }
  return html`<section class="panel"><h2>Setup prompts</h2><div class="chips">${KINDS.map(([k, l]) => chip(k === keep.kind, 'data-kind', k, l))}</div>
    ${keep.kind === 'agent' ? html`<div class="chips">${orderedAgents(agents).map(([id, a]) => chip(id === keep.tool, 'data-agent', id, a.name ?? id))}</div>` : ''}
    <p class="note" id="prompt-explain">${explain}</p><textarea readonly rows="6" id="prompt-text" aria-label="Setup prompt">${text}</textarea>
    <button type="button" id="prompt-copy"${raw(text ? '' : ' disabled')}>Copy setup prompt</button></section>`;
}

function remotePanel(remote, prompts) {
  const view = remoteStatusView(remote.enabled, remote.paused, remote.relay);
  const tokens = remote.tokens ?? [];
  const unused = unusedTokensText(tokens);
  const notes = html`<ul class="notes">${TOKEN_TEXTS.notes.map((n) => html`<li>${n}</li>`)}</ul>`;
  return html`<h2 id="remote">Remote (for Grok Bot and other cloud bots)</h2><section class="panel" id="remote-panel">
    <div class="remote-row"><label class="switch"><input type="checkbox" id="remote-on"${raw(remote.enabled ? ' checked' : '')}> ${remote.enabled ? 'Remote on' : 'Remote off'}</label>
      <label class="switch"><input type="checkbox" id="remote-pause"${raw(remote.paused ? ' checked' : '')}${raw(remote.enabled ? '' : ' disabled')}> Pause remote</label>
      <span class="pill ${view.tone}" id="remote-pill">${view.label}</span></div>
    ${!remote.enabled ? html`<p>${TOKEN_TEXTS.intro}</p><p>When it's on:</p>${notes}` : html`
      <h3>Your remote address</h3><div class="address-row">${wholeFieldHtml({ id: 'remote-url', label: 'Your remote address', value: remote.public_url })}<button type="button" id="remote-copy-url"${raw(remote.public_url ? '' : ' disabled')}>Copy URL</button></div>
      <p class="meta" id="remote-detail">${view.detail}</p><p class="meta">${remote.local_error ? remote.local_error : `Also on this PC: ${remote.local_url ?? ''}`}</p>${notes}
      <h3>Tokens</h3>${unused ? html`<p class="notice">${unused}</p>` : ''}
      ${tokens.length ? html`<div class="table-wrap"><table class="rows"><thead><tr><th>Device</th><th>Scope</th><th>Idrels</th><th>Last used</th><th></th></tr></thead><tbody>${tokens.map((t) => {
        const use = useLine(t);
        return html`<tr><td><b>${t.name}</b> <span class="mono">${t.id}</span></td><td>${t.revoked ? wholeWords(scopeLabel(t)) : html`<select data-token-scope="${t.id}" title="Change what this token may do. The bot keeps the same token." aria-label="Scope of ${t.name}">${scopeOptionsHtml(tokenScopeOption(t))}</select>`}</td><td>${wholeWords(idrelListText(t.idrels))}</td><td>${use.never ? html`<span class="pill gold" title="${use.title}">Never used</span>` : html`<span title="${use.title}">${wholeWords(use.text)}</span>`}</td><td class="acts">${t.revoked ? html`<span class="badge">revoked</span>` : html`<button type="button" data-r-rotate="${t.id}">Rotate</button> <button type="button" data-r-revoke="${t.id}">Revoke</button>`}</td></tr>`;
      })}</tbody></table></div>` : html`<p class="empty">${TOKEN_TEXTS.noTokens}</p>`}
      <div class="create-row"><input type="text" id="r-name" placeholder="Device or bot name, e.g. Grok Bot" aria-label="Device or bot name, e.g. Grok Bot"><select id="r-scope" aria-label="Scope">${scopeOptionsHtml('rwc')}</select><input type="text" id="r-idrels" placeholder="Idrels (ids, comma separated) or *" aria-label="Idrels (ids, comma separated) or *"><button type="button" class="gold" id="r-create">Create token</button></div>
      <div id="r-secret">${tab.newSecret ? html`<div class="notice"><p>${tokenCopyNote(tab.newSecret.token, tab.newSecret.rotated)}</p>${secretHtml(tab.newSecret, 'remote')}</div>` : ''}</div>
      <h3>Setup prompt: Bot that takes a URL</h3><p class="note">Paste this into Grok Bot or another cloud bot, then paste the token into its server settings yourself.</p><textarea readonly rows="5" aria-label="Setup prompt: Bot that takes a URL">${prompts.url ?? ''}</textarea><button type="button" id="r-prompt-copy"${raw(prompts.url ? '' : ' disabled')}>Copy setup prompt</button>
      <h3>Address</h3>${tab.askAddress ? html`<p>${TOKEN_TEXTS.newAddress}</p><button type="button" class="gold" id="addr-yes">Get a new address</button> <button type="button" id="addr-no">Cancel</button>` : html`<button type="button" id="addr-ask">New remote address...</button> <span class="note">Makes the current URL stop working, for example if it was shared by mistake.</span>`}
      ${tab.addressNote ? html`<p class="notice">${tab.addressNote}</p>` : ''}`}</section>`;
}

async function loads() {
  const [status, prompts, remote, botList, list] = await Promise.all([
    op('connect_status'), op('setup_prompts'), op('remote_status'),
    callOp('bot_list').catch(() => null),
    state.idrelList ? Promise.resolve(state.idrelList) : callOp('idrels').catch(() => null),
  ]);
  if (status === undefined || prompts === undefined || remote === undefined) return null;
  const listed = botList?.bots ?? [];
  const bots = listed.length ? listed : (remote.tokens ?? []).map((t) => ({ ...t, legacy: true, masked_id: maskedTokenId(t.id) }));
  return { status, prompts, remote, bots, idrels: list?.idrels ?? [] };
}

async function snippetsFor(token) {
  return op('bot_snippets', { name: token.name, scope: token.scope, can_create: token.can_create !== false, idrels: (token.idrels ?? []).length ? token.idrels : ['*'] });
}

export async function renderConnect(main) {
  const got = await loads();
  if (!got || state.tab !== 'connect') return;
  const { status, prompts, remote, bots, idrels } = got;
  stopTimers();
  main.innerHTML = String(html`<section class="tab-panel connect" aria-label="Connect"><div class="connect-banner"><b>VELMAR IDREL</b><span>One memory for every AI you use</span></div>
    <h1>Connect your AI</h1><p class="lede">One click for the tools Ulvane knows, and a setup prompt for everything else.${status.profile === 'fixture' ? html` <span class="badge gold">test profile: no real AI settings are touched</span>` : ''}</p>
    ${botSection(remote, bots, idrels)}
    <section class="panel"><div class="table-wrap"><table class="rows" id="tools"><thead><tr><th>Tool</th><th>Status</th><th></th><th></th></tr></thead><tbody>${(status.tools ?? []).map((t) => html`<tr><td><b>${t.name}</b></td><td><span class="pill ${pillTone(t.state)}">${t.state}</span></td><td class="meta">${t.detail ?? ''}</td><td>${t.kind === 'one-click'
      ? html`<button type="button" data-connect="${t.id}"${raw(t.installed ? '' : ' disabled')}>Connect</button> <button type="button" data-test="${t.id}">Test</button> <button type="button" data-undo="${t.id}">Undo</button>`
      : html`<button type="button" data-prompt-for="${t.id}">Setup prompt</button>`}</td></tr>${t.snippet ? html`<tr class="snippet-row"><td colspan="4"><textarea readonly rows="${snippetRows(t.snippet)}" data-snippet-for="${t.id}" aria-label="${t.name}: setup snippet">${t.snippet}</textarea></td></tr>` : ''}`)}</tbody></table></div></section>
    ${promptsSection(prompts)}
    ${remotePanel(remote, prompts)}</section>`);
  const again = () => renderConnect(main);
  fitWholeField($('remote-url'));
  wire(main, got, again);
  // The 30 s refresh, only while nothing is being typed or asked.
  refreshTimer = setTimeout(() => {
    if (state.tab !== 'connect' || !$('bot-section') || tab.confirmRevoke || tab.embedAsked || document.activeElement?.id === 'bot-name') return;
    again();
  }, REFRESH_MS);
  if (remote.enabled) schedulePoll(remote.relay?.state);
  if (query('cbdemo') !== null && !keep.demoPressed) {
    keep.demoPressed = true;
    await createBot(got, again, query('cbdemo') === 'reveal');
  }
  if (query('cbscroll') === 'list' && !keep.scrolled) {
    keep.scrolled = true;
    $('bot-list')?.scrollIntoView();
  }
}

function schedulePoll(relayState) {
  clearTimeout(pollTimer);
  pollTimer = setTimeout(async () => {
    let r;
    try { r = await callOp('remote_status'); } catch { return; }
    const pill = $('remote-pill');
    if (!pill || state.tab !== 'connect') return;
    const view = remoteStatusView(r.enabled, r.paused, r.relay);
    pill.textContent = view.label;
    pill.className = `pill ${view.tone}`;
    const detail = $('remote-detail');
    if (detail) detail.textContent = view.detail;
    if (r.enabled) schedulePoll(r.relay?.state);
  }, remotePollMs(relayState));
}

async function createBot({ bots }, again, reveal = false) {
  const d = keep.draft;
  const checked = checkBotName(d.name, bots);
  if (!checked.ok) {
    tab.nameError = { text: checked.error, id: checked.existing?.id ?? null };
    return again();
  }
  const opt = scopeOption(d.choice);
  const idrels = d.pick && d.picked.size ? [...d.picked] : ['*'];
  let r;
  try {
    r = await callOp('token_create', { name: checked.name, scope: opt.scope, can_create: opt.can_create, idrels, bot: true });
  } catch (e) {
    const text = plain(e);
    if (isDuplicateNameError(text)) {
      tab.nameError = { text, id: findLiveToken(bots, checked.name)?.id ?? null };
      return again();
    }
    toast(text);
    return undefined;
  }
  d.name = '';
  await showCard(r, false, again, reveal);
  $('bot-card')?.scrollIntoView({ block: 'nearest' });
  return undefined;
}

async function showCard(answer, rotated, again, reveal = false) {
  tab.card = { token: answer.token, secret: answer.secret, rotated, until: reveal ? Date.now() + 30000 : 0 };
  tab.embedAsked = false;
  tab.snippetKind = 'connector';
  tab.rowSnippet = null;
  tab.nameError = null;
  tab.snippets = (await snippetsFor(answer.token)) ?? null;
  await again();
}

function wire(main, got, again) {
  const d = keep.draft;
  const { bots, prompts } = got;
  const field = $('bot-name');
  field.addEventListener('input', () => {
    d.name = field.value;
    for (const b of main.querySelectorAll('[data-botname]')) {
      const on = b.dataset.botname !== 'Custom' && b.dataset.botname === d.name;
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', String(on));
    }
  });
  for (const b of main.querySelectorAll('[data-botname]')) {
    b.addEventListener('click', async () => {
      d.name = b.dataset.botname === 'Custom' ? '' : b.dataset.botname;
      tab.nameError = null;
      await again();
      $('bot-name')?.focus();
    });
  }
  $('bot-scope').addEventListener('change', (e) => { d.choice = e.target.value; });
  for (const b of main.querySelectorAll('[data-pick]')) b.addEventListener('click', () => { d.pick = b.dataset.pick === 'some'; again(); });
  for (const b of main.querySelectorAll('[data-idrel-pick]')) {
    b.addEventListener('click', () => {
      const id = b.dataset.idrelPick;
      if (d.picked.has(id)) d.picked.delete(id); else d.picked.add(id);
      again();
    });
  }
  $('bot-create').addEventListener('click', () => createBot(got, again));
  $('bot-remote-on')?.addEventListener('click', async () => { if ((await op('remote_enable', { on: true })) !== undefined) await again(); });
  const rotate = async (id) => {
    const r = await op('token_rotate', { id });
    if (r === undefined) return;
    await showCard(r, true, again);
  };
  $('rotate-instead')?.addEventListener('click', () => rotate(tab.nameError.id));
  if (tab.card) {
    secretWires.push(wireSecret($('bot-card'), tab.card, 'card', { toast, copied: 'Token copied. Give it to the bot in its own secret field.' }));
    $('card-done').addEventListener('click', () => { tab.card = null; tab.snippets = null; tab.embedAsked = false; again(); });
    $('embed-ask')?.addEventListener('click', () => { tab.embedAsked = true; again(); });
    $('embed-no')?.addEventListener('click', () => { tab.embedAsked = false; again(); });
    $('embed-yes')?.addEventListener('click', async () => {
      const snips = tab.snippets ?? {};
      await copyWithToast(fillPlaceholder(snips[tab.snippetKind] ?? '', tab.card.secret, snips.placeholder), 'Snippet with the token copied. Paste it only into that bot.', toast);
      tab.embedAsked = false;
      await again();
    });
  }
  for (const b of main.querySelectorAll('[data-snip]')) b.addEventListener('click', () => { tab.snippetKind = b.dataset.snip; tab.embedAsked = false; again(); });
  for (const b of main.querySelectorAll('[data-copy-snippet]')) {
    b.addEventListener('click', () => copyWithToast(b.parentElement.querySelector('textarea').value, 'Setup snippet copied (no token in it). Give the bot its token separately.', toast));
  }
  for (const b of main.querySelectorAll('[data-rotate]')) b.addEventListener('click', () => rotate(b.dataset.rotate));
  for (const b of main.querySelectorAll('[data-revoke-ask]')) b.addEventListener('click', () => { tab.confirmRevoke = b.dataset.revokeAsk; again(); });
  main.querySelector('[data-revoke-no]')?.addEventListener('click', () => { tab.confirmRevoke = null; again(); });
  main.querySelector('[data-revoke-yes]')?.addEventListener('click', async (e) => {
    const id = e.currentTarget.dataset.revokeYes;
    const r = await op('token_revoke', { id });
    tab.confirmRevoke = null;
    if (r === undefined) return again();
    toast(`Revoked "${r.token?.name ?? 'the bot'}". Other bots keep working.`);
    if (tab.card?.token.id === id) tab.card = null;
    if (tab.rowSnippet?.id === id) tab.rowSnippet = null;
    return again();
  });
  for (const b of main.querySelectorAll('[data-row-snippet]')) {
    b.addEventListener('click', async () => {
      const id = b.dataset.rowSnippet;
      if (tab.rowSnippet?.id === id) { tab.rowSnippet = null; return again(); }
      const bot = bots.find((x) => x.id === id);
      const snippets = await snippetsFor(bot);
      if (snippets === undefined) return undefined;
      tab.rowSnippet = { id, name: bot.name, snippets };
      await again();
      $('row-snippet')?.scrollIntoView({ block: 'nearest' });
      return undefined;
    });
  }
  // Tools.
  const toolOp = async (name, target) => {
    const r = await op(name, { target });
    // A failure may point at the snippet below: the fresh status shows it.
    if (r === undefined) return again();
    if (name === 'connect_test') toast(r.pass ? `${r.tools} tools reachable. The orb says hi.` : `Test failed: ${r.message}`);
    else if (name === 'connect') toast(`Connected. ${r.after ?? ''}`);
    else toast('Undone. The config is back to how it was.');
    await again();
  };
  for (const b of main.querySelectorAll('[data-connect]')) b.addEventListener('click', () => toolOp('connect', b.dataset.connect));
  for (const b of main.querySelectorAll('[data-test]')) b.addEventListener('click', () => toolOp('connect_test', b.dataset.test));
  for (const b of main.querySelectorAll('[data-undo]')) b.addEventListener('click', () => toolOp('connect_undo', b.dataset.undo));
  for (const b of main.querySelectorAll('[data-prompt-for]')) {
    b.addEventListener('click', () => {
      const id = b.dataset.promptFor;
      if (id.includes('grok')) keep.kind = 'url';
      else if (id.includes('gemini')) { keep.kind = 'agent'; keep.tool = 'gemini'; }
      else if (id.includes('codex')) { keep.kind = 'agent'; keep.tool = 'codex'; }
      else keep.kind = 'chat';
      again();
    });
  }
  for (const b of main.querySelectorAll('[data-kind]')) b.addEventListener('click', () => { keep.kind = b.dataset.kind; again(); });
  for (const b of main.querySelectorAll('[data-agent]')) b.addEventListener('click', () => { keep.tool = b.dataset.agent; again(); });
  $('prompt-copy').addEventListener('click', () => copyWithToast($('prompt-text').value, 'Setup prompt copied.', toast));
  // Remote.
  $('remote-on').addEventListener('change', async (e) => { await op('remote_enable', { on: e.target.checked }); await again(); });
  $('remote-pause').addEventListener('change', async (e) => { await op('remote_pause', { paused: e.target.checked }); await again(); });
  if (!got.remote.enabled) return;
  $('remote-copy-url').addEventListener('click', () => copyWithToast($('remote-url').value, 'Address copied. Paste it into your bot as the server URL.', toast));
  for (const s of main.querySelectorAll('[data-token-scope]')) {
    s.addEventListener('change', async () => {
      const opt = scopeOption(s.value);
      const r = await op('token_update', { id: s.dataset.tokenScope, scope: opt.scope, can_create: opt.can_create });
      if (r !== undefined) toast(`"${r.token?.name ?? ''}" is now ${opt.label.toLowerCase()}. The bot keeps the same token.`);
      await again();
    });
  }
  for (const b of main.querySelectorAll('[data-r-revoke]')) b.addEventListener('click', async () => { await op('token_revoke', { id: b.dataset.rRevoke }); await again(); });
  const newSecret = async (r, rotated) => {
    tab.newSecret = { token: r.token, secret: r.secret, rotated, until: 0 };
    await again();
  };
  for (const b of main.querySelectorAll('[data-r-rotate]')) {
    b.addEventListener('click', async () => {
      const r = await op('token_rotate', { id: b.dataset.rRotate });
      if (r !== undefined) await newSecret(r, true);
    });
  }
  $('r-create').addEventListener('click', async () => {
    const opt = scopeOption($('r-scope').value);
    const idrels = $('r-idrels').value.split(',').map((s) => s.trim()).filter(Boolean);
    const r = await op('token_create', { name: $('r-name').value.trim() || 'Grok Bot', scope: opt.scope, can_create: opt.can_create, idrels });
    if (r !== undefined) await newSecret(r, false);
  });
  if (tab.newSecret) secretWires.push(wireSecret($('r-secret'), tab.newSecret, 'remote', { toast, copied: "Token copied. Paste it into your bot's server settings." }));
  $('r-prompt-copy').addEventListener('click', () => copyWithToast(prompts.url ?? '', 'Setup prompt copied.', toast));
  $('addr-ask')?.addEventListener('click', () => { tab.askAddress = true; again(); });
  $('addr-no')?.addEventListener('click', () => { tab.askAddress = false; again(); });
  $('addr-yes')?.addEventListener('click', async () => {
    tab.askAddress = false;
    const r = await op('remote_rotate_device', { confirm: true });
    if (r === undefined) return again();
    tab.addressNote = r.rotated?.note ?? 'New address ready.';
    await again();
    toast('New address ready. Paste the new URL into each bot.');
    return undefined;
  });
}

TAB_RENDERERS.connect = renderConnect;
