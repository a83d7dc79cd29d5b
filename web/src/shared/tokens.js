// Remote tokens as the pages show them: names, masks, states, scopes and the fixed texts around them.
import { html, raw } from './html.js';
import { parseStamp, stampAgo } from './time.js';

export const TOKEN_PLACEHOLDER = '<TOKEN>';
export const URL_PLACEHOLDER = '<SERVER_URL>';
export const TOKEN_PREFIX = 'ulv_';
export const BOT_NAME_SUGGESTIONS = ['Grok Bot', 'Claude', 'ChatGPT', 'Gemini', 'Custom'];
export const BOT_NAME_MAX = 40;
export const REVEAL_MS = 30000;
export const CONNECTED_MINUTES = 5;
export const STALE_WAITING_MINUTES = 30;

export const TOKEN_TEXTS = {
  noTokens: 'No tokens yet. Make one for each bot below; it starts as read-write and can create Idrels.',
  intro: 'Turn Remote on and Ulvane sets everything up itself: your address, a token and a setup prompt. No tunnel, domain or account needed.',
  newAddress: "Get a new remote address? The current URL stops working for every bot at once, and you'll paste the new one into each bot. Your tokens keep working.",
  legacy: 'A bot with an older ulvane connector on an old token keeps working until you revoke that token here.',
  inChat: 'This puts the token in the chat you paste it into. Only use it for a bot that can\'t take the token separately.',
  hashNote: "Ulvane stores only a hash of this token, so it can't be shown again after you close this card. Use Rotate for a new one.",
  notes: [
    "Requests from your cloud bot, and what they contain, travel through the Ulvane relay to this PC. The relay passes them along and doesn't keep them.",
    "Whatever the bot reads (briefs, logs, decisions) goes to the bot's provider, who can see it.",
    "A token works until you revoke it. The address alone isn't a lock; the token is.",
    'Give each bot its own token and a short list of Idrels. Use read-only for a bot that only needs to read.',
  ],
};

export const revokeQuestion = (name) => `Revoke ${name}? Only this bot loses access.`;

export const collapseSpace = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

export const isReadWrite = (scope) => String(scope ?? '').toLowerCase().replace(/[^a-z]/g, '') === 'readwrite';

const scopeWord = (scope) => (isReadWrite(scope) ? 'read-write' : 'read-only');

// The store names the existing token by id, the preview by its scope; both are the same refusal.
export function duplicateNameText(name, shown) {
  return `A token named "${name}" already exists (${shown}). Change its scope, Rotate it for a new secret, or Revoke it first, or use another name.`;
}

const DUPLICATE = /^A token named ".*" already exists \([^)]*\)\. Change its scope, Rotate it for a new secret, or Revoke it first, or use another name\.$/s;

export function isDuplicateNameError(text) {
  return DUPLICATE.test(String(text ?? ''));
}

export function findLiveToken(tokens, name) {
  const wanted = collapseSpace(name).toLowerCase();
  return (tokens ?? []).find((t) => !t.revoked && collapseSpace(t.name).toLowerCase() === wanted) ?? null;
}

export function checkBotName(name, tokens) {
  const n = collapseSpace(name);
  if (!n) return { ok: false, error: 'Give the bot a name, e.g. Grok Bot.' };
  if ([...n].length > BOT_NAME_MAX) return { ok: false, error: `Keep the name to ${BOT_NAME_MAX} characters or fewer.` };
  const existing = findLiveToken(tokens, n);
  if (existing) {
    return {
      ok: false,
      error: duplicateNameText(existing.name, scopeWord(existing.scope)),
      existing: { id: existing.id, name: existing.name, scope: existing.scope },
    };
  }
  return { ok: true, name: n };
}

export function maskSecret(secret) {
  const s = String(secret ?? '');
  const prefix = s.startsWith(TOKEN_PREFIX) ? TOKEN_PREFIX : '';
  const rest = [...s.slice(prefix.length)];
  if (rest.length < 12) return `${prefix}${'•'.repeat(12)}`;
  return `${prefix}${'•'.repeat(12)}${rest.slice(-4).join('')}`;
}

