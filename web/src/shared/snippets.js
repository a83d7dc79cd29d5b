// The two setup texts a cloud bot gets: one for a connector, one for direct calls. Built line by line;
// the token never goes in, only its placeholder.
import { TOKEN_PLACEHOLDER, URL_PLACEHOLDER, collapseSpace, isReadWrite, scopeText } from './tokens.js';

const GUARD = 'Never put passwords, API keys, tokens or personal details into Ulvane.';
const SAVE_EVERYTHING = 'When I say "save everything", summarize our whole conversation and call idrel_ingest_chat with state, decisions, tasks, workflows, log and open questions. Keep using idrel_note and idrel_log as we go.';

const lines = (list) => list.map((l) => `${l}\n`).join('');

export function botSnippets({ publicUrl, localUrl, name, scope = 'read-write', idrels = ['*'], canCreate = true }) {
  const S = String(publicUrl ?? '').trim() || URL_PLACEHOLDER;
  const T = TOKEN_PLACEHOLDER;
  const N = collapseSpace(name);
  const list = Array.isArray(idrels) ? idrels : ['*'];
  const A = scopeText(N, scope, list, isReadWrite(scope) && canCreate !== false);
  const local = String(localUrl ?? '').trim();
  const L = local ? `\n  (On my own PC the same server is also at ${local}.)` : '';
  const connector = lines([
    'Please add Ulvane, my project memory, as a remote MCP server (connector).',
    '',
    '- Name: ulvane',
    `- Server URL: ${S}${L}`,
    '- Transport: Streamable HTTP',
    `- Header: Authorization: Bearer ${T}`,
    "  I'll give you the token separately. Never repeat it back in chat or save it anywhere else.",
    `- ${A}`,
    '',
    'Then:',
    '1. Call idrel_ping and tell me its reply. If you get a 401 or 403, "paused" or "Ulvane is offline", tell me exactly what came back and stop.',
    `2. On every turn, call idrel_focus first (with my prompt and your bot name, "${N}") and work from the pack it returns.`,
    `3. ${SAVE_EVERYTHING}`,
    '',
    GUARD,
  ]);
  const named = list.map((s) => String(s).trim()).filter(Boolean);
  const focusArgs = named.length > 0 && !named.includes('*')
    ? { project: named[0], intent: '<my message>', bot: N }
    : { intent: '<my message>', bot: N };
  const call = (id, toolName, args) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: toolName, arguments: args } });
  const direct = lines([
    'Please connect to Ulvane, my project memory, by calling it directly. No connector settings are needed.',
    '',
    "Your Ulvane token: I'll give it to you separately.",
    '- Keep it only in your own private, masked secret storage. Never echo it back, and never write it into notes, files, logs, memory or Ulvane itself.',
    `- ${A}`,
    '',
    'How to call Ulvane:',
    `- POST ${S}`,
    `- Headers: Content-Type: application/json, Accept: application/json, Authorization: Bearer ${T}`,
    '- Body: one JSON-RPC 2.0 "tools/call" request. Examples (the token goes only in the header):',
    `  ${call(1, 'idrel_ping', {})}`,
    `  ${call(2, 'idrel_focus', focusArgs)}`,
    '- "tools/list" (same headers) lists every tool.',
    '',
    'If a call fails, stop and tell me exactly what came back:',
    '- 401: the token is missing, wrong or revoked.',
    "- 403, or a reply saying the token isn't allowed: it lacks that scope or Idrel.",
    '- "paused": I paused Remote in Ulvane.',
    '- "Ulvane is offline" or no reply: my PC or Ulvane is off. Don\'t retry in a loop.',
    '',
    'Then:',
    '1. Call idrel_ping and tell me its reply.',
    '2. On every turn, call idrel_focus first and work from the pack it returns.',
    `3. ${SAVE_EVERYTHING}`,
    '',
    'Older connector: if you already have an "ulvane" connector on an older token, don\'t delete it. Tell me it exists, and use this new token through direct calls.',
    '',
    GUARD,
  ]);
  return { connector, direct };
}
