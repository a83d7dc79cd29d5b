// The take-over, on real ulvane-mcp programs: three servers on one Library, two of them writing
// idrel_log without pause (four calls in flight each) while the third holds the lock; the holder is
// killed with kill -9, a survivor takes the lock and the other forwards to it. Per kill:
//  - the time from the kill to the first write of the forwarder answered after it (through the new
//    holder), and to the new holder's own first write answered after it (run where it holds the lock);
//  - how many writes waited: those in flight at the kill or sent before the forwarder's first answer,
//    answered once the new holder was there;
//  - writes told the Library is read-only (should be none) and writes lost in flight.
// Beside them, the floor: how long a fresh ulvane-mcp takes from its start to its first write answered
// as the lock holder of the same Library, which every take-over pays at least once.
//
//   node takeover_bench.mjs [--kills N] [--bin <folder with ulvane-mcp>]
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { benchScratch, binDir, option } from '../scratch.mjs';

const kills = Number(option('--kills', 10));
const ulvaneBin = path.join(binDir, 'ulvane-mcp');
if (!fs.existsSync(ulvaneBin)) {
  console.error(`takeover_bench: ${ulvaneBin} is missing; build it with scripts/build release`);
  process.exit(2);
}
const READ_ONLY = /is read-only/;
const WRITE_LOST = /stopped while handling this write/;
const SERVING = /holding the library lock; serving other Ulvane servers on /;
const FORWARDING = /forwarding every call to it/;

const { home, pipes, library } = benchScratch('takeover-bench');
const env = { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes };

let started = 0;
async function start() {
  const transport = new StdioClientTransport({ command: ulvaneBin, args: ['--library', library], env, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const client = new Client({ name: `takeover bot ${++started}`, version: '1.0.0' });
  await client.connect(transport);
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const waitFor = async (pattern) => {
    for (const end = Date.now() + 10000; !pattern.test(stderr) && Date.now() < end;) await new Promise((r) => setTimeout(r, 5));
    if (!pattern.test(stderr)) throw new Error(`no ${pattern} from a server:\n${stderr}`);
  };
  return { client, child, exited, stderr: () => stderr, waitFor };
}
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const first = await start();
await first.waitFor(SERVING);
const made = await first.client.callTool({ name: 'idrel_create', arguments: { title: 'Take Over Bench' } });
const idrel = made.structuredContent.idrel;
let servers = [first];
for (let i = 0; i < 2; ++i) {
  const s = await start();
  await s.waitFor(FORWARDING);
  servers.push(s);
}

const toForwarded = [];
const toLocal = [];
const waitedCounts = [];
let readOnly = 0;
let lost = 0;
for (let k = 0; k < kills; ++k) {
  const [holder] = servers.filter((s) => SERVING.test(s.stderr()));
  const senders = servers.filter((s) => s !== holder);
  const writes = [];  // { who, t0, t1, ok }
  let sending = true;
  const loops = senders.flatMap((s, who) => Array.from({ length: 4 }, async (_, lane) => {
    for (let n = 0; sending; ++n) {
      const w = { who, t0: performance.now() };
      const r = await s.client.callTool({ name: 'idrel_log', arguments: { idrel, text: `kill ${k} sender ${who} lane ${lane} ${n}` } });
      w.t1 = performance.now();
      w.ok = !r.isError;
      if (r.isError && READ_ONLY.test(r.structuredContent?.message ?? '')) ++readOnly;
      if (r.isError && WRITE_LOST.test(r.structuredContent?.message ?? '')) ++lost;
      writes.push(w);
    }
  }));
  await new Promise((r) => setTimeout(r, 100));
  const killedAt = performance.now();
  holder.child.kill('SIGKILL');
  await holder.exited;
  // Let both senders get well past the take-over, then stop them.
  const settled = async () => {
    for (const end = Date.now() + 15000; Date.now() < end; await new Promise((r) => setTimeout(r, 10))) {
      const after = [0, 1].map((who) => writes.filter((w) => w.who === who && w.ok && w.t1 > killedAt).length);
      if (after.every((n) => n >= 8)) return;
    }
    throw new Error(`kill ${k}: the writes did not resume`);
  };
  await settled();
  sending = false;
  await Promise.all(loops);

  const newHolder = senders.findIndex((s) => SERVING.test(s.stderr()));
  const forwarder = 1 - newHolder;
  const firstAfter = (who) => Math.min(...writes.filter((w) => w.who === who && w.ok && w.t1 > killedAt).map((w) => w.t1));
  const forwardedAt = firstAfter(forwarder);
  toForwarded.push(forwardedAt - killedAt);
  toLocal.push(firstAfter(newHolder) - killedAt);
  waitedCounts.push(writes.filter((w) => w.ok && w.t1 > killedAt &&
    w.t0 < (w.who === forwarder ? forwardedAt : killedAt)).length);

  servers = senders;
  const next = await start();
  await next.waitFor(FORWARDING);
  servers.push(next);
}
for (const s of servers) {
  await s.client.close();
  await s.exited;
}

// The floor: a fresh server on the same (now larger) Library, from its start to its first write as holder.
const floors = [];
for (let i = 0; i < 5; ++i) {
  const t0 = performance.now();
  const s = await start();
  await s.client.callTool({ name: 'idrel_log', arguments: { idrel, text: `floor ${i}` } });
  floors.push(performance.now() - t0);
  await s.client.close();
  await s.exited;
}

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`take-over of ${kills} kill -9 of the lock holder, two servers writing (4 calls in flight each):`);
console.log(`  kill -> first forwarded write answered   p50 ${ms(quantile(toForwarded, 0.5))}  max ${ms(Math.max(...toForwarded))}`);
console.log(`  kill -> new holder's first write answered p50 ${ms(quantile(toLocal, 0.5))}  max ${ms(Math.max(...toLocal))}`);
console.log(`  writes that waited for the new holder     per kill p50 ${quantile(waitedCounts, 0.5)}  max ${Math.max(...waitedCounts)}` +
  `  total ${waitedCounts.reduce((a, b) => a + b, 0)}`);
console.log(`  refused as read-only ${readOnly}, lost in flight ${lost}`);
console.log(`  floor: a fresh ulvane-mcp from start to its first write as holder  p50 ${ms(quantile(floors, 0.5))}`);
