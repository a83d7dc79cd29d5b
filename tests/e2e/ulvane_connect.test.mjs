// ulvane's commands on temporary profiles: detect, status, preview, connect, test and undo through
// the built program, with whole outputs and exit codes, and the files they leave (or do not touch).
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fakeServer, mcpBin, profile, run, sha12 } from './ulvane_helpers.mjs';

const cursorFollowUp = '  Cursor picks it up live (Settings > MCP shows it).\n';
const desktopFollowUp = '  Restart Claude Desktop to finish.\n';
const entryOf = (p, bot, library = p.library) => ({ command: mcpBin, args: ['--library', library, '--bot', bot] });
const compact = (v) => JSON.stringify(v, Object.keys(v).sort());
const unreadable = (file, reason) =>
  `${file} can't be read safely: ${reason}. Nothing was written. Fix the file or paste the snippet below by hand.`;
const truncatedReason = "the file isn't valid JSON (line 1: unclosed object)";

// The copy-paste snippet of a one-click tool, as ulvane snippet prints it.
async function snippetOf(p, word, library = p.library) {
  const r = await run(['snippet', word, '--exe', mcpBin, '--library', library], { env: p.env });
  return r.stdout;
}

const outputOf = (r) => ({ code: r.code, stdout: r.stdout, stderr: r.stderr });

test('detect: eight tools, padded to 24 and 14', async (t) => {
  const p = profile(t);
  p.mkdir('.claude');
  p.write('.cursor/mcp.json', '{}');
  p.mkdir('.codex');
  p.mkdir('.config/Code/User');
  p.mkdir('.codeium/windsurf');
  const r = await run(['detect', ...p.args], { env: p.env });
  assert.deepEqual(outputOf(r), {
    code: 0,
    stderr: '',
    stdout: p.line +
      '  Claude Code              found          one-click: ulvane connect claude-code\n' +
      '  Cursor                   found          one-click: ulvane connect cursor\n' +
      '  Claude Desktop           not found      one-click: ulvane connect claude-desktop\n' +
      '  ChatGPT desktop + Codex  found          copy-paste: ulvane snippet codex\n' +
      '  VS Code / Copilot        found          copy-paste: ulvane snippet vscode\n' +
      '  Windsurf                 found          copy-paste: ulvane snippet windsurf\n' +
      '  Gemini CLI               not found      copy-paste: ulvane snippet gemini\n' +
      '  Grok Bot                 not found      runs in the cloud: ulvane snippet grok\n',
  });
});

