// Notes, decisions and the inbox as a bot and the app meet them: the SDK client on a real ulvane-mcp files
// notes and decisions; the app reads the inbox and approves a proposed rule through that server's pipe.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { connect, holder, okCaller, scratch } from './helpers.mjs';

test('notes routed, decisions superseded, and the rule review through the pipe', async (t) => {
  const s = scratch(t);
  const { client, exited, waitForStderr } = await connect(t, s);
  await waitForStderr(/serving other Ulvane servers on /);
  const call = okCaller(client);
  const id = (await call('idrel_create', { title: 'Note Pad' })).idrel;
  const dir = path.join(s.library, 'projects', id);
  const file = (rel) => fs.readFileSync(path.join(dir, rel), 'utf8');

  const loose = await call('idrel_note', { idrel: id, text: 'The staging box reboots at night' });
  assert.equal(loose.routed_to, 'inbox.md#Items');
  const rule = await call('idrel_note', { idrel: id, text: 'Always run the linter before a commit' });
  assert.equal(rule.routed_to, 'inbox.md#Items');
  assert.match(file('inbox.md'), / · e2e-client · Proposed rule \(needs your OK\): Always run the linter before a commit\n/);
  const state = await call('idrel_note', { idrel: id, text: 'Half the pages are ported', hint: 'state' });
  assert.equal(state.routed_to, 'idrel.md#Current state');
  assert.match(file('idrel.md'), /## Current state\nHalf the pages are ported\n/);
  const todo = await call('idrel_note', { idrel: id, text: 'todo: Port the search page' });
  assert.equal(todo.routed_to, 'tasks.md#Open');
  assert.match(file('tasks.md'), new RegExp(`- \\[ \\] ${todo.task_id} Port the search page`));
  const noted = await call('idrel_note', { idrel: id, text: 'decision: keep the old URLs working' });
  assert.equal(noted.routed_to, 'decisions.md#D-001');
  assert.match(file('decisions.md'), /### D-001 · \d{4}-\d\d-\d\d · keep the old URLs working\n.*\nWhy: \(from a note\)\n/);
  const again = await call('idrel_note', { idrel: id, text: 'The staging box reboots at night' });
  assert.equal(again.already_there, true);
  assert.equal(again.undo_id, null);

  const decided = await call('idrel_decide', { idrel: id, title: 'Redirect the old URLs', decision: 'Send old URLs to the new pages', why: 'Links in the wild',
    supersedes: 'D-1' });
  assert.equal(decided.decision_id, 'D-002');
  assert.match(file('decisions.md'), /keep the old URLs working\nWhy: \(from a note\)\nBy: e2e client\nSuperseded by: D-002\n\n### D-002 /);
  assert.match(file('decisions.md'), /Supersedes: D-001\n$/);

  const app = holder(t, s);
  assert.equal((await app('mode')).mode, 'forwarding');
  const inbox = await app(`admin inbox {"idrel":"${id}"} Ulvane-app`);
  assert.equal(inbox.ok, true, JSON.stringify(inbox));
  assert.equal(inbox.total, 2);
  assert.equal(inbox.rules.length ?? inbox.rules, 1);
  const pending = await app('admin pending {} Ulvane-app');
  assert.deepEqual(pending.idrels[id], { inbox: 2, rules: 1 });
  const ruleId = inbox.items.find((i) => i.kind === 'rule').id;
  const reviewed = await app(`admin rules_review {"idrel":"${id}","approve":["${ruleId}"]} Ulvane-app`);
  assert.equal(reviewed.ok, true, JSON.stringify(reviewed));
  assert.deepEqual(reviewed.added_to_rules, ['Always run the linter before a commit']);
  assert.equal(reviewed.message, 'Done: approved 1 proposed rule.');

  const read = await call('idrel_read', { idrel: id, path: 'idrel.md' });
  assert.match(JSON.stringify(read), /## Rules\\n- Always run the linter before a commit\\n/);
  assert.doesNotMatch(file('inbox.md'), /Proposed rule/);
  assert.match(file('inbox.md'), /The staging box reboots at night/);

  await app('quit');
  await client.close();
  assert.equal(await exited, 0);
  const history = path.join(s.library, '.ulvane', 'history');
  for (const [rel, pattern] of [['decisions.md', /Supersedes: D-001/], ['idrel.md', /- Always run the linter/],
    ['tasks.md', /Port the search page/]]) {
    const git = spawnSync('git', ['--git-dir', history, 'show', `HEAD:projects/${id}/${rel}`], { encoding: 'utf8' });
    assert.equal(git.status, 0, git.stderr);
    assert.match(git.stdout, pattern, rel);
  }
});
