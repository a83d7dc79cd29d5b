// Undo as the app sends it (an administration command through a real ulvane-mcp's pipe) after the
// writes a bot makes over MCP: a brief edit taken back around a later one made minutes apart, and a
// chat ingest taken back with the folders it made.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, holder, okCaller, scratch } from './helpers.mjs';

const minute = () => Math.floor(Date.now() / 60000);
// Returns once the wall clock has entered the next minute, so the server's next write stamps a new one.
async function nextMinute() {
  for (const now = minute(); minute() === now;) await new Promise((r) => setTimeout(r, 100));
}

async function served(t) {
  const s = scratch(t);
  const { client, waitForStderr } = await connect(t, s);
  await waitForStderr(/serving other Ulvane servers on /);
  return { s, call: okCaller(client), app: holder(t, s) };
}

test('a brief edit undone around a later one, each in a minute of its own', async (t) => {
  const { s, call, app } = await served(t);
  const id = (await call('idrel_create', { title: 'Stamps' })).idrel;
  const md = () => fs.readFileSync(path.join(s.library, 'projects', id, 'idrel.md'), 'utf8');
  const stamp = () => md().match(/^updated: (.*)$/m)[1];
  const update = async (section, content) => {
    const { hash } = await call('idrel_read', { idrel: id, path: 'idrel.md', section });
    return (await call('idrel_update', { idrel: id, path: 'idrel.md', section, content, mode: 'replace', base_hash: hash })).undo_id;
  };

  const created = stamp();
  await nextMinute();
  const state = await update('Current state', 'Parser done');
  const first = stamp();
  await nextMinute();
  const next = await update('Next up', '- Ship it');
  assert.ok(created !== first && first !== stamp(), `${created} ${first} ${stamp()}`);
  assert.match(md(), /## Current state\nParser done\n## Next up\n- Ship it\n/);

  const undone = await app(`admin undo {"undo_id":"${state}"} Ulvane-app`);
  assert.equal(undone.ok, true, JSON.stringify(undone));
  assert.match(md(), /## Current state\n## Next up\n- Ship it\n/);
  assert.match(md(), /^updated: \d{4}-\d\d-\d\dT\d\d:\d\d[+-]\d\d:\d\d\nupdated_by: ulvane-app\n/m);

  // A later edit of the very lines still stands in the way, with the text it always had.
  await update('Next up', '- Ship it on Friday');
  const kept = md();
  const refused = await app(`admin undo {"undo_id":"${next}"} Ulvane-app`);
  assert.deepEqual(refused, {
    error: 'refused',
    message: `Can't undo ${next} (idrel_update by e2e client: idrel.md#Next up (replace)): idrel.md was changed by a ` +
      'later write in the same place. Nothing was written. Undo that newer change first (see idrel_history), or edit ' +
      'the text by hand.',
  });
  assert.equal(md(), kept);
  await app('quit');
});

test('a chat ingest undone leaves no folder it made', async (t) => {
  const { s, call, app } = await served(t);
  const id = (await call('idrel_create', { title: 'Chat Pad' })).idrel;
  const dir = path.join(s.library, 'projects', id);
  const tree = () => fs.readdirSync(dir, { recursive: true }).sort()
    .map((rel) => [rel, fs.statSync(path.join(dir, rel)).isDirectory() ? null : fs.readFileSync(path.join(dir, rel), 'utf8')]);
  const before = tree();

  const filed = await call('idrel_ingest_chat', {
    idrel: id, summary: { log: ['Shipped the importer'] }, title: 'Launch chat', transcript: 'User: ship it?\nBot: yes',
  });
  assert.ok(fs.existsSync(path.join(dir, filed.archive)));
  const undone = await app(`admin undo {"undo_id":"${filed.undo_id}"} Ulvane-app`);
  assert.equal(undone.ok, true, JSON.stringify(undone));
  assert.deepEqual(tree(), before);
  await app('quit');
});
