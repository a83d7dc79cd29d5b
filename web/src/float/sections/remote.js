// The Remote section: the switches, the address, tokens with scope, rotate and revoke, a new token, the URL
// prompt and a new address. A new secret is shown masked, with Reveal for a short while and Copy.
import { $, state, op, toast, parts, scrollIntoBody } from '../page.js';
import { html, raw } from '../../shared/html.js';
import { remoteStatusView, remotePollMs } from '../../shared/remote.js';
import {
  TOKEN_TEXTS, SCOPE_OPTIONS, DEFAULT_SCOPE_OPTION, scopeOption, tokenScopeOption, scopeOptionsHtml,
  tokenCopyNote, useLine, unusedTokensText, idrelListText,
} from '../../shared/tokens.js';
import { copyWithToast as copyAndTell } from '../../shared/copy_text.js';
import { secretHtml, wireSecret } from '../../shared/secret_view.js';
import { wholeFieldHtml, fitWholeField } from '../../shared/whole_field.js';

let fresh = null;
let pollTimer = null;
let secretWire = null;

function stopPoll() {
  clearTimeout(pollTimer);
  pollTimer = null;
}

function poll(body) {
  stopPoll();
  if (!state.remote?.enabled) return;
  pollTimer = setTimeout(async () => {
    if (!state.open || state.section !== 'remote' || !body.isConnected) return stopPoll();
    try {
      const r = await parts.callOp('remote_status');
      state.remote = r;
      const v = remoteStatusView(r.enabled, r.paused, r.relay);
      const badge = $('remote-badge');
      if (badge) {
        badge.textContent = v.label;
        badge.className = `badge ${v.tone}`;
        $('remote-detail').textContent = v.detail;
      }
    } catch { /* the next poll tries again */ }
    poll(body);
  }, remotePollMs(state.remote?.relay?.state));
}

function tokenCard(t) {
  const use = useLine(t);
  const label = SCOPE_OPTIONS.find((o) => o.value === tokenScopeOption(t)).label;
  return html`<div class="card token"><div class="card-head"><span class="card-title">${t.name}</span><span class="badge">${label}</span>${t.revoked ? html`<span class="badge red">revoked</span>` : ''}</div>
    <p class="meta">${idrelListText(t.idrels)} · ${use.never ? html`<span class="pill gold" title="${use.title}">${use.text}</span>` : html`<span title="${use.title}">${use.text}</span>`}</p>
    ${t.revoked ? '' : html`<div class="row"><select data-scope="${t.id}" title="Change what this token may do. The bot keeps the same token." aria-label="Change what this token may do. The bot keeps the same token.">${scopeOptionsHtml(tokenScopeOption(t))}</select><button type="button" data-rotate="${t.id}">Rotate</button><button type="button" data-revoke="${t.id}">Revoke</button></div>`}</div>`;
}

function secretBanner() {
  if (!fresh) return '';
  return html`<div class="secret-banner"><p>${tokenCopyNote(fresh.token, fresh.rotated)}</p>${secretHtml(fresh, 'secret')}</div>`;
}

