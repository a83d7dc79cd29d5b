// The browser preview: ops answered from the recorded demo data, edits kept in this page's copy only.
import { fetchPreviewData } from './preview_data.js';
import { previewSearch } from './preview_search.js';
import { botSnippets } from './snippets.js';
import { collapseSpace, duplicateNameText, findLiveToken, maskedTokenId, TOKEN_PLACEHOLDER, TOKEN_PREFIX } from './tokens.js';
import { formatStamp } from './time.js';
import { emitLocalActivity } from './activity.js';

export const PREVIEW_REFUSAL = "This is the demo preview: changes aren't saved here. Open the Ulvane app to make changes.";
// Looks like a token secret; no server holds its hash.
export const PREVIEW_SECRET = `${TOKEN_PREFIX}${'0'.repeat(29)}demo0prev`;
// A reserved name that never resolves.
const PREVIEW_URL = 'https://relay.example.invalid/u/demo-0000/mcp';

const MINUTE = 60000;

function sampleTokens(now) {
  const at = (msAgo) => formatStamp(now - msAgo);
  const base = { scope: 'read-write', can_create: true, idrels: ['*'], created: at(259200000), rotated: null, last_used: null, revoked: false, legacy: false };
  return [
    { ...base, id: 'tok-0000de01', name: 'Demo Bot Alpha', last_used: at(2 * MINUTE) },
    { ...base, id: 'tok-0000de02', name: 'Demo Bot Beta', scope: 'read-only', can_create: false, idrels: ['sample-project'], last_used: at(180 * MINUTE) },
    { ...base, id: 'tok-0000de03', name: 'Sample Assistant', can_create: false, created: at(120 * MINUTE) },
    { ...base, id: 'tok-0000de04', name: 'Old Token (example)', legacy: true, last_used: at(9 * 1440 * MINUTE), revoked: true },
  ];
}

function remoteView(remote, demobots, now) {
  const view = structuredClone(remote);
  view.tokens = demobots ? sampleTokens(now) : (remote.tokens ?? []).map((t) => ({ ...t, legacy: true }));
  if (view.enabled) view.public_url = PREVIEW_URL;
  return view;
}

const fail = (text) => { throw new Error(text); };

