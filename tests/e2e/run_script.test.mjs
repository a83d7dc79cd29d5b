// scripts/run as a person and as a program start it: on a pipe its standard output carries protocol lines
// only; at a terminal it first says which Library it serves and how an AI tool starts the same program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { binDir, scratch } from './helpers.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
const runScript = path.join(repo, 'scripts/run');
const program = path.join(repo, 'build/release/ulvane-mcp');
// scripts/run builds and starts the checkout's release program; a suite run on other binaries leaves it be.
const skip = binDir !== path.join(repo, 'build/release') && 'scripts/run serves build/release; this run tests other binaries';

function run(command, args, { cwd, env, input }) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd, env, stdio: 'pipe' });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout, stderr }));
    child.stdin.end(input);
  });
}

const line = (o) => JSON.stringify({ jsonrpc: '2.0', ...o }) + '\n';

test('on a pipe: protocol lines only, and a relative --library is the caller\'s', { skip }, async (t) => {
  const s = scratch(t);
  const input = line({ id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {},
    clientInfo: { name: 'pipe', version: '1' } } }) +
    line({ method: 'notifications/initialized' }) +
    line({ id: 2, method: 'tools/call', params: { name: 'idrel_create', arguments: { title: 'Piped' } } });
  const r = await run(runScript, ['--library', 'Rel Lib'], { cwd: s.root, env: s.env, input });
  assert.equal(r.code, 0, r.stderr);
  const lines = r.stdout.split('\n').filter((l) => l !== '');
  assert.deepEqual(lines.map((l) => JSON.parse(l).id), [1, 2]);
  assert.equal(JSON.parse(lines[1]).result.isError, false, lines[1]);
  assert.ok(fs.existsSync(path.join(s.root, 'Rel Lib', 'projects', 'piped', 'idrel.md')));
  assert.doesNotMatch(r.stderr, /scripts\/run: serving/);
});

test('at a terminal: the Library served, how to end, and the mcpServers entry', { skip }, async (t) => {
  const s = scratch(t);
  // script(1) gives scripts/run a terminal; Ctrl+D then ends the waiting server.
  const r = await run('script', ['-qec', `${runScript} --library '~/My "Lib"'`, '/dev/null'],
    { cwd: s.root, env: { ...s.env, TERM: 'dumb' }, input: '\x04' });
  const library = path.join(s.env.HOME, 'My "Lib"');
  const text = r.stdout.replace(/\r/g, '');
  assert.match(text, new RegExp(`scripts/run: serving the Library ${library.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`));
  assert.match(text, /waits for an MCP client on standard input; press Ctrl\+D to end it\./);
  const entry = text.split('\n').find((l) => l.trim().startsWith('"ulvane":'));
  assert.deepEqual(JSON.parse(`{${entry}}`).ulvane, { command: program, args: ['--library', library] });
});
