// An SDK client on a real ulvane-mcp for the benchmarks of this folder: the program of --bin (else the
// release build) on `library`, with the run's own home and pipe folder; `bot` names the caller (else the
// client's name stands), and the client's `pid` is the server's process.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { binDir } from '../scratch.mjs';

export const ulvaneBin = path.join(binDir, 'ulvane-mcp');

// Ends the run when the program is not built.
export function requireUlvaneBin(bench) {
  if (fs.existsSync(ulvaneBin)) return;
  console.error(`${bench}: ${ulvaneBin} is missing; build it with scripts/build release`);
  process.exit(2);
}

export async function startUlvane({ library, home, pipes, name, bot }) {
  const transport = new StdioClientTransport({
    command: ulvaneBin,
    args: ['--library', library, ...(bot ? ['--bot', bot] : [])],
    env: { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes },
    stderr: 'pipe',
  });
  transport.stderr.resume();
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  client.pid = transport.pid;
  client.process = transport._process;
  return client;
}

// Ends a server as a client that hangs up does, and waits for it to exit on its own (the SDK's close
// signals it after two seconds); answers the milliseconds it took. One that outlives `limitMs` is killed.
export async function stopUlvane(client, limitMs = 120000) {
  const child = client.process;
  const t0 = performance.now();
  if (child && child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('close', resolve));
    child.stdin.end();
    const timer = new Promise((resolve) => setTimeout(resolve, limitMs).unref());
    await Promise.race([exited, timer]);
  }
  const took = performance.now() - t0;
  await client.close();
  return took;
}

// A made-up word of eight letters per number. A task title must differ from every other by the
// duplicate check's measure (shared trigrams): numbers do not ("1000" and "10000" have the same ones,
// "round 1" and "round 10" nearly), so each write gets a word of its own.
export function madeUpWord(k) {
  let x = Math.imul(k + 1, 2654435761) >>> 0;
  let out = '';
  for (let j = 0; j < 8; ++j) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out += String.fromCharCode(97 + ((x >>> 16) % 26));
  }
  return out;
}
