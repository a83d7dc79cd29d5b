// The desktop app's operations as its pages run them: a real ulvane-mcp holds the Library for an SDK
// client, and tests/programs/app_ops (the app's AppCore without a window) forwards every operation
// through that server's Library pipe.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { binDir, connect, mcpBin, okCaller, scratch } from './helpers.mjs';

// app_ops on the Library with a fixture profile: one {name, args} line in, one {ok}|{error} line out.
function appOps(t, s) {
  const home = path.join(s.root, 'fixture-home');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  const child = spawn(path.join(binDir, 'app_ops'),
    ['--library', s.library, '--mcp-exe', mcpBin, '--home', home, '--appdata', path.join(home, '.config')],
    { env: s.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  s.closers.push(async () => { child.stdin.end(); await ended; });
  const op = async (name, args = {}) => {
    child.stdin.write(`${JSON.stringify({ name, args })}\n`);
    const { value } = await lines.next();
    return JSON.parse(value);
  };
  return { op, stderr: () => stderr };
}

const ALL_OPS = [
  'brief', 'focus', 'recall', 'search', 'catch_up', 'history', 'tasks', 'read_file', 'task_add', 'task_complete',
  'idrel_create', 'files', 'inbox', 'undo', 'save_file', 'rules_review', 'styles', 'settings', 'compress_settings',
  'set_style', 'set_settings', 'set_compress_settings', 'compress_expand', 'compress_preview', 'compress_proposal',
  'compress_accept', 'compress_discard', 'compress_run', 'compress_rolls', 'idrels', 'decisions', 'log', 'workflows',
  'status', 'activity', 'ping_orb', 'connect_status', 'connect', 'connect_preview', 'connect_test', 'connect_undo',
  'remote_status', 'remote_enable', 'remote_pause', 'remote_rotate_device', 'token_create', 'token_update',
  'token_revoke', 'token_rotate', 'bot_list', 'bot_snippets', 'setup_prompts', 'backup_now', 'link_folder',
  'import_project',
];

test('the app forwards its operations through the server that holds the Library', async (t) => {
  const s = scratch(t);
  const { client, transport, waitForStderr } = await connect(t, s);
  await waitForStderr(/serving other Ulvane servers on /);
  const call = okCaller(client);
  const id = (await call('idrel_create', { title: 'App Site', goal: 'Ship the site' })).idrel;
  const { op, stderr } = appOps(t, s);

  const status = (await op('status')).ok;
  assert.equal(status.mode, 'forwarding', JSON.stringify(status));
  assert.match(status.message, new RegExp(`\\(process ${transport._process.pid}\\)`));
  assert.equal(status.real_profile, false);

  const brief = await op('brief', { idrel: id });
  assert.ok(brief.ok, JSON.stringify(brief));
  assert.equal(brief.ok.idrel, id);
  assert.equal(brief.ok.max_tokens, 2400);
  assert.equal(brief.ok.title, 'App Site');

  const added = (await op('task_add', { idrel: id, title: 'Write the launch post' })).ok;
  assert.ok(added, 'task_add answered');
  const tasks = await call('task_list', { idrel: id, status: 'all' });
  assert.ok(JSON.stringify(tasks).includes('Write the launch post'));

  const file = path.join(s.library, 'projects', id, 'notes', 'plan.md');
  const saved = (await op('save_file', { idrel: id, path: 'notes/plan.md', content: 'Plan\n', base_hash: ' new ' })).ok;
  assert.equal(saved.saved, true, JSON.stringify(saved));
  assert.equal(fs.readFileSync(file, 'utf8'), 'Plan\n');
  fs.writeFileSync(file, 'Plan\nby the bot\n');
  const stale = await op('save_file', { idrel: id, path: 'notes/plan.md', content: 'Plan\nmine\n', base_hash: saved.hash });
  assert.match(stale.error, /^Conflict: /, JSON.stringify(stale));
  assert.equal(fs.readFileSync(file, 'utf8'), 'Plan\nby the bot\n');

  const outside = await op('read_file', { idrel: id, path: '../x.md' });
  assert.equal(typeof outside.error, 'string', JSON.stringify(outside));

  fs.mkdirSync(path.join(s.library, 'projects', id, 'log'), { recursive: true });
  fs.writeFileSync(path.join(s.library, 'projects', id, 'log', '2026-11.md'),
    '# Log 2026-11\n\n- 2026-11-02 09:00 \u00b7 claude-code \u00b7 did \u00b7 Set up the site\n');
  const cards = (await op('idrels')).ok;
  assert.deepEqual(cards.idrels.map((c) => c.id), [id]);
  assert.equal(cards.idrels[0].style, 'classic');
  assert.equal(cards.styles.length, 10);
  const log = (await op('log', { idrel: id })).ok;
  const nov = log.months.find((m) => m.month === '2026-11');
  assert.deepEqual(nov.lines.at(-1), { when: '2026-11-02 09:00', bot: 'claude-code', kind: 'did', text: 'Set up the site' });

  // Every name is in the table: none answers the unknown-command text, whatever it answers else.
  for (const name of ALL_OPS) {
    const answer = await op(name, {});
    assert.ok(!String(answer.error ?? '').startsWith('Unknown app command'), `${name}: ${JSON.stringify(answer)}`);
  }
  assert.equal(ALL_OPS.length, 55);
  assert.equal((await op('Brief', { idrel: id })).error, "Unknown app command 'Brief'.");
  // Nothing the operations read or answered reaches standard error: only the Backend's own notes.
  for (const text of ['Plan', 'launch post', 'Set up the site']) assert.ok(!stderr().includes(text), stderr());
});
