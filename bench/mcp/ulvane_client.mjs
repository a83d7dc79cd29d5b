// An SDK client on a real ulvane-mcp for the benchmarks of this folder: the program of --bin (else the
// release build) on `library`, with the run's own home and pipe folder.
import fs from 'node:fs';
import path from 'node:path';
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

export async function startUlvane({ library, home, pipes, name }) {
  const transport = new StdioClientTransport({
    command: ulvaneBin,
    args: ['--library', library],
    env: { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes },
    stderr: 'pipe',
  });
  transport.stderr.resume();
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return client;
}