test('connect all with only ~/.cursor/: created, logged, then already connected', async (t) => {
  const p = profile(t);
  p.mkdir('.cursor');
  const args = ['connect', 'all', ...p.args, '--library', p.library, '--exe', mcpBin];
  const first = await run(args, { env: p.env });
  const file = p.file('.cursor/mcp.json');
  const written = fs.readFileSync(file, 'utf8');
  assert.deepEqual(JSON.parse(written), { mcpServers: { ulvane: entryOf(p, 'Cursor') } });
  assert.deepEqual(outputOf(first), {
    code: 0,
    stderr: '',
    stdout: `${p.line}Cursor: connected. ${file}\n  created the file (undo removes it)\n` +
      `  hashes: missing -> ${sha12(written)}\n${cursorFollowUp}`,
  });
  // Nothing of Claude Code or Claude Desktop appeared.
  assert.equal(fs.existsSync(p.file('.claude.json')), false);
  assert.equal(fs.existsSync(path.join(p.appdata, 'Claude')), false);
  const log = fs.readFileSync(path.join(p.library, '.ulvane', 'connect-log.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(log.length, 1);
  const { at, ...record } = log[0];
  assert.match(at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/);
  assert.deepEqual(record, {
    action: 'connect', target: 'cursor', file, backup: null, created: true, pre_hash: 'missing',
    post_hash: crypto.createHash('sha256').update(written).digest('hex'),
  });

  const second = await run(args, { env: p.env });
  assert.deepEqual(outputOf(second), { code: 0, stderr: '', stdout: `${p.line}Cursor: already connected (${file}). Nothing changed.\n` });
  assert.equal(fs.readFileSync(file, 'utf8'), written);

  // The same entry previews as no change at all.
  const preview = await run(['preview', 'cursor', ...p.args, '--library', p.library, '--exe', mcpBin], { env: p.env });
  assert.deepEqual(outputOf(preview), {
    code: 0, stderr: '', stdout: `${p.line}Cursor: already connected with exactly this entry. Nothing would change.\n`,
  });
});

test('connect all on an empty profile finds nothing', async (t) => {
  const p = profile(t);
  const r = await run(['all', ...p.args, '--library', p.library, '--exe', mcpBin], { env: p.env });
  assert.deepEqual(outputOf(r), { code: 1, stderr: '', stdout: `${p.line}No supported AI tools found on this profile.\n` });
  assert.equal(fs.existsSync(p.library), false);
});

test('connect: a missing exe fails before any tool; preview and status still work with it', async (t) => {
  const p = profile(t);
  p.mkdir('.cursor');
  const before = p.tree();
  const target = [...p.args, '--library', p.library, '--exe', '/nope'];
  assert.deepEqual(outputOf(await run(['connect', 'all', ...target], { env: p.env })), {
    code: 2, stdout: p.line, stderr: "ulvane: /nope wasn't found. Pass --exe <path to ulvane-mcp>.\n",
  });
  // A folder is not a program either.
  assert.deepEqual(outputOf(await run(['cursor', ...p.args, '--library', p.library, '--exe', p.root], { env: p.env })), {
    code: 2, stdout: p.line, stderr: `ulvane: ${p.root} wasn't found. Pass --exe <path to ulvane-mcp>.\n`,
  });
  const preview = await run(['preview', 'cursor', ...target], { env: p.env });
  assert.equal(preview.code, 0);
  assert.ok(preview.stdout.includes('+      "command": "/nope",\n'));
  assert.equal((await run(['status', ...target], { env: p.env })).code, 0);
  assert.deepEqual(p.tree(), before);
});

test('preview: a missing file, and Claude Code\'s alternative', async (t) => {
  const p = profile(t);
  const file = p.file('.cursor/mcp.json');
  const r = await run(['preview', 'cursor', ...p.args, '--library', p.library, '--exe', mcpBin], { env: p.env });
  assert.deepEqual(outputOf(r), {
    code: 0,
    stderr: '',
    stdout: `${p.line}Cursor: connect would change ${file} like this (nothing written now):\n\n` +
      `--- ${file} (missing)\n+++ ${file} (after connect)\n@@ -0,0 +1,13 @@\n` +
      '+{\n+  "mcpServers": {\n+    "ulvane": {\n' +
      `+      "command": ${JSON.stringify(mcpBin)},\n` +
      `+      "args": [\n+        "--library",\n+        ${JSON.stringify(p.library)},\n+        "--bot",\n+        "Cursor"\n` +
      '+      ]\n+    }\n+  }\n+}\n' +
      "\nThe file doesn't exist yet; connect would create it.\n",
  });
  assert.equal(fs.existsSync(file), false);

  const claude = p.write('.claude.json', '{\n  "theme": "dark"\n}\n');
  const cc = await run(['preview', 'claude-code', ...p.args, '--library', `${p.root}/it's $x`, '--exe', mcpBin], { env: p.env });
  assert.equal(cc.code, 0);
  const lines = cc.stdout.split('\n');
  assert.equal(lines[1], `Claude Code: connect would change ${claude} like this (nothing written now):`);
  assert.equal(lines.at(-4), '');
  assert.equal(lines.at(-3), `A backup would be kept as ${claude}.ulvane-backup-<yyyyMMdd-HHmmss> (newest 3 kept).`);
  assert.equal(lines.at(-2),
    `Alternative (dry run, not executed): claude mcp add ulvane --scope user -- "${mcpBin}" --library '${p.root}/it'\\''s $x' --bot "Claude Code"`);
  assert.equal(lines.at(-1), '');
  assert.equal(fs.readFileSync(claude, 'utf8'), '{\n  "theme": "dark"\n}\n');
});

test('a truncated config: preview, connect, test and status print the Unreadable text and the snippet, undo the text', async (t) => {
  const p = profile(t);
  const file = p.write('.cursor/mcp.json', '{"mcpServers": {');
  const before = p.tree();
  const target = [...p.args, '--library', p.library, '--exe', mcpBin];
  const text = unreadable(file, truncatedReason);
  const snippet = await snippetOf(p, 'cursor');
  assert.deepEqual(outputOf(await run(['preview', 'cursor', ...target], { env: p.env })), {
    code: 3, stderr: '', stdout: `${p.line}${text}\n\n${snippet}\n`,
  });
  assert.deepEqual(outputOf(await run(['connect', 'cursor', ...target], { env: p.env })), {
    code: 3, stderr: '', stdout: `${p.line}Cursor: ${text}\n\n${snippet}\n`,
  });
  assert.deepEqual(outputOf(await run(['undo', 'cursor', ...target], { env: p.env })), {
    code: 3, stderr: '', stdout: `${p.line}Cursor: ${text}\n`,
  });
  // Reading the entry alone names the parse error without the planning's words around it; the snippet
  // that text points at follows it.
  const entryText = unreadable(file, 'line 1: unclosed object');
  assert.deepEqual(outputOf(await run(['test', 'cursor', ...target], { env: p.env })), {
    code: 3, stderr: '', stdout: `${p.line}${entryText}\n\n${snippet}\n`,
  });
  const status = await run(['status', ...target], { env: p.env });
  assert.ok(status.stdout.includes(`Cursor [Needs repair]\n  file:    ${file}\n  detail:  config can't be read safely: ${entryText}\n  backups: 0\n\n${snippet}\nClaude Desktop [`), status.stdout);
  assert.deepEqual(p.tree(), before);
});

test('all: two failing tools end with the later one\'s code', async (t) => {
  // A configuration path that is a folder fails to read (a disk error, 1); a truncated file is
  // unreadable (3).
  for (const [claudeBroken, cursorBroken, code] of [['truncated', 'folder', 1], ['folder', 'truncated', 3]]) {
    const p = profile(t);
    p.mkdir('.claude');
    p.mkdir('.cursor');
    const breakIt = (rel, how) => (how === 'folder' ? p.mkdir(rel) : p.write(rel, '{"a": [1,'));
    breakIt('.claude.json', claudeBroken);
    breakIt('.cursor/mcp.json', cursorBroken);
    const before = p.tree();
    const r = await run(['connect', 'all', ...p.args, '--library', p.library, '--exe', mcpBin], { env: p.env });
    assert.equal(r.code, code, `${claudeBroken} ${cursorBroken}`);
    assert.equal(r.stderr, '');
    const lines = r.stdout.split('\n');
    assert.ok(lines[1].startsWith('Claude Code: '), r.stdout);
    assert.ok(r.stdout.includes('\nCursor: '), r.stdout);
    assert.equal(r.stdout.includes('Claude Desktop'), false);
    assert.deepEqual(p.tree(), before);
  }
});

test('all --via-cli: Claude Code as a printed command, Claude Desktop connected', async (t) => {
  const p = profile(t);
  p.mkdir('.claude');
  p.mkdir('.config/Claude');
  const desktop = path.join(p.appdata, 'Claude', 'claude_desktop_config.json');
  fs.writeFileSync(desktop, '{\n  "globalShortcut": ""\n}\n');
  const r = await run(['connect', 'all', '--via-cli', ...p.args, '--library', p.library, '--exe', mcpBin], { env: p.env });
  const backups = fs.readdirSync(path.dirname(desktop)).filter((n) => n.includes('.ulvane-backup-'));
  assert.equal(backups.length, 1);
  const after = fs.readFileSync(desktop, 'utf8');
  assert.deepEqual(outputOf(r), {
    code: 0,
    stderr: '',
    stdout: `${p.line}Claude Code via its CLI (dry run, NOT executed):\n` +
      `  claude mcp add ulvane --scope user -- "${mcpBin}" --library "${p.library}" --bot "Claude Code"\n` +
      `Claude Desktop: connected. ${desktop}\n  backup: ${path.join(path.dirname(desktop), backups[0])}\n` +
      `  hashes: ${sha12('{\n  "globalShortcut": ""\n}\n')} -> ${sha12(after)}\n${desktopFollowUp}`,
  });
  assert.equal(fs.existsSync(p.file('.claude.json')), false);
  assert.deepEqual(JSON.parse(after), { globalShortcut: '', mcpServers: { ulvane: entryOf(p, 'Claude Desktop') } });

  const undoCli = await run(['undo', 'cc', '--via-cli', ...p.args], { env: p.env });
  assert.deepEqual(outputOf(undoCli), {
    code: 0, stderr: '', stdout: `${p.line}Claude Code via its CLI (dry run, NOT executed):\n  claude mcp remove ulvane --scope user\n`,
  });
});

test('status: states, entries, backups and (missing); without a Library it still lists the three', async (t) => {
  const p = profile(t);
  const file = p.write('.cursor/mcp.json', '{\n  "mcpServers": {}\n}\n');
  const other = path.join(p.root, 'Other Library');
  const connectTo = (library) => run(['cursor', ...p.args, '--library', library, '--exe', mcpBin], { env: p.env });
  assert.equal((await connectTo(other)).code, 0);
  assert.equal((await connectTo(p.library)).code, 0);
  const backups = fs.readdirSync(path.dirname(file)).filter((n) => n.startsWith('mcp.json.ulvane-backup-')).sort()
    .map((n) => path.join(path.dirname(file), n));
  assert.equal(backups.length, 2);
  const cursorEntry = compact(entryOf(p, 'Cursor'));
  const claudeFile = p.file('.claude.json');
  const desktopFile = path.join(p.appdata, 'Claude', 'claude_desktop_config.json');
  const expected = (cursorState, cursorDetail) => p.line +
    `Claude Code [Not installed]\n  file:    ${claudeFile} (missing)\n  backups: 0\n` +
    `Cursor [${cursorState}]\n  file:    ${file}\n  detail:  ${cursorDetail}\n  entry:   ${cursorEntry}\n` +
    `  backups: 2\n           ${backups[0]}\n           ${backups[1]}\n` +
    `Claude Desktop [Not installed]\n  file:    ${desktopFile} (missing)\n  backups: 0\n`;
  const differs = 'entry differs from what connect would write (edited, or another exe/library)';
  const cases = [
    { args: ['--library', other, '--exe', mcpBin], stdout: expected('Needs repair', differs) },
    { args: ['--library', p.library, '--exe', mcpBin], stdout: expected('Configured', 'Cursor picks it up live (Settings > MCP shows it).') },
    // No Library source: nothing to compare with, so the entry counts as configured.
    { args: [], stdout: expected('Configured', 'Cursor picks it up live (Settings > MCP shows it).') },
  ];
  for (const c of cases) {
    assert.deepEqual(outputOf(await run(['status', ...p.args, ...c.args], { env: p.env })), { code: 0, stderr: '', stdout: c.stdout });
  }
  // An entry whose program is gone.
  fs.writeFileSync(file, JSON.stringify({ mcpServers: { ulvane: { command: '/gone', args: [] } } }));
  const gone = await run(['status', ...p.args], { env: p.env });
  assert.ok(gone.stdout.includes(`Cursor [Needs repair]\n  file:    ${file}\n  detail:  entry points at a missing program: /gone\n  entry:   {"args":[],"command":"/gone"}\n`));
});

test('undo: finds the Library from the entry and restores; then nothing to undo', async (t) => {
  const p = profile(t);
  const original = '// mine\n{\n  "mcpServers": {\n    "other": {"command": "x"}\n  }\n}\n';
  const file = p.write('.cursor/mcp.json', original);
  assert.equal((await run(['cursor', ...p.args, '--library', p.library, '--exe', mcpBin], { env: p.env })).code, 0);
  const backup = fs.readdirSync(path.dirname(file)).find((n) => n.startsWith('mcp.json.ulvane-backup-'));
  // No --library and no ULVANE_LIBRARY: the entry names it.
  const undo = await run(['undo', 'cursor', ...p.args], { env: p.env });
  assert.deepEqual(outputOf(undo), {
    code: 0, stderr: '',
    stdout: `${p.line}Cursor: restored the exact file from before connect. ${file}\n  backup: ${path.join(path.dirname(file), backup)}\n`,
  });
  assert.equal(fs.readFileSync(file, 'utf8'), original);
  const again = await run(['undo', 'cursor', ...p.args, '--library', p.library], { env: p.env });
  assert.deepEqual(outputOf(again), { code: 0, stderr: '', stdout: `${p.line}Cursor: nothing to undo in ${file}.\n` });
  assert.equal(fs.readFileSync(file, 'utf8'), original);
  // No entry and no Library anywhere.
  assert.deepEqual(outputOf(await run(['undo', 'cursor', ...p.args], { env: p.env })), {
    code: 2, stdout: p.line, stderr: 'ulvane: Say which library to use: --library <folder> (or ULVANE_LIBRARY).\n',
  });
});

test('undo: a file edited since connect loses only the ulvane entry; a created file is deleted', async (t) => {
  const p = profile(t);
  p.mkdir('.cursor');
  const file = p.file('.cursor/mcp.json');
  const target = [...p.args, '--library', p.library, '--exe', mcpBin];
  assert.equal((await run(['cursor', ...target], { env: p.env })).code, 0);
  assert.equal((await run(['undo', 'cursor', ...p.args], { env: p.env })).stdout,
    `${p.line}Cursor: restored the exact file from before connect. ${file}\n`);
  assert.equal(fs.existsSync(file), false);

  assert.equal((await run(['cursor', ...target], { env: p.env })).code, 0);
  const edited = JSON.parse(fs.readFileSync(file, 'utf8'));
  edited.mcpServers.mine = { command: 'y' };
  fs.writeFileSync(file, JSON.stringify(edited, null, 2));
  const undo = await run(['undo', 'cursor', ...p.args], { env: p.env });
  assert.equal(undo.code, 0);
  assert.ok(undo.stdout.startsWith(`${p.line}Cursor: the file changed since connect, so only the ulvane entry was removed. ${file}\n  backup: `), undo.stdout);
  assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), { mcpServers: { mine: { command: 'y' } } });
});