export function createPreview(data, { demobots = false, now = () => Date.now() } = {}) {
  const remote = remoteView(data.remote, demobots, now());

  const perIdrel = (args, key, fallback) => {
    const entry = data.per_idrel[args.idrel];
    if (!entry) fail(`No Idrel named '${args.idrel}'.`);
    if (entry[key] === undefined) {
      if (fallback !== undefined) return fallback;
      fail(`No Idrel named '${args.idrel}'.`);
    }
    return entry[key];
  };

  function recomputeStyles() {
    const styles = data.styles;
    const overrides = styles.idrels ?? {};
    const def = styles.default ?? data.idrels.default_style ?? null;
    for (const card of data.idrels.idrels) {
      card.style_override = overrides[card.id] ?? null;
      card.style = card.style_override ?? def ?? 'unique';
    }
    data.idrels.default_style = def ?? 'unique';
  }

  function rulesReview(args) {
    const entry = data.per_idrel[args.idrel];
    if (!entry) fail(`No Idrel named '${args.idrel}'.`);
    const inbox = entry.inbox ?? { items: [], rules: 0, questions: 0, total: 0 };
    const all = args.approve === 'all';
    const approve = all ? inbox.items.filter((i) => i.kind === 'rule').map((i) => i.id) : (Array.isArray(args.approve) ? args.approve : []);
    const reject = Array.isArray(args.reject) ? args.reject : [];
    const gone = new Set([...approve, ...reject]);
    inbox.items = inbox.items.filter((i) => !gone.has(i.id));
    inbox.rules = inbox.items.filter((i) => i.kind === 'rule').length;
    inbox.total = inbox.items.length;
    entry.inbox = inbox;
    const card = data.idrels.idrels.find((c) => c.id === args.idrel);
    if (card) card.rules_pending = inbox.rules;
    data.idrels.rules_pending = data.idrels.idrels.reduce((n, c) => n + (c.rules_pending ?? 0), 0);
    return { ok: true, approved: approve.length, rejected: reject.length, already_in_rules: [], rules_left: inbox.rules };
  }

  function tokenCreate(args) {
    const name = collapseSpace(args.name);
    if (!name) fail('Give the token a device or bot name, e.g. Grok Bot.');
    const existing = findLiveToken(remote.tokens, name);
    if (existing) fail(duplicateNameText(existing.name, existing.scope));
    const readWrite = args.scope !== 'read-only';
    const idrels = (Array.isArray(args.idrels) ? args.idrels : []).map((s) => String(s).trim()).filter(Boolean);
    const token = {
      id: `tok-0000de${String(remote.tokens.length + 1).padStart(2, '0')}`,
      name,
      scope: readWrite ? 'read-write' : 'read-only',
      can_create: readWrite && args.can_create !== false,
      idrels: idrels.length ? idrels : ['*'],
      created: formatStamp(now()),
      rotated: null,
      last_used: null,
      revoked: false,
      legacy: args.bot !== true,
    };
    remote.tokens.push(token);
    return { token: { ...token }, secret: PREVIEW_SECRET, note: "Copy it now: Ulvane stores only a hash and can't show it again." };
  }

  const ops = {
    status: () => data.status,
    idrels: () => data.idrels,
    activity: () => data.activity,
    styles: () => data.styles,
    settings: () => data.settings,
    compress_settings: () => data.compress_settings,
    connect_status: () => data.connect,
    setup_prompts: () => data.prompts,
    brief: (a) => perIdrel(a, 'brief'),
    catch_up: (a) => perIdrel(a, 'catch_up'),
    tasks: (a) => perIdrel(a, 'tasks'),
    log: (a) => perIdrel(a, 'log'),
    decisions: (a) => perIdrel(a, 'decisions'),
    workflows: (a) => perIdrel(a, 'workflows'),
    files: (a) => perIdrel(a, 'files'),
    history: (a) => perIdrel(a, 'history'),
    compress_preview: (a) => perIdrel(a, 'compress'),
    compress_rolls: (a) => perIdrel(a, 'compress_rolls', { rolls: [] }),
    inbox: (a) => perIdrel(a, 'inbox', { items: [], rules: 0, questions: 0, total: 0 }),
    read_file: (a) => {
      const contents = perIdrel(a, 'contents', {});
      const file = Object.hasOwn(contents, a.path) ? contents[a.path] : null;
      if (!file) fail(`No file '${a.path}'.`);
      return { content: file.content, hash: file.hash, file_hash: file.hash, path: a.path, idrel: a.idrel };
    },
    search: (a) => {
      const q = String(a.query ?? '');
      if (Object.hasOwn(data.search, q)) return data.search[q];
      return previewSearch(data.per_idrel, q, a.idrel);
    },
    rules_review: rulesReview,
    compress_proposal: () => ({ ok: true, proposal: null }),
    remote_status: () => remote,
    bot_list: () => ({ bots: remote.tokens.map((t) => ({ ...t, masked_id: maskedTokenId(t.id) })), now: '', connected_within_minutes: 5 }),
    bot_snippets: (a) => ({
      ...botSnippets({
        publicUrl: remote.public_url,
        localUrl: remote.local_url,
        name: a.name,
        scope: a.scope ?? 'read-write',
        idrels: a.idrels ?? ['*'],
        canCreate: a.can_create ?? true,
      }),
      placeholder: TOKEN_PLACEHOLDER,
      has_url: Boolean(remote.public_url),
    }),
    token_create: tokenCreate,
    token_rotate: (a) => {
      const token = remote.tokens.find((t) => t.id === a.id && !t.revoked);
      if (!token) fail(`No active token ${a.id}.`);
      token.rotated = formatStamp(now());
      return { token: { ...token }, secret: PREVIEW_SECRET, note: 'The old token stopped working. Copy the new one now.' };
    },
    token_revoke: (a) => {
      const token = remote.tokens.find((t) => t.id === a.id);
      if (!token) fail(`No token ${a.id}.`);
      token.revoked = true;
      return { token: { ...token } };
    },
    set_style: (a) => {
      const styles = data.styles;
      if (a.idrel) {
        styles.idrels = { ...(styles.idrels ?? {}) };
        if (a.style === 'default') delete styles.idrels[a.idrel];
        else styles.idrels[a.idrel] = a.style;
      } else {
        styles.default = a.style;
      }
      recomputeStyles();
      return { ok: true, styles };
    },
    set_settings: (a) => {
      Object.assign(data.settings, a);
      return { ok: true, settings: data.settings };
    },
    ping_orb: () => {
      emitLocalActivity({ kind: 'ping', tool: 'ping_orb' });
      return { ok: true };
    },
  };

  return {
    async op(name, args = {}) {
      const a = args ?? {};
      if (!Object.hasOwn(ops, name)) fail(PREVIEW_REFUSAL);
      // Answers are copies: a page that changes what it got cannot change the recording.
      return structuredClone(ops[name](a));
    },
  };
}

let preview = null;

export function previewOp(name, args) {
  preview ??= fetchPreviewData().then((data) => createPreview(data, {
    demobots: new URLSearchParams(globalThis.location?.search ?? '').get('demobots') === '1',
  }));
  return preview.then((p) => p.op(name, args));
}

// The preview has no updater: its update box shows the resting state of the recorded version, as an app
// that has not checked yet would.
export async function previewUpdateStatus() {
  let current = null;
  try { current = (await previewOp('status'))?.version ?? null; } catch { /* version unknown */ }
  return {
    phase: 'idle', current, version: null, notes: null, date: null, error: null, progress: null,
    checked_at: null, keep_note: null, dry_run: false, mcp_running: 0,
  };
}
