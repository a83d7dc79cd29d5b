// Four bots writing at once: four ulvane-mcp on one Library (the first holds it, the other three forward
// to it), each sending idrel_log calls one after another on one Idrel. Run once with one bot name for
// all four and once with four names, each on a Library of its own; reports the writes per second of
// each and their ratio, then the same runs again with the holder under strace to count its flushes
// (fsync and fdatasync calls) per write, and the history's commits and packs after each run.
//
//   node bots_bench.mjs [--writes N] [--bin <folder with ulvane-mcp>]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { benchScratch, binDir, option } from '../scratch.mjs';

const writesEach = Number(option('--writes', 150));
const ulvaneBin = path.join(binDir, 'ulvane-mcp');
if (!fs.existsSync(ulvaneBin)) {
  console.error(`bots_bench: ${ulvaneBin} is missing; build it with scripts/build release`);
  process.exit(2);
}
const hasStrace = (() => {
  try {
    execFileSync('strace', ['-V'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

async function start(library, home, pipes, bot, straceOut) {
  const args = ['--library', library, '--bot', bot];
  const launch = straceOut
    ? { command: 'strace', args: ['-f', '-c', '-o', straceOut, '-e', 'trace=fsync,fdatasync', ulvaneBin, ...args] }
    : { command: ulvaneBin, args };
  const transport = new StdioClientTransport({
    ...launch, env: { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes }, stderr: 'pipe' });
  transport.stderr.resume();
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

function flushesOf(straceOut) {
  const text = fs.readFileSync(straceOut, 'utf8');
  let n = 0;
  for (const m of text.matchAll(/^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(fsync|fdatasync)\s*$/gm)) n += Number(m[1]);
  return n;
}

// One run: answers writes per second (and flushes per write with `counted`).
async function run(names, counted) {
  const { root, home, pipes, library } = benchScratch('bots-bench');
  const straceOut = counted ? path.join(root, 'strace.txt') : null;
  const holder = await start(library, home, pipes, names[0], straceOut);
  const created = await holder.callTool({ name: 'idrel_create', arguments: { title: 'Bench' } });
  const idrel = created.structuredContent.idrel;
  const clients = [holder];
  for (let i = 1; i < 4; ++i) clients.push(await start(library, home, pipes, names[i]));
  // Warm every session (the forwarders' link to the holder) before measuring.
  for (const c of clients) await c.callTool({ name: 'idrel_ping', arguments: {} });
  const t0 = performance.now();
  await Promise.all(clients.map(async (c, k) => {
    for (let i = 0; i < writesEach; ++i) {
      const reply = await c.callTool({ name: 'idrel_log', arguments: { idrel, text: `Bot ${k} entry ${i}.` } });
      if (reply.isError) throw new Error(`idrel_log failed: ${JSON.stringify(reply.structuredContent)}`);
    }
  }));
  const seconds = (performance.now() - t0) / 1000;
  for (const c of clients.slice(1)) await c.close();
  await holder.close();
  const writes = 4 * writesEach;
  const gitDir = path.join(library, '.ulvane', 'history');
  const commits = Number(execFileSync('git', ['--git-dir', gitDir, 'rev-list', '--count', 'HEAD']).toString().trim());
  const packs = fs.readdirSync(path.join(gitDir, 'objects', 'pack')).filter((f) => f.endsWith('.pack')).length;
  // The holder ends only after its last flush; strace writes its table when it does.
  let flushes = null;
  if (counted) {
    for (let i = 0; i < 100 && !(fs.existsSync(straceOut) && fs.statSync(straceOut).size > 0); ++i) {
      await new Promise((r) => setTimeout(r, 50));
    }
    flushes = flushesOf(straceOut);
  }
  return { rate: writes / seconds, writes, commits, packs, flushes };
}

const one = ['bench', 'bench', 'bench', 'bench'];
const four = ['bot-a', 'bot-b', 'bot-c', 'bot-d'];
// Alternate the two kinds so a passing load on the machine falls on both.
const rates = { one: [], four: [] };
const rounds = 3;
let last = {};
for (let r = 0; r < rounds; ++r) {
  for (const [kind, names] of [['one', one], ['four', four]]) {
    last[kind] = await run(names, false);
    rates[kind].push(last[kind].rate);
  }
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const counted = hasStrace ? { one: await run(one, true), four: await run(four, true) } : null;

console.log(`four ulvane-mcp on one Library, ${writesEach} idrel_log each one after another ` +
  `(${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(2)}); median of ${rounds} runs`);
for (const [kind, label] of [['one', 'one bot name'], ['four', 'four bot names']]) {
  const c = counted?.[kind];
  const flushes = c ? `${(c.flushes / c.writes).toFixed(2)} flushes/write` : 'flushes: strace missing';
  console.log(`${label.padEnd(16)} ${median(rates[kind]).toFixed(0).padStart(6)} writes/s  ` +
    `(runs ${rates[kind].map((x) => x.toFixed(0)).join(', ')})  ${flushes}  ` +
    `history: ${last[kind].commits} commits, ${last[kind].packs} packs`);
}
const ratio = median(rates.four) / median(rates.one);
console.log(`${ratio >= 0.7 ? 'met   ' : 'MISSED'} four names at least 0.7x the one-name throughput: ${ratio.toFixed(2)}x`);
