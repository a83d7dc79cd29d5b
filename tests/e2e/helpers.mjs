// Shared pieces of the end-to-end tests: where the built programs are, a throw-away Library and
// environment per test, and an MCP SDK client connected to a real ulvane-mcp over stdio.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const binDir = process.env.ULVANE_BIN_DIR
  ? path.resolve(process.env.ULVANE_BIN_DIR)
  : path.resolve(import.meta.dirname, '../../build/release');
export const mcpBin = path.join(binDir, 'ulvane-mcp');

// A fresh folder holding a Library folder, a home and a pipe folder of its own, removed afterwards,
// once every server started on it has ended (a running server still writes under the Library).
export function scratch(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ulvane-e2e-'));
  const closers = [];
  t.after(async () => {
    for (const close of closers.reverse()) await close();
    fs.rmSync(root, { recursive: true, force: true });
  });
  const home = path.join(root, 'home');
  const pipes = path.join(root, 'pipes');
  fs.mkdirSync(home);
  fs.mkdirSync(pipes, { mode: 0o700 });
  return {
    root,
    closers,
    library: path.join(root, 'Library'),
    env: { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes },
  };
}

// Runs ulvane-mcp to its end with the given arguments and standard input.
export function runMcp(args, { env = {}, input = '' } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(mcpBin, args, { env: { PATH: process.env.PATH, ...env }, stdio: 'pipe' });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal, stdout, stderr }));
    // The program may end before it reads its input (help, usage errors): that is not a failure here.
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  });
}

// An SDK client on a real ulvane-mcp. `exited` resolves with the exit code once the program ends.
export async function connect(t, { library, env, closers, args = [] }, name = 'e2e client') {
  const transport = new StdioClientTransport({
    command: mcpBin,
    args: ['--library', library, ...args],
    env,
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  // Every message the server sent, as the client received it (the handshake included).
  const received = [];
  const start = transport.start.bind(transport);
  transport.start = async () => {
    const deliver = transport.onmessage;
    transport.onmessage = (message) => {
      received.push(message);
      deliver?.(message);
    };
    return start();
  };
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  // The SDK keeps the child to itself; its exit code is what the shut-down tests look at.
  const child = transport._process;
  const exited = new Promise((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
  closers.push(async () => {
    await client.close();
    await exited;
  });
  // Standard error travels apart from the answers, so a note may land a moment after them.
  const waitForStderr = async (pattern, ms = 5000) => {
    for (const end = Date.now() + ms; !pattern.test(stderr) && Date.now() < end;) {
      await new Promise((r) => setTimeout(r, 20));
    }
    return stderr;
  };
  return { client, transport, exited, received, stderr: () => stderr, waitForStderr };
}

// tests/programs/library_holder on the Library: one command line in, one JSON line out.
export function holder(t, s) {
  const child = spawn(path.join(binDir, 'library_holder'), [s.library], { env: s.env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  s.closers.push(async () => { child.stdin.end(); await ended; });
  return async (line) => {
    child.stdin.write(`${line}\n`);
    const { value } = await lines.next();
    return JSON.parse(value);
  };
}

// Calls a tool through the client, fails the test on an error reply, gives back the structured content.
export const okCaller = (client) => async (name, args) => {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, false, `${name}: ${JSON.stringify(r.structuredContent)}`);
  return r.structuredContent;
};