test('test: PASS with the ulvane-mcp that connect wrote', async (t) => {
  const p = profile(t);
  p.mkdir('.cursor');
  assert.equal((await run(['cursor', ...p.args, '--library', p.library, '--exe', mcpBin], { env: p.env })).code, 0);
  for (const timeout of [[], ['--timeout', '18446744073709551615']]) {
    const r = await run(['test', 'cursor', ...p.args, ...timeout], { env: p.env });
    assert.equal(r.stderr, '');
    assert.equal(r.code, 0, r.stdout);
    assert.match(r.stdout.slice(p.line.length),
      /^Cursor: PASS 23 tools reachable\. \(server ulvane 0\.9\.5, handshake \d+ ms, total \d+ ms\)\n$/);
    assert.ok(r.stdout.startsWith(p.line));
  }
});

test('test: a fake server with 22 tools, a nameless one, a hanging one', async (t) => {
  const p = profile(t);
  const file = p.file('.cursor/mcp.json');
  const pidFile = path.join(p.root, 'server.pid');
  p.mkdir('.cursor');
  const entry = (...args) => fs.writeFileSync(file, JSON.stringify({ mcpServers: { ulvane: { command: fakeServer, args } } }));
  const line = (r) => r.stdout.slice(p.line.length);

  entry('tools22');
  const few = await run(['test', 'cursor', ...p.args], { env: p.env });
  assert.equal(few.code, 1);
  assert.match(line(few), /^Cursor: FAIL Expected 23 tools, got 22\. \(server fake 0\.0\.1, handshake \d+ ms, total \d+ ms\)\n$/);

  entry('nameless');
  const nameless = await run(['test', 'cursor', ...p.args], { env: p.env });
  assert.equal(nameless.code, 0);
  assert.match(line(nameless), /^Cursor: PASS 23 tools reachable\. \(server \? , handshake \d+ ms, total \d+ ms\)\n$/);

  entry('hang', pidFile);
  const hung = await run(['test', 'cursor', ...p.args, '--timeout', '1'], { env: p.env });
  assert.equal(hung.code, 1);
  assert.match(line(hung), /^Cursor: FAIL .+ \(server \?, handshake \d+ ms, total \d+ ms\)\n$/);
  assert.ok(hung.ms >= 900 && hung.ms < 5000, `took ${hung.ms} ms`);
  const pid = Number(fs.readFileSync(pidFile, 'utf8'));
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });

  const none = await run(['test', 'cursor', ...p.args, '--timeout', '0'], { env: p.env });
  assert.equal(none.code, 1);
  assert.match(line(none), /^Cursor: FAIL .+ \(server \?, handshake \d+ ms, total \d+ ms\)\n$/);
  assert.ok(none.ms < 2000, `took ${none.ms} ms`);
});

