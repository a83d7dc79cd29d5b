// The desktop app's administration commands as the app will send them: a real ulvane-mcp holds the
// Library for an SDK client, and a second process (tests/programs/library_holder) forwards each
// command through that server's Library pipe.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, holder, okCaller, scratch } from './helpers.mjs';

// One command line of library_holder: its words are split at blanks, so blanks inside texts travel
// as JSON escapes (JSON.stringify puts none between tokens).
const line = (name, args = {}) => `admin ${name} ${JSON.stringify(args).replace(/ /g, '\\u0020')} Ulvane-app`;

test('the app saves, lists, styles and sets through the holder of the Library', async (t) => {
  const s = scratch(t);
  const { client, waitForStderr } = await connect(t, s);
  await waitForStderr(/serving other Ulvane servers on /);
  const call = okCaller(client);
  const id = (await call('idrel_create', { title: 'Admin Site' })).idrel;
  const app = holder(t, s);
  assert.equal((await app('mode')).mode, 'forwarding');
  assert.deepEqual(await app(line('mode')), { read_only: false, root: s.library });

  const saved = await app(line('save_file', { idrel: 'Admin Site', path: 'notes\\plan.md', content: 'Plan\r\nStep one', base_hash: ' new ' }));
  assert.equal(saved.saved, true, JSON.stringify(saved));
  assert.equal(saved.path, 'notes/plan.md');
  assert.equal(saved.idrel, id);
  assert.match(saved.undo_id, /^[0-9a-f]{12}$/);
  const read = await call('idrel_read', { idrel: id, path: 'notes/plan.md' });
  assert.equal(read.content, 'Plan\nStep one\n');
  assert.equal(read.file_hash, saved.hash);
  assert.equal(fs.readFileSync(path.join(s.library, 'projects', id, 'notes', 'plan.md'), 'utf8'), 'Plan\nStep one\n');

  // Another program changes the file after the app opened it: the app's next save is a conflict.
  const botText = 'Plan\nStep one\nby the bot\n';
  fs.writeFileSync(path.join(s.library, 'projects', id, 'notes', 'plan.md'), botText);
  const stale = await app(line('save_file', { idrel: id, path: 'notes/plan.md', content: 'Plan\nmine\n', base_hash: saved.hash }));
  assert.equal(stale.error, 'conflict', JSON.stringify(stale));
  const again = await app(line('save_file', { idrel: id, path: 'notes/plan.md', content: 'Plan\nmine\n', base_hash: 'no such hash' }));
  assert.equal(again.error, 'conflict');
  assert.equal(fs.readFileSync(path.join(s.library, 'projects', id, 'notes', 'plan.md'), 'utf8'), botText);

  const settings = await app(line('set_settings', { theme: 'dark blue', reduced_motion: true }));
  assert.deepEqual(settings, { ok: true, settings: { reduced_motion: true, theme: 'dark blue' } });
  assert.deepEqual(await app(line('settings')), { reduced_motion: true, theme: 'dark blue' });
  assert.deepEqual(await app(line('set_settings', { volume: 3 })), { error: 'invalid', message: "Unknown setting 'volume'." });

  const styled = await app(line('set_style', { style: ' Gold ', idrel: 'Admin Site', seed: 42 }));
  assert.deepEqual(styled, { ok: true, styles: { idrels: { [id]: 'gold' }, seeds: { [id]: 42 } } });
  assert.equal(fs.readFileSync(path.join(s.library, '.ulvane', 'styles.json'), 'utf8'),
    `{\n  "idrels": {\n    "${id}": "gold"\n  },\n  "seeds": {\n    "${id}": 42\n  }\n}`);
  assert.deepEqual(await app(line('styles')), styled.styles);

  const listed = await app(line('files', { idrel: id }));
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.equal(listed.title, 'Admin Site');
  const plan = listed.files.find((f) => f.path === 'notes/plan.md');
  assert.equal(plan.group, 'Other');
  assert.equal(plan.hash, (await call('idrel_read', { idrel: id, path: 'notes/plan.md' })).file_hash);
  assert.equal(plan.first_line, 'Plan');
  const paths = listed.files.map((f) => f.path);
  assert.deepEqual(paths, [...paths].sort());
  assert.ok(paths.includes('idrel.md'));

  // Every command by name, with empty arguments, answered by its own operation.
  const required = (key) => ({ error: 'invalid', message: `'${key}' is required.` });
  const table = [
    ['mode', (r) => assert.equal(r.read_only, false)],
    ['files', required('idrel')],
    ['inbox', required('idrel')],
    ['pending', (r) => assert.equal(r.ok, true)],
    ['undo', required('undo_id')],
    ['rules_review', required('idrel')],
    ['save_file', required('idrel')],
    ['styles', (r) => assert.deepEqual(r, styled.styles)],
    ['set_style', required('style')],
    ['settings', (r) => assert.equal(r.theme, 'dark blue')],
    ['set_settings', (r) => assert.equal(r.ok, true)],
    ['compress_settings', (r) => assert.deepEqual(r, { ok: true, settings: { auto: false, budget_tokens: 4000, older_than_days: 30 } })],
    ['set_compress_settings', (r) => assert.equal(r.ok, true)],
    ['compress_preview', required('idrel')],
    ['compress_proposal', required('idrel')],
    ['compress_discard', required('idrel')],
    ['compress_run', required('idrel')],
    ['compress_expand', required('idrel')],
    ['compress_accept', required('idrel')],
    ['compress_rolls', required('idrel')],
    ['compress_auto_tick', (r) => assert.deepEqual(r, { ok: true, ran: false, reason: 'off' })],
  ];
  assert.equal(table.length, 21);
  const notAvailable = /not available/;
  for (const [name, want] of table) {
    const got = await app(line(name));
    if (typeof want === 'function') {
      assert.equal(got.error, undefined, `${name}: ${JSON.stringify(got)}`);
      want(got);
    } else {
      assert.deepEqual(got, want, name);
    }
    assert.doesNotMatch(JSON.stringify(got), notAvailable, name);
  }
  assert.deepEqual(await app(line('Mode')), { error: 'invalid', message: "Unknown app operation 'Mode'." });
  await app('quit');
});
