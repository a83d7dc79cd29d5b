// ulvane's command line: help, version, usage errors, the profile it works on and the copy-paste
// snippets, through the built program with whole standard output, standard error and exit code.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fixtures, mcpBin, profile, run, ulvaneBin, unknownTool } from './ulvane_helpers.mjs';

const help = fs.readFileSync(path.join(fixtures, 'help.txt'), 'utf8');
const noProfile =
  'ulvane: Say which profile to use: pass --home <folder> and --appdata <folder> (or set ULVANE_HOME and ULVANE_APPDATA), or pass --real to use your own profile.\n';
const badTimeout = 'ulvane: --timeout needs whole seconds\n';

test('help: 21 lines', () => {
  assert.equal(help.split('\n').length, 22);
  assert.ok(help.endsWith('  --timeout <seconds>   test timeout (default 20)\n'));
});

test('the command line, word by word', async (t) => {
  const p = profile(t);
  const lib = ['--library', p.library];
  // `profiled`: the Profile line comes first on standard output.
  const cases = [
    { args: [], stdout: help },
    { args: ['connect'], stdout: help },
    { args: ['--real', '--via-cli'], stdout: help },
    { args: ['--help', '--bogus'], stdout: help },
    { args: ['-h', 'status'], stdout: help },
    { args: ['--bogus', '--help'], code: 2, stderr: "ulvane: Unknown option '--bogus'. Try --help.\n" },
    { args: ['-V'], stdout: 'ulvane 0.9.5\n' },
    { args: ['--version', '--bogus'], stdout: 'ulvane 0.9.5\n' },
    { args: ['--exe=/x'], code: 2, stderr: "ulvane: Unknown option '--exe=/x'. Try --help.\n" },
    { args: ['status', '--'], code: 2, stderr: "ulvane: Unknown option '--'. Try --help.\n" },
    { args: ['--home'], code: 2, stderr: 'ulvane: --home needs a value\n' },
    { args: ['test', 'cursor', '--timeout'], code: 2, stderr: 'ulvane: --timeout needs a value\n' },
    ...['-1', '1.5', '', '99999999999999999999', ' 5', '5s'].map((v) => ({
      args: ['test', 'cursor', ...p.args, '--timeout', v], code: 2, stderr: badTimeout,
    })),
    ...['+30', '0', '18446744073709551615'].map((v) => ({
      args: ['test', 'cursor', ...p.args, '--timeout', v], code: 1, profiled: true,
      stdout: `Cursor: no ulvane entry in ${p.file('.cursor/mcp.json')}. Run connect first.\n`,
    })),
    { args: ['status', 'a', 'b'], code: 2, stderr: "ulvane: Unexpected 'b'. Try --help.\n" },
    { args: ['cursor', 'x'], code: 2, stderr: "ulvane: Unexpected 'x'. Try --help.\n" },
    // A word that looks like an option is a tool, refused after the profile, the Library and the exe.
    { args: ['-x', ...p.args, ...lib, '--exe', mcpBin], code: 2, profiled: true, stderr: unknownTool('-x') },
    { args: ['-x', ...p.args, ...lib, '--exe', '/nope'], code: 2, profiled: true,
      stderr: 'ulvane: /nope wasn\'t found. Pass --exe <path to ulvane-mcp>.\n' },
    { args: ['-x', ...p.args], code: 2, profiled: true,
      stderr: 'ulvane: Say which library to use: --library <folder> (or ULVANE_LIBRARY).\n' },
    { args: ['-x'], code: 2, stderr: noProfile },
    { args: ['connect', 'connect', ...p.args, ...lib, '--exe', mcpBin], code: 2, profiled: true,
      stderr: 'ulvane: Which tool? claude-code, cursor or claude-desktop.\n' },
    ...['preview', 'test', 'undo'].map((command) => ({
      args: [command, 'all', ...p.args, ...lib], code: 2, profiled: true, stderr: unknownTool('all'),
    })),
    { args: ['test', ...p.args], code: 2, profiled: true, stderr: 'ulvane: Which tool? claude-code, cursor or claude-desktop.\n' },
    // An empty Library folder would give an entry that never starts.
    ...['preview', 'connect', 'undo'].map((command) => ({
      args: [command, 'cursor', ...p.args, '--library', '', '--exe', mcpBin], code: 2, profiled: true,
      stderr: 'ulvane: Say which library to use: --library <folder> (or ULVANE_LIBRARY).\n',
    })),
  ];
  for (const c of cases) {
    const r = await run(c.args, { env: p.env, cwd: p.root });
    const label = JSON.stringify(c.args);
    assert.equal(r.code, c.code ?? 0, label);
    assert.equal(r.stdout, (c.profiled ? p.line : '') + (c.stdout ?? ''), label);
    assert.equal(r.stderr, c.stderr ?? '', label);
  }
});