test('undo: the Library from the entry\'s string arguments, else the usual sources', async (t) => {
  const p = profile(t);
  const file = p.write('.cursor/mcp.json', '{}');
  const fromEntry = path.join(p.root, 'From Entry');
  const fromEnv = path.join(p.root, 'From Env');
  const logOf = (library) => {
    const f = path.join(library, '.ulvane', 'connect-log.jsonl');
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').trim().split('\n').map((l) => JSON.parse(l).action) : [];
  };
  const cases = [
    // Items that are not strings are skipped; the first "--library" with a string after it counts.
    { args: [7, '--library', { a: 1 }, fromEntry, '--library', fromEnv], library: fromEntry },
    // "--library" as the last string: the entry names no Library.
    { args: ['--bot', 'Cursor', '--library'], library: fromEnv },
  ];
  for (const c of cases) {
    fs.writeFileSync(file, JSON.stringify({ mcpServers: { ulvane: { command: mcpBin, args: c.args } } }));
    const before = { entry: logOf(fromEntry).length, env: logOf(fromEnv).length };
    const r = await run(['undo', 'cursor', ...p.args], { env: { ...p.env, ULVANE_LIBRARY: fromEnv } });
    assert.equal(r.code, 0, r.stdout + r.stderr);
    assert.ok(r.stdout.startsWith(`${p.line}Cursor: the file changed since connect, so only the ulvane entry was removed. ${file}\n`), r.stdout);
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), { mcpServers: {} });
    const grew = c.library === fromEntry ? 'entry' : 'env';
    assert.equal(logOf(c.library).length, before[grew] + 1, JSON.stringify(c.args));
    assert.equal(logOf(grew === 'entry' ? fromEnv : fromEntry).length, before[grew === 'entry' ? 'env' : 'entry']);
    assert.equal(logOf(c.library).at(-1), 'undo');
  }
});
