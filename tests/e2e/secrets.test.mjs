// Ulvane doesn't store secrets, tried as a bot would try it: texts with our own redaction tags put in
// front of a secret, a token in a section title or a workflow's file name, and a token in the bot's
// own name. Nothing of them may reach a Library file, a file name, the undo journal, the index, the
// history or the server's log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { test } from 'node:test';
import { connect, okCaller, scratch } from './helpers.mjs';

const token = 'ghp_Zx81QmW3pLr5Tn7Vb9Kd2Hg4Jf6Sa0YeQq';
const tagged = [
  'DB_PASSWORD=[redacted: key]SuperSecret123',
  'password: [redacted: email]hunter2hunter2',
  'api_key=[redacted: token]Zq8vN2kLm4Rt7Wx',
];
// What each secret would leave in any byte it reached.
const marks = ['Zx81QmW3pLr5Tn7Vb9Kd2Hg4Jf6Sa0YeQq', 'SuperSecret123', 'hunter2hunter2', 'Zq8vN2kLm4Rt7Wx'];
const assignment = "Looks like an API key (a secret assignment (KEY=value)). Ulvane doesn't store secrets; remove it and retry.";
const githubToken = "Looks like an access token (a GitHub token). Ulvane doesn't store secrets; remove it and retry.";

// Every file under the folder as bytes, with each zlib stream (the history's objects) inflated too,
// and every path, so that a secret in a file name shows as well.
function everything(dir) {
  const parts = [];
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    const full = path.join(entry.parentPath ?? entry.path, entry.name);
    parts.push(full);
    if (!entry.isFile()) continue;
    const bytes = fs.readFileSync(full);
    parts.push(bytes.toString('latin1'));
    try {
      parts.push(zlib.inflateSync(bytes).toString('latin1'));
    } catch {
      // not a zlib stream
    }
  }
  return parts.join('\n');
}

test('made-up tags, a token in a section title, a file name and the bot name: nothing stored', async (t) => {
  const s = scratch(t);
  const session = await connect(t, { ...s, args: ['--bot', `Deploy ${token}`] });
  const { client } = session;
  const call = okCaller(client);
  const id = (await call('idrel_create', { title: 'Vault' })).idrel;
  // The bot's own write goes through under its redacted name.
  await call('idrel_log', { idrel: id, text: 'Rotated the staging keys' });
  const ping = await call('idrel_ping', {});
  assert.equal(ping.bot, 'Deploy [redacted: token]');

  const refused = async (name, args, message) => {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, `${name} ${JSON.stringify(args)}: ${JSON.stringify(r.structuredContent)}`);
    assert.equal(r.structuredContent.error, 'refused');
    assert.equal(r.structuredContent.message, message);
  };
  for (const text of tagged) {
    await refused('idrel_log', { idrel: id, text }, assignment);
    await refused('idrel_note', { idrel: id, text }, assignment);
    await refused('idrel_note', { idrel: id, text: `Staging\n${text}`, hint: 'state' }, assignment);
    await refused('idrel_write', { idrel: id, path: 'workflows/deploy.md', content: `# Deploy\n${text}\n` }, assignment);
  }
  const read = await call('idrel_read', { idrel: id, path: 'idrel.md', section: 'Rules' });
  await refused('idrel_update', { idrel: id, path: 'idrel.md', section: `Token ${token}`, content: 'kept safe',
    mode: 'replace', base_hash: read.hash }, githubToken);
  await refused('idrel_write', { idrel: id, path: `workflows/deploy-${token}.md`, content: '# Deploy\n' }, githubToken);
  await client.close();
  assert.equal(await session.exited, 0);

  // The client's own name, when no --bot is given, is redacted the same way.
  const named = await connect(t, s, `Helper ${token}`);
  await okCaller(named.client)('idrel_log', { idrel: id, text: 'Checked the staging keys' });
  await named.client.close();
  assert.equal(await named.exited, 0);

  const stored = everything(s.library);
  for (const mark of marks) assert.ok(!stored.includes(mark), `${mark} is stored`);
  assert.ok(!stored.includes('ghp_'), 'a token prefix is stored');
  for (const log of [session.stderr(), named.stderr()]) {
    for (const mark of marks) assert.ok(!log.includes(mark), `${mark} is in the server's log`);
  }
  // The journal, the index and the history were all there to be searched, and hold the real writes.
  for (const rel of ['.ulvane/undo.db', '.ulvane/index.db', '.ulvane/history']) {
    assert.ok(fs.existsSync(path.join(s.library, rel)), rel);
  }
  assert.ok(stored.includes('Rotated the staging keys') && stored.includes('Checked the staging keys'));
  const bots = fs.readdirSync(path.join(s.library, 'bots')).sort();
  assert.deepEqual(bots, ['deploy-redacted-token.md', 'helper-redacted-token.md']);
  assert.match(fs.readFileSync(path.join(s.library, 'bots', bots[0]), 'utf8'), /^---\nid: deploy-redacted-token\nname: Deploy \[redacted: token\]\n/);
});