test('Claude-Code, claude_code, CC and "claude code" all name Claude Code', async (t) => {
  const p = profile(t);
  for (const word of ['Claude-Code', 'claude_code', 'CC', 'claude code']) {
    const r = await run(['preview', word, ...p.args, '--library', p.library], { env: p.env });
    assert.equal(r.code, 0, word);
    assert.ok(r.stdout.startsWith(`${p.line}Claude Code: connect would change ${p.file('.claude.json')} like this`), word);
  }
});

test('an argument that is not UTF-8 is refused', async (t) => {
  const p = profile(t);
  // Node passes arguments as text; the shell hands over the raw byte.
  const r = await new Promise((resolve) => {
    const child = spawn('/bin/sh', ['-c', 'exec "$0" status --home "$(printf "/h\\377")" --appdata /a', ulvaneBin], { env: p.env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
  assert.deepEqual(r, { code: 2, stdout: '', stderr: 'ulvane: Arguments must be UTF-8 text.\n' });
});

test('profiles: none is guessed', async (t) => {
  const p = profile(t);
  p.mkdir('.cursor');
  const before = p.tree();
  const only = (env) => ({ ...p.env, ...env });
  const cases = [
    { args: ['detect'], code: 2, stderr: noProfile },
    { args: ['connect', 'all', '--library', p.library, '--exe', mcpBin], code: 2, stderr: noProfile },
    { args: ['detect', '--home', p.home], code: 2, stderr: noProfile },
    { args: ['detect'], env: { ULVANE_HOME: '', ULVANE_APPDATA: p.appdata }, code: 2, stderr: noProfile },
    { args: ['detect'], env: { ULVANE_HOME: p.home, ULVANE_APPDATA: '' }, code: 2, stderr: noProfile },
    { args: ['status', '--real'], env: { HOME: undefined }, code: 2, stderr: 'ulvane: HOME is not set\n' },
  ];
  for (const c of cases) {
    const env = only(c.env ?? {});
    for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
    const r = await run(c.args, { env });
    assert.deepEqual({ code: r.code, stdout: r.stdout, stderr: r.stderr }, { code: c.code, stdout: '', stderr: c.stderr },
      JSON.stringify(c));
  }
  assert.deepEqual(p.tree(), before);
});

test('profiles: the Profile line names the folders, absolute', async (t) => {
  const p = profile(t);
  const other = path.join(p.root, 'other');
  const cases = [
    { args: ['--home', other, '--real'], line: `Profile: home ${other} | appdata ${p.appdata} (REAL profile)\n` },
    { args: ['--real'], env: { XDG_CONFIG_HOME: 'relative' }, line: `Profile: home ${p.home} | appdata ${p.home}/.config (REAL profile)\n` },
    { args: ['--home', '.', '--appdata', './x/../y/'], cwd: p.home, line: `Profile: home ${p.home} | appdata ${p.home}/y\n` },
    { args: [], env: { ULVANE_HOME: '.', ULVANE_APPDATA: p.appdata }, cwd: p.home, line: p.line },
    { args: ['--home', other], env: { ULVANE_HOME: p.home, ULVANE_APPDATA: p.appdata }, line: `Profile: home ${other} | appdata ${p.appdata}\n` },
    { args: ['--home', '--real', '--appdata', p.appdata], cwd: p.root, line: `Profile: home ${p.root}/--real | appdata ${p.appdata}\n` },
  ];
  for (const c of cases) {
    const r = await run(['detect', ...c.args], { env: { ...p.env, ...c.env }, cwd: c.cwd ?? p.root });
    assert.equal(r.code, 0, JSON.stringify(c));
    assert.equal(r.stderr, '');
    assert.equal(r.stdout.split('\n')[0] + '\n', c.line, JSON.stringify(c));
  }
});

const snippetWords = ['claude-code', 'cursor', 'claude-desktop', 'codex', 'chatgpt', 'vscode', 'windsurf', 'gemini', 'grok'];
const target = ['--exe', '/opt/ulvane/ulvane-mcp', '--library', '/home/ada/Documents/Ulvane'];
const golden = (name) => fs.readFileSync(path.join(fixtures, 'snippets', `${name}.txt`), 'utf8');

test('snippets: the nine words, no profile needed', async (t) => {
  const p = profile(t);
  const env = { PATH: process.env.PATH };
  for (const word of snippetWords) {
    const r = await run(['snippet', word, ...target], { env, cwd: p.root });
    assert.deepEqual(r.stderr, '', word);
    assert.equal(r.code, 0, word);
    assert.equal(r.stdout, golden(word), word);
  }
  // Other words for the same tools, in any case.
  for (const [word, name] of [['CC', 'claude-code'], ['Desktop', 'claude-desktop'], ['OpenAI', 'codex'], ['copilot', 'vscode'], ['grok-bot', 'grok']]) {
    assert.equal((await run(['connect', 'snippet', word, ...target], { env })).stdout, golden(name), word);
  }
});

test('snippets: a Library with a backslash, a quote and a $', async (t) => {
  const env = { PATH: process.env.PATH };
  const odd = ['--exe', '/opt/ulvane/ulvane-mcp', '--library', '/home/ada/it\'s "my" $HOME\\Ulvane'];
  for (const word of ['claude-code', 'codex', 'gemini', 'vscode']) {
    const r = await run(['snippet', word, ...odd], { env });
    assert.equal(r.code, 0, word);
    assert.equal(r.stdout, golden(`odd-${word}`), word);
  }
});

test('snippets: errors, the placeholder Library, ULVANE_LIBRARY as set', async (t) => {
  const p = profile(t);
  const env = { PATH: process.env.PATH };
  const list = 'claude-code, cursor, claude-desktop, codex, chatgpt, vscode, windsurf, gemini, grok';
  assert.deepEqual(await run(['snippet', 'vs-code'], { env }).then((r) => [r.code, r.stdout, r.stderr]),
    [2, '', `ulvane: Unknown tool 'vs-code'. Try: ${list}\n`]);
  assert.deepEqual(await run(['snippet'], { env }).then((r) => [r.code, r.stdout, r.stderr]),
    [2, '', `ulvane: Which tool? ${list}\n`]);
  // No Library anywhere: the placeholder; the exe sits beside the program.
  const placeholder = await run(['snippet', 'cursor'], { env });
  assert.equal(placeholder.code, 0);
  assert.ok(placeholder.stdout.includes(`"command": ${JSON.stringify(path.join(path.dirname(ulvaneBin), 'ulvane-mcp'))},`));
  assert.ok(placeholder.stdout.includes('        "/home/<you>/Documents/Ulvane",\n'));
  const fromEnv = await run(['snippet', 'codex', '--exe', 'bin/./ulvane-mcp'], { env: { ...env, ULVANE_LIBRARY: 'rel/./lib' }, cwd: p.root });
  assert.ok(fromEnv.stdout.endsWith(`command = "${p.root}/bin/ulvane-mcp"\nargs = ["--library", "rel/./lib", "--bot", "ChatGPT desktop"]\n`));
  const real = await run(['snippet', 'grok', '--real'], { env: { ...env, HOME: p.home } });
  assert.equal(real.stdout, golden('grok'));
});
