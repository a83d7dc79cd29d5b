// Handoff, history and undo as a bot and the app meet them: the SDK client on a real ulvane-mcp, and
// the app's undo sent as an administration command by a second process through that server's pipe.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { connect, holder, okCaller, scratch } from './helpers.mjs';

test('claim, handoff, history, and the app undoing a write through the pipe', async (t) => {
  const s = scratch(t);
  const { client, exited, waitForStderr } = await connect(t, s);
  await waitForStderr(/serving other Ulvane servers on /);
  const call = okCaller(client);
  const id = (await call('idrel_create', { title: 'Hand Off' })).idrel;
  const dir = path.join(s.library, 'projects', id);
  const file = (rel) => fs.readFileSync(path.join(dir, rel), 'utf8');
  const task = (await call('task_add', { idrel: id, title: 'Paint the fence' })).task_id;
  await call('task_claim', { idrel: id, task_id: task });
  const side = await call('idrel_log', { idrel: id, text: 'Side-note to take back.' });
  const session = (await call('idrel_brief', { idrel: id })).session_id;

  const handoff = await call('idrel_handoff', { idrel: id, summary: 'Fence half painted.', next_steps: ['Second coat'] });
  assert.deepEqual(handoff.released, [task]);
  assert.deepEqual(handoff.sessions_closed, [session]);
  const next = (await call('idrel_brief', { idrel: id })).session_id;
  assert.notEqual(next, session);
  assert.match(file('idrel.md'), /## Current state\nFence half painted\.\n## Next up\n- Second coat\n/);
  assert.match(file('tasks.md'), new RegExp(`- \\[ \\] ${task} Paint the fence \u00b7 p2\\n## Done`));
  assert.match(file(side.path), / · e2e-client · did · Handoff: Fence half painted\.\n$/);

  const listed = await call('idrel_history', { idrel: id });
  assert.deepEqual(listed.changes.map((c) => c.tool),
    ['idrel_handoff', 'idrel_log', 'task_claim', 'task_add', 'idrel_create']);
  for (const c of listed.changes) {
    assert.match(c.undo_id, /^[0-9a-f]{12}$/);
    assert.ok(c.line.endsWith(`undo_id ${c.undo_id}`), c.line);
  }
  assert.equal(listed.changes[1].undo_id, side.undo_id);

  const app = holder(t, s);
  assert.equal((await app('mode')).mode, 'forwarding');
  const undone = await app(`admin undo {"undo_id":"${side.undo_id}"} Ulvane-app`);
  assert.equal(undone.ok, true, JSON.stringify(undone));
  assert.equal(undone.undid, side.undo_id);
  assert.doesNotMatch(file(side.path), /Side-note/);
  assert.match(file(side.path), /Handoff: Fence half painted\./);
  const missing = await app('admin undo {} Ulvane-app');
  assert.deepEqual(missing, { error: 'invalid', message: "'undo_id' is required." });

  const after = await call('idrel_history', { idrel: id, limit: 3 });
  assert.equal(after.changes[0].tool, 'undo');
  assert.equal(after.changes[0].undo_id, undone.undo_id);
  const entry = after.changes.find((c) => c.undo_id === side.undo_id);
  assert.equal(entry.undone_by, undone.undo_id);
  assert.ok(entry.line.endsWith(` (undone by ${undone.undo_id})`), entry.line);

  await app('quit');
  await client.close();
  assert.equal(await exited, 0);
  const atHead = (rel) => {
    const git = spawnSync('git', ['--git-dir', path.join(s.library, '.ulvane', 'history'), 'show',
      `HEAD:projects/${id}/${rel}`], { encoding: 'utf8' });
    assert.equal(git.status, 0, git.stderr);
    assert.equal(git.stdout, file(rel), rel);
    return git.stdout;
  };
  assert.match(atHead('idrel.md'), /## Current state\nFence half painted\./);
  assert.doesNotMatch(atHead('tasks.md'), /claimed/);
  assert.match(atHead(side.path), /Handoff: Fence half painted\.\n$/);
});
