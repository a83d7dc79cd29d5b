// A roll-up as a bot and the user make it: the SDK client on a real ulvane-mcp previews and proposes,
// a second process (library_holder, forwarding over the pipe as the app will) accepts, the client
// expands and gets back every removed line, and the history holds the roll-up's own commit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { connect, holder, okCaller, scratch } from './helpers.mjs';

const dot = ' \u00b7 ';

function oldMonth(month, n, seed) {
  const lines = [];
  for (let i = 0; i < n; i++) {
    const day = String(i + 1).padStart(2, '0');
    lines.push(`- ${month}-${day} 10:00${dot}claude-code${dot}did${dot}step ${seed + i} of the importer port, with the parser and its tests`);
  }
  return lines;
}

test('preview, propose, accept from the app, expand: every line back, one commit of its own', async (t) => {
  const s = scratch(t);
  const { client, exited } = await connect(t, s);
  const call = okCaller(client);
  const id = (await call('idrel_create', { title: 'Roll Pad' })).idrel;
  const jan = oldMonth('2020-01', 6, 0);
  const feb = oldMonth('2020-02', 5, 100);
  const logDir = path.join(s.library, 'projects', id, 'log');
  fs.mkdirSync(logDir, { recursive: true });
  fs.writeFileSync(path.join(logDir, '2020-01.md'), `# Log 2020-01\n\n${jan.join('\n')}\n`);
  fs.writeFileSync(path.join(logDir, '2020-02.md'), `# Log 2020-02\n\n${feb.join('\n')}\n`);

  const preview = await call('idrel_compress', { idrel: id });
  assert.equal(preview.nothing_to_do, false);
  assert.deepEqual(preview.groups.map((g) => g.id), ['log-2020-01', 'log-2020-02']);
  assert.equal(preview.entries, 11);
  assert.match(preview.plan_id, /^[0-9a-f]{12}$/);
  assert.ok(preview.how.includes(`plan_id "${preview.plan_id}"`));

  const proposed = await call('idrel_compress', {
    idrel: id, action: 'propose', plan_id: preview.plan_id,
    summaries: { 'log-2020-01': '## Ported the importer\nParser and tests done.' },
  });
  assert.equal(proposed.proposed, 1);
  assert.equal(proposed.groups, 2);
  const refused = await client.callTool({ name: 'idrel_compress', arguments: { idrel: id, action: 'accept' } });
  assert.equal(refused.isError, true);

  const app = holder(t, s);
  assert.equal((await app('mode')).mode, 'forwarding');
  const waiting = await app(`admin compress_proposal {"idrel":"${id}"} Ulvane-app`);
  assert.equal(waiting.stale, false, JSON.stringify(waiting));
  const accepted = await app(`admin compress_accept {"idrel":"${id}"} Ulvane-app`);
  assert.equal(accepted.ok, true, JSON.stringify(accepted));
  assert.equal(accepted.entries, 11);
  assert.match(accepted.roll_id, /^R-[0-9a-f]{10}$/);
  assert.match(accepted.undo_id, /^[0-9a-f]{12}$/);
  assert.equal(accepted.warning, undefined);
  assert.equal(fs.existsSync(path.join(s.library, '.ulvane', 'compress', `${id}.json`)), false);
  assert.equal(fs.existsSync(path.join(logDir, '2020-01.md')), false);
  const summary = fs.readFileSync(path.join(logDir, 'summary.md'), 'utf8');
  assert.match(summary, /^# Earlier, in short\n/);
  assert.ok(summary.includes(`## Log, Jan 2020${dot}6 entries${dot}${accepted.roll_id}\nFrom 2020-01-01 to 2020-01-06. Summary by e2e client, approved in Ulvane.\nPorted the importer\nParser and tests done.\n`));

  const rolls = await app(`admin compress_rolls {"idrel":"${id}"} Ulvane-app`);
  assert.equal(rolls.rolls.length, 2);
  assert.equal(rolls.rolls[0].undo_id, accepted.undo_id);

  const expanded = await call('idrel_compress', { idrel: id, action: 'expand', roll_id: accepted.roll_id });
  assert.equal(expanded.count, 11);
  const got = expanded.entries.map((e) => `${e.path}|${e.line}`).sort();
  const want = [...jan.map((l) => `log/2020-01.md|${l.slice(2)}`), ...feb.map((l) => `log/2020-02.md|${l.slice(2)}`)].sort();
  assert.deepEqual(got, want);

  await app('quit');
  await client.close();
  assert.equal(await exited, 0);
  const git = spawnSync('git', ['--git-dir', path.join(s.library, '.ulvane', 'history'), 'log', '--format=%H%n%B%n--'], { encoding: 'utf8' });
  assert.equal(git.status, 0, git.stderr);
  const commit = git.stdout.split('\n--\n').find((c) => c.includes(`${accepted.roll_id}: rolled up 11 entries in 2 group(s)`));
  assert.ok(commit, git.stdout);
  assert.match(commit, /\nBot: Ulvane-app\nIdrel: [^\n]+\nTool: idrel_compress\nPaths: [^\n]+\nUndo-Ids: [0-9a-f]{12}\n/);
  assert.ok(commit.includes(`Undo-Ids: ${accepted.undo_id}\n`));
});
