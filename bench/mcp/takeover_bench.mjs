// The take-over, on real ulvane-mcp programs, in three parts.
//
// Kill -9: three servers on one Library, two of them writing idrel_log without pause (four calls in
// flight each) while the third holds the lock; the holder is killed with kill -9, a survivor takes the
// lock and the other forwards to it. Per kill:
//  - the time from the kill to the first write of the forwarder answered after it (through the new
//    holder), and to the new holder's own first write answered after it (run where it holds the lock);
//  - how many writes waited: those in flight at the kill or sent before the forwarder's first answer,
//    answered once the new holder was there;
//  - writes told the Library is read-only (should be none) and writes lost in flight.
// Beside them, the floor: how long a fresh ulvane-mcp takes from its start to its first write answered
// as the lock holder of the same Library, which every take-over pays at least once.
//
// Started together: three ulvane-mcp spawned at the same moment, each sending one idrel_log as soon as
// it is initialized; the time from spawn to each one's first acknowledged write, against one server
// started alone on the same Library.
//
// Clean stop: the same load as the kill part, but the holder's input is closed (its AI tool quits):
// the latency of the writes the handover delayed (in flight at the stop, or sent after it until the
// sender's first write sent after the old holder ended was answered), against the writes before it.
// No write may be refused or left in doubt.
//
//   node takeover_bench.mjs [--kills N] [--rounds N] [--stops N] [--bin <folder with ulvane-mcp>]
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { benchScratch, binDir, option } from '../scratch.mjs';