export async function renderRemote(body) {
  const [remote, prompts] = await Promise.all([op('remote_status'), op('setup_prompts', { idrel: state.currentIdrel })]);
  if (remote === undefined || prompts === undefined) return;
  state.remote = remote;
  const v = remoteStatusView(remote.enabled, remote.paused, remote.relay);
  const tokens = remote.tokens ?? [];
  const notes = html`<ul class="notes">${TOKEN_TEXTS.notes.map((n) => html`<li>${n}</li>`)}</ul>`;
  body.innerHTML = String(html`<div class="row"><label class="switch"><input type="checkbox" id="remote-on"${raw(remote.enabled ? ' checked' : '')}> ${remote.enabled ? 'Remote on' : 'Remote off'}</label><span id="remote-badge" class="badge ${v.tone}">${v.label}</span></div>
    <label class="switch"><input type="checkbox" id="remote-pause"${raw(remote.paused ? ' checked' : '')}${raw(remote.enabled ? '' : ' disabled')}> Pause remote (the button dims)</label>
    ${remote.enabled ? html`<h3>Your remote address</h3><div class="row address-row">${wholeFieldHtml({ id: 'remote-url', label: 'Your remote address', value: remote.public_url })}<button type="button" id="url-copy"${raw(remote.public_url ? '' : ' disabled')}>Copy</button></div>
      <p id="remote-detail" class="meta">${v.detail}</p>${notes}
      <h3>Tokens</h3>${unusedTokensText(tokens) ? html`<p class="meta gold">${unusedTokensText(tokens)}</p>` : ''}
      ${secretBanner()}
      ${tokens.length ? tokens.map(tokenCard) : html`<p class="empty">${TOKEN_TEXTS.noTokens}</p>`}
      <div class="row new-token"><input id="tok-name" type="text" placeholder="Device, e.g. Grok Bot" aria-label="Device, e.g. Grok Bot"><select id="tok-scope" aria-label="Scope">${scopeOptionsHtml(DEFAULT_SCOPE_OPTION)}</select><input id="tok-idrels" type="text" placeholder="Idrels (ids, comma separated) or *" aria-label="Idrels (ids, comma separated) or *"><button type="button" id="tok-create">Create token</button></div>
      <h3>Setup prompt: Bot that takes a URL</h3><p class="meta">Already has this PC's address. Paste the token yourself.</p>
      <button type="button" id="url-prompt-copy">Copy</button><textarea id="url-prompt" readonly rows="6" aria-label="Setup prompt: Bot that takes a URL"></textarea>
      <div id="new-address"><button type="button" id="addr-ask">New remote address...</button></div>`
    : html`<p>${TOKEN_TEXTS.intro}</p><p>When it's on:</p>${notes}`}`);

  const again = () => renderRemote(body);
  $('remote-on').addEventListener('change', async (e) => { if ((await op('remote_enable', { on: e.target.checked })) !== undefined) { parts.deriveRing?.(); } await again(); });
  $('remote-pause').addEventListener('change', async (e) => { if ((await op('remote_pause', { paused: e.target.checked })) !== undefined) parts.deriveRing?.(); await again(); });
  parts.deriveRing?.();
  if (!remote.enabled) return stopPoll();
  fitWholeField($('remote-url'));
  $('url-prompt').value = prompts.url ?? '';
  $('url-copy').addEventListener('click', () => copyAndTell(remote.public_url ?? '', 'Address copied.', toast));
  $('url-prompt-copy').addEventListener('click', () => copyAndTell(prompts.url ?? '', 'Setup prompt copied.', toast));
  for (const s of body.querySelectorAll('[data-scope]')) {
    s.addEventListener('change', async () => {
      const o = scopeOption(s.value);
      const r = await op('token_update', { id: s.dataset.scope, scope: o.scope, can_create: o.can_create });
      if (r === undefined) return;
      const name = r.token?.name ?? tokens.find((t) => t.id === s.dataset.scope)?.name ?? '';
      toast(`"${name}" is now ${o.label.toLowerCase()}.`);
    });
  }
  const showSecret = async (r, rotated) => {
    fresh = { token: r.token, secret: r.secret, rotated, until: 0 };
    await again();
    // The one moment the secret shows must not pass above the visible part of the list.
    scrollIntoBody(body.querySelector('.secret-banner'));
  };
  for (const b of body.querySelectorAll('[data-rotate]')) b.addEventListener('click', async () => { const r = await op('token_rotate', { id: b.dataset.rotate }); if (r !== undefined) await showSecret(r, true); });
  for (const b of body.querySelectorAll('[data-revoke]')) b.addEventListener('click', async () => { if ((await op('token_revoke', { id: b.dataset.revoke })) !== undefined) await again(); });
  $('tok-create').addEventListener('click', async () => {
    const o = scopeOption($('tok-scope').value);
    const idrels = $('tok-idrels').value.split(',').map((s) => s.trim()).filter(Boolean);
    const r = await op('token_create', { name: $('tok-name').value.trim() || 'Grok Bot', scope: o.scope, can_create: o.can_create, idrels });
    if (r !== undefined) await showSecret(r, false);
  });
  secretWire?.stop();
  secretWire = fresh ? wireSecret(body, fresh, 'secret', { toast, copied: 'Token copied.' }) : null;
  $('addr-ask').addEventListener('click', () => {
    $('new-address').innerHTML = String(html`<p>${TOKEN_TEXTS.newAddress}</p><div class="row"><button type="button" id="addr-go">Get a new address</button><button type="button" id="addr-cancel">Cancel</button></div>`);
    $('addr-go').addEventListener('click', async () => {
      const r = await op('remote_rotate_device', { confirm: true });
      if (r === undefined) return;
      toast(r.rotated?.note || 'New address ready.');
      await again();
    });
    $('addr-cancel').addEventListener('click', again);
  });
  poll(body);
}

// Leaving the section or closing the menu forgets a shown secret.
export function forgetSecret() {
  fresh = null;
  secretWire?.stop();
  secretWire = null;
  stopPoll();
}
