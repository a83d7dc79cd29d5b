// ulvane-mcp beside the reference MCP memory server, both driven by the same SDK client code in one run:
// start-up (spawn to the initialize answer), the tools/list round trip, a write round trip (our durable
// idrel_log against its create_entities), the file-system floor for one durable write, and the peak RSS
// of ulvane-mcp after 1,000 calls.
//
//   node mcp_bench.mjs [--rounds N] [--bin <folder with ulvane-mcp>]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { createRequire } from 'node:module';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { benchScratch, binDir, option } from '../scratch.mjs';

const startRounds = Number(option('--start-rounds', 15));
const rounds = Number(option('--rounds', 300));
const ulvaneBin = path.join(binDir, 'ulvane-mcp');
const memoryMain = createRequire(import.meta.url).resolve('@modelcontextprotocol/server-memory/dist/index.js');
if (!fs.existsSync(ulvaneBin)) {
  console.error(`mcp_bench: ${ulvaneBin} is missing; build it with scripts/build release`);
  process.exit(2);
}

const { root, home, pipes, library } = benchScratch('mcp-bench');
const memoryFile = path.join(root, 'memory.jsonl');

// The spawn floor: the same client starting a shell that answers initialize and nothing else.
const floorServer = path.join(root, 'answer-initialize.sh');
fs.writeFileSync(floorServer, [
  'read line',
  `printf '%s\\n' '${JSON.stringify({ jsonrpc: '2.0', id: 0, result: {
    protocolVersion: '2025-06-18', capabilities: {}, serverInfo: { name: 'floor', version: '1' } } })}'`,
  'exec cat >/dev/null',
  '',
].join('\n'));

const servers = {
  floor: { command: '/bin/sh', args: [floorServer], env: { PATH: process.env.PATH } },
  ulvane: {
    command: ulvaneBin,
    args: ['--library', library],
    env: { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes },
  },
  memory: {
    command: process.execPath,
    args: [memoryMain],
    env: { PATH: process.env.PATH, HOME: home, MEMORY_FILE_PATH: memoryFile },
  },
};

async function start(which) {
  const launch = servers[which];
  const transport = new StdioClientTransport({ ...launch, stderr: 'pipe' });
  transport.stderr.resume();
  const client = new Client({ name: 'bench', version: '1.0.0' });
  const t0 = performance.now();
  // connect() spawns the program, sends initialize and returns once the answer is in.
  await client.connect(transport);
  const ms = performance.now() - t0;
  return { client, ms, pid: transport._process.pid };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { p50: at(0.5), p90: at(0.9), min: s[0] };
};
const fmt = (ms) => (ms >= 10 ? ms.toFixed(1) : ms.toFixed(3)).padStart(9);

function peakRss(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? NaN);
  return { hwm: kb('VmHWM'), rss: kb('VmRSS') };
}

// The durable floor: one write of a file as large as our log, the way an atomic save does it: flushed,
// renamed, and the folder flushed.
const floorTarget = path.join(root, 'floor.md');
function floorWrite(bytes) {
  const tmp = `${floorTarget}.tmp`;
  const t0 = performance.now();
  const fd = fs.openSync(tmp, 'w', 0o644);
  fs.writeSync(fd, bytes);
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  fs.renameSync(tmp, floorTarget);
  const dir = fs.openSync(root, 'r');
  fs.fsyncSync(dir);
  fs.closeSync(dir);
  return performance.now() - t0;
}

async function timed(fn) {
  const t0 = performance.now();
  const r = await fn();
  return [performance.now() - t0, r];
}

// --- start-up, alternating the two programs; the first start of each makes its store.
const startup = { ulvane: [], memory: [], floor: [] };
const firstStart = {};
for (const which of ['ulvane', 'memory']) {
  const s = await start(which);
  firstStart[which] = s.ms;
  if (which === 'memory') {
    // Give the memory server a graph file, as a returning user has one.
    await s.client.callTool({ name: 'create_entities', arguments: { entities: [{ name: 'seed', entityType: 'note', observations: ['x'] }] } });
  }
  await s.client.close();
}
for (let i = 0; i < startRounds; ++i) {
  for (const which of ['ulvane', 'memory', 'floor']) {
    const s = await start(which);
    startup[which].push(s.ms);
    await s.client.close();
  }
}

// --- round trips on one long-lived session each, interleaved call by call.
const ulvane = await start('ulvane');
const memory = await start('memory');
const created = await ulvane.client.callTool({ name: 'idrel_create', arguments: { title: 'Bench' } });
const idrel = created.structuredContent.idrel;
const logPath = () => path.join(library, 'projects', idrel, 'log', fs.readdirSync(path.join(library, 'projects', idrel, 'log'))[0]);
let ulvaneCalls = 1;