const kills = Number(option('--kills', 10));
const rounds = Number(option('--rounds', 10));
const stops = Number(option('--stops', 10));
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
  const spawnedAt = performance.now();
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
  return { client, child, exited, spawnedAt, stderr: () => stderr, waitFor };
}
// Ends a server's input, as its AI tool does on quitting, and waits until it has ended on its own.
async function closeInput(s) {
  s.child.stdin.end();
  await s.exited;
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

// Two senders writing idrel_log without pause, four calls in flight each; `stop` ends them and gives
// every write: { who, t0, t1, ok, message } (message: the error's text, '' when answered ok).
function writeLoad(senders, label) {
  const writes = [];
  let sending = true;
  const loops = senders.flatMap((s, who) => Array.from({ length: 4 }, async (_, lane) => {
    for (let n = 0; sending; ++n) {
      const w = { who, t0: performance.now() };
      const r = await s.client.callTool({ name: 'idrel_log', arguments: { idrel, text: `${label} sender ${who} lane ${lane} ${n}` } });
      w.t1 = performance.now();
      w.ok = !r.isError;
      w.message = r.isError ? (r.structuredContent?.message ?? '') : '';
      writes.push(w);
    }
  }));
  return { writes, stop: async () => { sending = false; await Promise.all(loops); } };
}
// Waits until each of the two senders has `n` writes answered ok that satisfy `counts`.
async function resumed(writes, counts, what) {
  for (const end = Date.now() + 15000; Date.now() < end; await new Promise((r) => setTimeout(r, 10))) {
    if ([0, 1].every((who) => writes.filter((w) => w.who === who && w.ok && counts(w)).length >= 8)) return;
  }
  throw new Error(`${what}: the writes did not resume`);
}

// ---- kill -9 ----
// The holder of the moment, and the two others writing to it under load for 100 ms before it goes.
async function holderUnderLoad(label) {
  const [holder] = servers.filter((s) => SERVING.test(s.stderr()));
  const senders = servers.filter((s) => s !== holder);
  const load = writeLoad(senders, label);
  await new Promise((r) => setTimeout(r, 100));
  return { holder, senders, load, writes: load.writes };
}
// The two that stayed, and a new server in the place of the one gone, forwarding to the new holder.
async function replaceHolder(senders) {
  servers = senders;
  const next = await start();
  await next.waitFor(FORWARDING);
  servers.push(next);
}
const toForwarded = [];
const toLocal = [];
const waitedCounts = [];
let readOnly = 0;
let lost = 0;
for (let k = 0; k < kills; ++k) {
  const { holder, senders, load, writes } = await holderUnderLoad(`kill ${k}`);
  const killedAt = performance.now();
  holder.child.kill('SIGKILL');
  await holder.exited;
  // Let both senders get well past the take-over, then stop them.
  await resumed(writes, (w) => w.t1 > killedAt, `kill ${k}`);
  await load.stop();
  readOnly += writes.filter((w) => READ_ONLY.test(w.message)).length;
  lost += writes.filter((w) => WRITE_LOST.test(w.message)).length;

  const newHolder = senders.findIndex((s) => SERVING.test(s.stderr()));
  const forwarder = 1 - newHolder;
  const firstAfter = (who) => Math.min(...writes.filter((w) => w.who === who && w.ok && w.t1 > killedAt).map((w) => w.t1));
  const forwardedAt = firstAfter(forwarder);
  toForwarded.push(forwardedAt - killedAt);
  toLocal.push(firstAfter(newHolder) - killedAt);
  waitedCounts.push(writes.filter((w) => w.ok && w.t1 > killedAt &&
    w.t0 < (w.who === forwarder ? forwardedAt : killedAt)).length);

  await replaceHolder(senders);
}

// ---- clean stop under load ----
const before = [];
const delayed = [];
let cleanRefused = 0;
let cleanDoubtful = 0;
for (let k = 0; k < stops; ++k) {
  const { holder, senders, load, writes } = await holderUnderLoad(`stop ${k}`);
  const stoppedAt = performance.now();
  await closeInput(holder);
  const endedAt = performance.now();
  await resumed(writes, (w) => w.t0 > endedAt, `stop ${k}`);
  await load.stop();
  cleanDoubtful += writes.filter((w) => WRITE_LOST.test(w.message)).length;
  cleanRefused += writes.filter((w) => !w.ok && !WRITE_LOST.test(w.message)).length;
  for (const who of [0, 1]) {
    const mine = writes.filter((w) => w.who === who);
    // Up to the sender's first write sent after the old holder had ended, and answered.
    const back = Math.min(...mine.filter((w) => w.ok && w.t0 > endedAt).map((w) => w.t1));
    for (const w of mine) {
      if (w.t1 < stoppedAt) before.push(w.t1 - w.t0);
      else if (w.t0 < back) delayed.push(w.t1 - w.t0);
    }
  }
  await replaceHolder(senders);
}
for (const s of servers) await closeInput(s);

// The floor: a fresh server on the same (now larger) Library, from its start to its first write as holder.
const floors = [];
for (let i = 0; i < 5; ++i) {
  const t0 = performance.now();
  const s = await start();
  await s.client.callTool({ name: 'idrel_log', arguments: { idrel, text: `floor ${i}` } });
  floors.push(performance.now() - t0);
  await closeInput(s);
}

// ---- started together ----
const firstWrite = async (label) => {
  const s = await start();
  const r = await s.client.callTool({ name: 'idrel_log', arguments: { idrel, text: label } });
  return { s, took: performance.now() - s.spawnedAt, ok: !r.isError };
};
const alone = [];
const together = [];  // per round, the three times in order
let togetherRefused = 0;
for (let round = 0; round < rounds; ++round) {
  const one = await firstWrite(`alone ${round}`);
  alone.push(one.took);
  if (!one.ok) ++togetherRefused;
  await closeInput(one.s);
  const three = await Promise.all([0, 1, 2].map((who) => firstWrite(`together ${round} ${who}`)));
  together.push(three.map((x) => x.took).sort((a, b) => a - b));
  togetherRefused += three.filter((x) => !x.ok).length;
  await Promise.all(three.map((x) => closeInput(x.s)));
}

const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`take-over of ${kills} kill -9 of the lock holder, two servers writing (4 calls in flight each):`);
console.log(`  kill -> first forwarded write answered   p50 ${ms(quantile(toForwarded, 0.5))}  max ${ms(Math.max(...toForwarded))}`);
console.log(`  kill -> new holder's first write answered p50 ${ms(quantile(toLocal, 0.5))}  max ${ms(Math.max(...toLocal))}`);
console.log(`  writes that waited for the new holder     per kill p50 ${quantile(waitedCounts, 0.5)}  max ${Math.max(...waitedCounts)}` +
  `  total ${waitedCounts.reduce((a, b) => a + b, 0)}`);
console.log(`  refused as read-only ${readOnly}, lost in flight ${lost}`);
console.log(`  floor: a fresh ulvane-mcp from start to its first write as holder  p50 ${ms(quantile(floors, 0.5))}`);
const nth = (i) => together.map((r) => r[i]);
console.log(`${rounds} rounds of three ulvane-mcp started together, each writing at once (spawn -> first write answered):`);
console.log(`  one server alone                p50 ${ms(quantile(alone, 0.5))}  max ${ms(Math.max(...alone))}`);
for (const [i, name] of ['first of three', 'second of three', 'third of three'].entries()) {
  console.log(`  ${name.padEnd(31)} p50 ${ms(quantile(nth(i), 0.5))}  max ${ms(Math.max(...nth(i)))}`);
}
console.log(`  refused ${togetherRefused}`);
console.log(`clean stop of the holder (input closed) ${stops} times, two servers writing (4 calls in flight each):`);
console.log(`  writes before the stop      ${String(before.length).padStart(5)}  p50 ${ms(quantile(before, 0.5))}  max ${ms(Math.max(...before))}`);
console.log(`  writes delayed by handover  ${String(delayed.length).padStart(5)}  p50 ${ms(quantile(delayed, 0.5))}  max ${ms(Math.max(...delayed))}`);
console.log(`  refused ${cleanRefused}, may-or-may-not-saved ${cleanDoubtful}`);
