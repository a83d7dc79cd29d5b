import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createPreview, PREVIEW_REFUSAL, PREVIEW_SECRET } from '../../web/src/shared/preview.js';
import { previewDataFrom, emptyPreviewData, fetchPreviewData } from '../../web/src/shared/preview_data.js';
import { onActivity } from '../../web/src/shared/activity.js';
import { botSnippets } from '../../web/src/shared/snippets.js';
import { maskSecret } from '../../web/src/shared/tokens.js';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = () => previewDataFrom(JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8')));
const NOW = new Date(2026, 4, 10, 12, 0).getTime();
const preview = (options = {}) => createPreview(fixture(), { now: () => NOW, ...options });

async function refusal(promise) {
  try {
    await promise;
  } catch (e) {
    return e.message;
  }
  return 'no failure';
}

test('recorded answers, unknown Idrels, missing files and refused changes', async () => {
  const p = preview();
  assert.equal((await p.op('status')).message, 'Library open.');
  assert.equal((await p.op('brief', { idrel: 'comet-cam' })).tokens, 120);
  for (const [name, args, text] of [
    ['brief', { idrel: 'nope' }, "No Idrel named 'nope'."],
    ['tasks', { idrel: 'garden' }, "No Idrel named 'garden'."],
    ['read_file', { idrel: 'nope', path: 'idrel.md' }, "No Idrel named 'nope'."],
    ['read_file', { idrel: 'comet-cam', path: 'missing.md' }, "No file 'missing.md'."],
    ['read_file', { idrel: 'comet-cam', path: 'constructor' }, "No file 'constructor'."],
    ['task_add', { idrel: 'comet-cam', title: 'x' }, PREVIEW_REFUSAL],
    ['idrel_create', { title: 'x' }, PREVIEW_REFUSAL],
    ['save_file', {}, PREVIEW_REFUSAL],
    ['toString', {}, PREVIEW_REFUSAL],
  ]) assert.equal(await refusal(p.op(name, args)), text, `${name} ${JSON.stringify(args)}`);
  assert.deepEqual(await p.op('read_file', { idrel: 'comet-cam', path: 'tasks.md' }), {
    content: 'comet before any heading\n## Open\n- T-001 Mount the lens\n', hash: 'bbbb000011112222', file_hash: 'bbbb000011112222', path: 'tasks.md', idrel: 'comet-cam',
  });
  assert.deepEqual(await p.op('inbox', { idrel: 'garden' }), { items: [], rules: 0, questions: 0, total: 0 });
  assert.deepEqual(await p.op('compress_rolls', { idrel: 'garden' }), { rolls: [] });
  assert.deepEqual(await p.op('compress_proposal', { idrel: 'garden' }), { ok: true, proposal: null });
  // A page that edits an answer does not edit the recording.
  (await p.op('status')).message = 'changed';
  assert.equal((await p.op('status')).message, 'Library open.');
});

test('search: canned answers, then a literal scan with sections, marks and the first 30 hits', async () => {
  const p = preview();
  assert.deepEqual(await p.op('search', { query: 'canned' }), { ok: true, query: 'canned', count: 0, results: [] });
  assert.deepEqual(await p.op('search', { query: '   ' }), { ok: true, query: '', count: 0, results: [] });
  const comet = await p.op('search', { query: 'comet' });
  assert.deepEqual(comet.results.map((r) => [r.location, r.snippet]), [
    ['comet-cam/idrel.md', '# [Comet] Cam'],
    ['comet-cam/idrel.md#Goal', 'Track the [comet] with a cheap lens.'],
    ['comet-cam/idrel.md#Rules', '[Comet] data stays local'],
    ['comet-cam/idrel.md#Lens notes', 'A [comet] lens, [COMET] grade.'],
    ['comet-cam/tasks.md', '[comet] before any heading'],
  ]);
  assert.equal(comet.results[1].section, 'Goal');
  assert.equal(comet.results[0].section, null);
  assert.deepEqual(comet.results[0], { idrel: 'comet-cam', path: 'idrel.md', section: null, location: 'comet-cam/idrel.md', snippet: '# [Comet] Cam', score: 1 });
  // Taken literally: a regular-expression character matches only itself.
  assert.equal((await p.op('search', { query: '.' })).count, 2);
  assert.equal((await p.op('search', { query: 'beans', idrel: 'comet-cam' })).count, 0);
  assert.equal((await p.op('search', { query: 'beans' })).results[0].location, 'garden/idrel.md#Goal');

  const big = emptyPreviewData();
  const long = `- ${'x'.repeat(200)} needle`;
  big.per_idrel.many = { contents: { 'log/2026-05.md': { hash: 'h', content: Array.from({ length: 45 }, (_, i) => `- ${i} needle`).concat([long]).join('\n') } } };
  const r = await createPreview(big).op('search', { query: 'needle' });
  assert.equal(r.count, 46);
  assert.equal(r.results.length, 30);
  assert.equal(r.results[0].snippet, '0 [needle]');
  const cut = await createPreview(big).op('search', { query: 'x' });
  assert.equal([...cut.results[0].snippet].length, 160);
});

test('rules review edits the inbox and recounts the list', async () => {
  const p = preview();
  assert.deepEqual(await p.op('rules_review', { idrel: 'comet-cam', approve: ['r1'], reject: [] }),
    { ok: true, approved: 1, rejected: 0, already_in_rules: [], rules_left: 1 });
  let list = await p.op('idrels');
  assert.deepEqual([list.idrels[0].rules_pending, list.rules_pending], [1, 1]);
  const inbox = await p.op('inbox', { idrel: 'comet-cam' });
  assert.deepEqual([inbox.items.map((i) => i.id), inbox.rules, inbox.total], [['r2', 'q1'], 1, 2]);
  assert.deepEqual(await p.op('rules_review', { idrel: 'comet-cam', approve: 'all' }),
    { ok: true, approved: 1, rejected: 0, already_in_rules: [], rules_left: 0 });
  list = await p.op('idrels');
  assert.deepEqual([list.idrels[0].rules_pending, list.rules_pending], [0, 0]);
  assert.deepEqual(await p.op('rules_review', { idrel: 'comet-cam', reject: ['q1'] }),
    { ok: true, approved: 0, rejected: 1, already_in_rules: [], rules_left: 0 });
  assert.equal((await p.op('inbox', { idrel: 'comet-cam' })).total, 0);
});

test('tokens: create, the lower-case duplicate, rotate and revoke; sample tokens with demobots', async () => {
  const p = preview();
  const view = await p.op('remote_status');
  assert.equal(view.public_url, 'https://relay.example.invalid/u/demo-0000/mcp');
  assert.equal(view.tokens[0].legacy, true);
  assert.equal(await refusal(p.op('token_create', { name: '  grok   bot ' })),
    'A token named "Grok Bot" already exists (read-write). Change its scope, Rotate it for a new secret, or Revoke it first, or use another name.');
  assert.equal(await refusal(p.op('token_create', { name: ' \t ' })), 'Give the token a device or bot name, e.g. Grok Bot.');
  const made = await p.op('token_create', { name: ' Claude  Web ', scope: 'read-only', can_create: true, idrels: [' comet-cam ', ''], bot: true });
  assert.deepEqual(made, {
    token: { id: 'tok-0000de02', name: 'Claude Web', scope: 'read-only', can_create: false, idrels: ['comet-cam'], created: '2026-05-10 12:00', rotated: null, last_used: null, revoked: false, legacy: false },
    secret: PREVIEW_SECRET,
    note: "Copy it now: Ulvane stores only a hash and can't show it again.",
  });
  assert.equal(PREVIEW_SECRET.length, 42);
  assert.equal(maskSecret(PREVIEW_SECRET), `ulv_${'•'.repeat(12)}prev`);
  const rw = await p.op('token_create', { name: 'Writer', scope: 'read-write', can_create: false, idrels: [] });
  assert.deepEqual([rw.token.can_create, rw.token.idrels, rw.token.legacy], [false, ['*'], true]);
  const rotated = await p.op('token_rotate', { id: 'tok-0000de02' });
  assert.deepEqual([rotated.token.rotated, rotated.note], ['2026-05-10 12:00', 'The old token stopped working. Copy the new one now.']);
  assert.equal((await p.op('token_revoke', { id: 'tok-0000de02' })).token.revoked, true);
  assert.equal(await refusal(p.op('token_rotate', { id: 'tok-0000de02' })), 'No active token tok-0000de02.');
  assert.equal(await refusal(p.op('token_revoke', { id: 'tok-nope' })), 'No token tok-nope.');
  // A revoked name is free again.
  assert.equal((await p.op('token_create', { name: 'claude web' })).token.name, 'claude web');
  const bots = await p.op('bot_list');
  assert.deepEqual([bots.bots[0].masked_id, bots.now, bots.connected_within_minutes], ['tok-3c4d', '', 5]);

  const demo = await preview({ demobots: true }).op('remote_status');
  assert.deepEqual(demo.tokens.map((t) => [t.id, t.name, t.scope, t.can_create, t.idrels, t.created, t.last_used, t.revoked, t.legacy]), [
    ['tok-0000de01', 'Demo Bot Alpha', 'read-write', true, ['*'], '2026-05-07 12:00', '2026-05-10 11:58', false, false],
    ['tok-0000de02', 'Demo Bot Beta', 'read-only', false, ['sample-project'], '2026-05-07 12:00', '2026-05-10 09:00', false, false],
    ['tok-0000de03', 'Sample Assistant', 'read-write', false, ['*'], '2026-05-10 10:00', null, false, false],
    ['tok-0000de04', 'Old Token (example)', 'read-write', true, ['*'], '2026-05-07 12:00', '2026-05-01 12:00', true, true],
  ]);
});

test('styles and settings edits recompute the cards', async () => {
  const p = preview();
  await p.op('set_style', { idrel: 'garden', style: 'gold' });
  let list = await p.op('idrels');
  assert.deepEqual(list.idrels.map((c) => [c.id, c.style, c.style_override]), [['comet-cam', 'glass', 'glass'], ['garden', 'gold', 'gold']]);
  await p.op('set_style', { idrel: 'comet-cam', style: 'default' });
  const answer = await p.op('set_style', { style: 'dither' });
  assert.deepEqual(answer, { ok: true, styles: { default: 'dither', idrels: { garden: 'gold' }, seeds: { 'comet-cam': 7 } } });
  list = await p.op('idrels');
  assert.deepEqual([list.default_style, list.idrels[0].style, list.idrels[0].style_override], ['dither', 'dither', null]);
  assert.deepEqual(await p.op('set_settings', { reduced_motion: true }), { ok: true, settings: { orb_style: 'both', reduced_motion: true } });
  assert.equal((await p.op('settings')).reduced_motion, true);
});

test('ping_orb reaches every listener as a local event', async () => {
  const seen = [];
  onActivity((e) => seen.push(e));
  assert.deepEqual(await preview().op('ping_orb'), { ok: true });
  assert.equal(seen.length, 1);
  assert.deepEqual({ ...seen[0], at: typeof seen[0].at }, { kind: 'ping', at: 'string', bot: 'Ulvane app', idrel: null, tool: 'ping_orb', detail: '' });
  assert.ok(!Number.isNaN(Date.parse(seen[0].at)) && seen[0].at.endsWith('Z'));
});

test('a missing or garbled demo-data.json gives the built-in empty set', async () => {
  const realFetch = globalThis.fetch;
  try {
    for (const reply of [
      () => new Response('{"status": {', { status: 200 }),
      () => new Response('[1, 2]', { status: 200 }),
      () => new Response('not found', { status: 404 }),
      () => { throw new TypeError('blocked'); },
    ]) {
      globalThis.fetch = async () => reply();
      assert.deepEqual(await fetchPreviewData(), emptyPreviewData());
    }
  } finally {
    globalThis.fetch = realFetch;
  }
  const odd = previewDataFrom({ status: 'x', idrels: { idrels: 'no' }, remote: { enabled: true, tokens: 5 }, activity: { events: {} } });
  assert.deepEqual([odd.status.message, odd.idrels.idrels, odd.remote.tokens, odd.activity.events], ['Demo mode with no sample data.', [], [], []]);
  const empty = createPreview(emptyPreviewData());
  assert.deepEqual(await empty.op('idrels'), { idrels: [], default_style: 'unique', styles: ['unique'] });
  assert.deepEqual(await empty.op('remote_status'), { enabled: false, paused: false, tokens: [] });
});

// Golden files hold the snippets as a bot receives them; UPDATE_GOLDEN=1 writes them afresh.
test('bot snippets line by line', async () => {
  const cases = [
    ['snippet-url-list', { publicUrl: ' https://relay.example/u/d1/mcp ', localUrl: 'http://127.0.0.1:7717/mcp', name: ' Grok  Bot ', scope: 'read-write', idrels: ['comet-cam', 'garden'], canCreate: true }],
    ['snippet-no-url', { publicUrl: '', localUrl: '', name: 'Claude', scope: 'read-only', idrels: ['*'], canCreate: true }],
  ];
  for (const [name, args] of cases) {
    const got = botSnippets(args);
    for (const kind of ['connector', 'direct']) {
      const file = join(here, 'fixtures', `${name}-${kind}.txt`);
      if (process.env.UPDATE_GOLDEN === '1') writeFileSync(file, got[kind]);
      assert.equal(got[kind], readFileSync(file, 'utf8'), file);
    }
  }
  const p = preview();
  const snip = await p.op('bot_snippets', { name: 'Grok Bot' });
  assert.deepEqual([snip.placeholder, snip.has_url], ['<TOKEN>', true]);
  assert.ok(snip.connector.includes('- Server URL: https://relay.example.invalid/u/demo-0000/mcp\n  (On my own PC the same server is also at http://127.0.0.1:7717/mcp.)\n'));
  assert.ok(snip.direct.includes('"name":"idrel_focus","arguments":{"intent":"<my message>","bot":"Grok Bot"}'));
});