export const TOKEN_STATES = {
  waiting: { label: 'Waiting for first call', tone: 'gold', title: 'No call with this token yet. Give the bot its setup snippet and token.' },
  connected: { label: 'Connected', tone: 'green', title: `Called Ulvane in the last ${CONNECTED_MINUTES} minutes.` },
  idle: { label: 'Idle', tone: 'muted', title: 'Has called Ulvane before, not in the last few minutes.' },
  revoked: { label: 'Revoked', tone: 'red', title: 'This token no longer works. Other bots are not affected.' },
};

export function tokenState(token, now = Date.now()) {
  if (token.revoked) return 'revoked';
  if (token.last_used === null || token.last_used === undefined || String(token.last_used).trim() === '') return 'waiting';
  const t = parseStamp(token.last_used);
  if (t === null) return 'idle';
  return now - t <= CONNECTED_MINUTES * 60000 ? 'connected' : 'idle';
}

export function staleWaitingTokens(tokens, now = Date.now()) {
  return (tokens ?? []).filter((t) => {
    if (tokenState(t, now) !== 'waiting') return false;
    const created = parseStamp(t.created);
    return created !== null && now - created >= STALE_WAITING_MINUTES * 60000;
  });
}

export const maskedTokenId = (id) => `tok-${String(id ?? '').slice(-4)}`;

export function idrelListText(list) {
  const entries = (list ?? []).map((s) => String(s).trim()).filter(Boolean);
  return entries.length === 0 || entries.includes('*') ? 'All Idrels' : entries.join(', ');
}

export function scopeText(name, scope, idrels, canCreate) {
  const access = isReadWrite(scope)
    ? (canCreate ? 'read-write, and it can create new Idrels' : "read-write (it can't create Idrels)")
    : 'read-only';
  const entries = (idrels ?? []).map((s) => String(s).trim()).filter(Boolean);
  const list = entries.length === 0 || entries.includes('*') ? 'every Idrel' : entries.join(', ');
  return `This token is for "${name}": ${access}. Idrels: ${list}.`;
}

export function fillPlaceholder(text, value, placeholder = TOKEN_PLACEHOLDER) {
  return String(text ?? '').split(placeholder).join(value);
}

export const SCOPE_OPTIONS = [
  { value: 'rwc', label: 'Read-write + create Idrels', scope: 'read-write', can_create: true },
  { value: 'rw', label: 'Read-write', scope: 'read-write', can_create: false },
  { value: 'ro', label: 'Read-only', scope: 'read-only', can_create: false },
];
export const DEFAULT_SCOPE_OPTION = 'rwc';

export const scopeOption = (value) => SCOPE_OPTIONS.find((o) => o.value === value) ?? SCOPE_OPTIONS[2];

export function tokenScopeOption(token) {
  if (!isReadWrite(token?.scope)) return 'ro';
  return token.can_create === false ? 'rw' : 'rwc';
}

export function scopeOptionsHtml(selected) {
  return html`${SCOPE_OPTIONS.map((o) => html`<option value="${o.value}"${raw(o.value === selected ? ' selected' : '')}>${o.label}</option>`)}`;
}

export function tokenCopyNote(token, rotated) {
  const label = SCOPE_OPTIONS.find((o) => o.value === tokenScopeOption(token)).label;
  const tail = ' Copy it now. Ulvane keeps only a hash and can\'t show it again.';
  if (rotated) return `New secret for "${token?.name || 'this token'}" (${label.toLowerCase()}); the old one stopped working.${tail}`;
  return `Token for "${token?.name || 'your bot'}" (${label}).${tail}`;
}

export function useLine(token) {
  if (token.last_used) return { text: `Used ${token.last_used}`, title: 'The last time a bot called Ulvane with this token.', never: false };
  return {
    text: 'Never used',
    title: "No bot has called Ulvane with this token yet. If a bot should be using it, check it has this token; if it's a spare, Revoke it.",
    never: !token.revoked,
  };
}

export function unusedTokensText(tokens) {
  const n = (tokens ?? []).filter((t) => !t.revoked && !t.last_used).length;
  if (n === 0) return '';
  if (n === 1) return "1 token has never been used. If a bot should be using it, check that bot has this token; if it's a spare, revoke it.";
  return `${n} tokens have never been used. If a bot should be using one, check that bot has it; revoke the spares.`;
}

export { stampAgo };