const lists = { ulvane: [], memory: [] };
const pings = [];
const writes = { ulvane: [], memory: [], floor: [] };
for (let i = 0; i < 10; ++i) {
  // Warm both sessions before measuring.
  await ulvane.client.listTools();
  await memory.client.listTools();
  ++ulvaneCalls;
}
// Blocks of one kind at a time, in a rotating order: back-to-back calls of two servers would make each
// pay for the other's disk traffic (the memory server's unflushed writes land in our next flush).
const kinds = {
  ulvaneList: async () => lists.ulvane.push((await timed(() => ulvane.client.listTools()))[0]),
  memoryList: async () => lists.memory.push((await timed(() => memory.client.listTools()))[0]),
  ulvaneWrite: async (i) => {
    const [ms, reply] = await timed(() => ulvane.client.callTool({
      name: 'idrel_log', arguments: { idrel, text: `Bench entry ${i}: measured one durable write.` } }));
    if (reply.isError) throw new Error(`idrel_log failed: ${JSON.stringify(reply.structuredContent)}`);
    writes.ulvane.push(ms);
  },
  memoryWrite: async (i) => {
    const [ms, reply] = await timed(() => memory.client.callTool({ name: 'create_entities', arguments: {
      entities: [{ name: `entity-${i}`, entityType: 'note', observations: [`Bench entry ${i}: measured one write.`] }] } }));
    if (reply.isError) throw new Error('create_entities failed');
    writes.memory.push(ms);
  },
  // The same round trip without the write: what the transport and the writer's queue cost.
  ulvanePing: async () => pings.push((await timed(() => ulvane.client.callTool({ name: 'idrel_ping', arguments: {} })))[0]),
  floor: async () => writes.floor.push(floorWrite(Buffer.alloc(fs.statSync(logPath()).size, 'x'))),
};
const order = Object.keys(kinds);
const blocks = 6;
const perBlock = Math.ceil(rounds / blocks);
for (let b = 0, n = 0; b < blocks; ++b) {
  for (let k = 0; k < order.length; ++k) {
    const kind = order[(b + k) % order.length];
    for (let i = 0; i < perBlock; ++i) await kinds[kind](n + i);
  }
  n += perBlock;
}
ulvaneCalls += 3 * blocks * perBlock;

// --- peak RSS of ulvane-mcp after 1,000 calls in all, reads and writes mixed.
const mix = [
  () => ulvane.client.callTool({ name: 'idrel_read', arguments: { idrel, path: 'idrel.md' } }),
  () => ulvane.client.callTool({ name: 'task_list', arguments: { idrel } }),
  () => ulvane.client.callTool({ name: 'idrel_search', arguments: { query: 'durable write' } }),
  () => ulvane.client.callTool({ name: 'idrel_log', arguments: { idrel, text: 'Filling to a thousand calls.' } }),
  () => ulvane.client.listTools(),
];
for (let i = 0; ulvaneCalls < 1000; ++i, ++ulvaneCalls) await mix[i % mix.length]();
const ulvaneRss = peakRss(ulvane.pid);
const memoryRss = peakRss(memory.pid);
await ulvane.client.close();
await memory.client.close();

// --- report
const s = {
  startU: stats(startup.ulvane), startM: stats(startup.memory), startF: stats(startup.floor),
  listU: stats(lists.ulvane), listM: stats(lists.memory),
  writeU: stats(writes.ulvane), writeM: stats(writes.memory), floor: stats(writes.floor), ping: stats(pings),
};
console.log(`ulvane-mcp against @modelcontextprotocol/server-memory, same SDK client, one run (${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(2)})`);
console.log(`${''.padEnd(34)}      p50       p90       min   (ms)`);
const row = (name, x) => console.log(`${name.padEnd(34)}${fmt(x.p50)} ${fmt(x.p90)} ${fmt(x.min)}`);
row(`start-up ulvane-mcp (x${startRounds})`, s.startU);
row(`start-up server-memory (x${startRounds})`, s.startM);
row(`spawn floor: sh answering (x${startRounds})`, s.startF);
console.log(`first start (new store): ulvane-mcp ${firstStart.ulvane.toFixed(1)} ms, server-memory ${firstStart.memory.toFixed(1)} ms`);
row(`tools/list ulvane-mcp (x${lists.ulvane.length})`, s.listU);
row(`tools/list server-memory (x${lists.memory.length})`, s.listM);
row(`write ulvane-mcp idrel_log (x${writes.ulvane.length})`, s.writeU);
row(`write server-memory create_entities`, s.writeM);
row(`idrel_ping ulvane-mcp (x${pings.length})`, s.ping);
row(`durable floor write+fsync+rename+dir fsync`, s.floor);
console.log(`peak RSS after ${ulvaneCalls} calls: ulvane-mcp ${(ulvaneRss.hwm / 1024).toFixed(1)} MiB ` +
  `(now ${(ulvaneRss.rss / 1024).toFixed(1)} MiB); server-memory after ${2 * blocks * perBlock + 10} calls ${(memoryRss.hwm / 1024).toFixed(1)} MiB`);

const goals = [
  ['start-up at most 1.3x the spawn floor', s.startU.p50 / s.startF.p50, (r) => r <= 1.3, 'x the floor'],
  ['start-up at least 20x faster', s.startM.p50 / s.startU.p50, (r) => r >= 20, 'x faster'],
  ['write minus ping at most 1.5x the durable floor', (s.writeU.p50 - s.ping.p50) / s.floor.p50, (r) => r <= 1.5, 'x the floor'],
  ['durable write not slower than the unflushed reference write', s.writeM.p50 / s.writeU.p50, (r) => r >= 1, 'x faster'],
  ['write round trip at least 2x faster', s.writeM.p50 / s.writeU.p50, (r) => r >= 2, 'x faster'],
  ['write round trip within 3x of the floor', s.writeU.p50 / s.floor.p50, (r) => r <= 3, 'x the floor'],
];
for (const [goal, ratio, met, unit] of goals) {
  console.log(`${met(ratio) ? 'met   ' : 'MISSED'} ${goal}: ${ratio.toFixed(2)}${unit} (p50)`);
}
console.log(`tools/list: ulvane-mcp ${(s.listM.p50 / s.listU.p50).toFixed(2)}x the speed of server-memory (p50)`);
