// A whole chat filed as a bot files it: the SDK client on a real ulvane-mcp sends a summary and a
// transcript, reads the files back, finds the zipped transcript readable by unzip and the record and
// the archive in the history's commit, and gets "already idreled" when it sends the chat again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { connect, okCaller, scratch } from './helpers.mjs';

test('a chat filed in one write, its archive and record in the history, a resend changing nothing', async (t) => {
  const s = scratch(t);
  const { client, exited } = await connect(t, s);
  const call = okCaller(client);
  const id = (await call('idrel_create', { title: 'Chat Pad' })).idrel;
  const summary = {
    state: 'The importer runs end to end.',
    decisions: ['Use SQLite | why: one file'],
    tasks: ['- [ ] write docs'],
    workflows: ['release: build; test'],
    log: ['Wrote to ana@example.com about the launch'],
    questions: ['Which host for the docs?'],
  };
  const args = { idrel: id, summary, title: 'Launch chat', transcript: 'User: ship it?\nBot: yes' };
  const filed = await call('idrel_ingest_chat', args);
  assert.equal(filed.already_idreled, false);
  assert.match(filed.undo_id, /^[0-9a-f]{12}$/);
  assert.match(filed.receipt, /^Idreled: 1 decision, 1 task, 1 workflow created, 1 log line, 1 question, state refreshed\. Redacted 1 secret\/personal item\.$/);
  assert.match(filed.archive, /^archive\/chats\/\d{4}-\d\d-\d\d-launch-chat\.md\.zip$/);

  const read = async (rel) => JSON.stringify(await call('idrel_read', { idrel: id, path: rel }));
  assert.match(await read('idrel.md'), /## Current state\\nThe importer runs end to end\./);
  assert.match(await read('decisions.md'), /### D-001 · \d{4}-\d\d-\d\d · Use SQLite\\nDecision: Use SQLite\\nWhy: one file\\n/);
  assert.match(await read('tasks.md'), /- \[ \] T-001 write docs/);
  assert.match(await read('workflows/release.md'), /## Steps\\n- build\\n- test\\n/);
  assert.match(await read('inbox.md'), /Question: Which host for the docs\?/);

  const zip = path.join(s.library, 'projects', id, filed.archive);
  const entry = path.basename(filed.archive, '.zip');
  const unzip = spawnSync('unzip', ['-p', zip, entry], { encoding: 'utf8' });
  assert.equal(unzip.status, 0, unzip.stderr);
  assert.match(unzip.stdout, /^# Launch chat\nSource: e2e client\nIdreled: \d{4}-\d\d-\d\d \d\d:\d\d by e2e client\n\nUser: ship it\?\nBot: yes\n$/);

  const again = await call('idrel_ingest_chat', { ...args, title: 'Other title', source: 'elsewhere' });
  assert.equal(again.already_idreled, true);
  assert.equal(again.undo_id, null);
  assert.match(again.receipt, /^Already idreled on \d{4}-\d\d-\d\d \d\d:\d\d by e2e client; nothing changed\.$/);

  await client.close();
  assert.equal(await exited, 0);
  const git = (...a) => spawnSync('git', ['--git-dir', path.join(s.library, '.ulvane', 'history'), ...a], { encoding: 'utf8' });
  const head = git('show', '--name-only', '--format=%B', 'HEAD');
  assert.equal(head.status, 0, head.stderr);
  assert.match(head.stdout, /chat 'Launch chat'/);
  assert.match(head.stdout, new RegExp(`^\\.ulvane/ingests/${id}\\.json$`, 'm'));
  assert.match(head.stdout, new RegExp(`^projects/${id}/${filed.archive.replaceAll('.', '\\.')}$`, 'm'));
  const record = git('show', `HEAD:.ulvane/ingests/${id}.json`);
  assert.equal(record.stdout, fs.readFileSync(path.join(s.library, '.ulvane', 'ingests', `${id}.json`), 'utf8'));
  assert.match(record.stdout, new RegExp(`"hash": "${filed.chat_hash}"`));
});
