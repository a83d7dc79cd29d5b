// idrel_brief and idrel_catch_up through the real ulvane-mcp and the SDK client, on a copy of the
// fixture Library: the texts, the structured reply, the bot's session across servers, a bad audience.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, scratch } from './helpers.mjs';

const fixture = path.resolve(import.meta.dirname, '../fixtures/brief-library');

function withFixture(t) {
  const s = scratch(t);
  fs.cpSync(fixture, s.library, { recursive: true });
  return s;
}

test('the brief: text content, structured reply and one session across two servers', async (t) => {
  const s = withFixture(t);
  const holder = await connect(t, { ...s, args: ['--bot', 'Claude Code'] });
  const first = await holder.client.callTool({ name: 'idrel_brief', arguments: { idrel: 'Web Site' } });
  assert.equal(first.isError, false, JSON.stringify(first.structuredContent));
  const reply = first.structuredContent;
  assert.equal(first.content[0].text, reply.brief);
  assert.match(reply.brief, /^# Brief: Web Site \(site\)\n> The public site of the shop/);
  assert.match(reply.brief, /\n\.\.\.and 2 more open tasks \(call task_list for all\)\n/);
  assert.match(reply.session_id, /^S-\d{14}-1$/);
  assert.ok(reply.brief.includes(`session_id: ${reply.session_id}\n`));
  assert.deepEqual(Object.keys(reply).filter((k) => k !== 'hints'),
    ['brief', 'idrel', 'inbox', 'max_tokens', 'ok', 'session_id', 'title', 'tokens', 'trimmed']);
  assert.equal(reply.inbox, 3);
  assert.equal(reply.max_tokens, 1200);
  assert.deepEqual(reply.trimmed, ['2 more open tasks (call task_list for all)']);

  const again = await holder.client.callTool({ name: 'idrel_brief', arguments: { idrel: 'site' } });
  assert.equal(again.structuredContent.session_id, reply.session_id);

  await holder.waitForStderr(/serving other Ulvane servers on /);
  const second = await connect(t, { ...s, args: ['--bot', 'Claude Code'] });
  await second.waitForStderr(/forwarding every call/);
  const forwarded = await second.client.callTool({ name: 'idrel_brief', arguments: { idrel: 'site' } });
  assert.equal(forwarded.isError, false, JSON.stringify(forwarded.structuredContent));
  assert.equal(forwarded.structuredContent.session_id, reply.session_id);
});

test('the paste primer and a bad audience', async (t) => {
  const s = withFixture(t);
  const { client } = await connect(t, s);
  const paste = await client.callTool({ name: 'idrel_catch_up', arguments: { idrel: 'site', for: 'paste' } });
  assert.equal(paste.isError, false, JSON.stringify(paste.structuredContent));
  const primer = paste.structuredContent.primer;
  assert.equal(paste.content[0].text, primer);
  assert.match(primer, /^# Catch-up: Web Site \(from Ulvane, \d{4}-\d{2}-\d{2}\)\nWhat this is: The public site/);
  assert.match(primer, /\nKeep me updated: when we finish, reply with an Ulvane pack so I can file it:\n/);
  assert.ok(primer.endsWith('Leave out passwords, API keys and personal details.\n'));
  assert.equal(paste.structuredContent.max_tokens, 1500);

  const bad = await client.callTool({ name: 'idrel_catch_up', arguments: { idrel: 'site', for: 'chat' } });
  assert.equal(bad.isError, true);
  assert.match(bad.content[0].text, /for must be bot or paste, not 'chat'\./);
});
