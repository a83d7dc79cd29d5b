// A call on one Idrel among many: ulvane-mcp on a Library of 10 Idrels beside one of 1,000 (and, in a
// second pass, 10,000), both driven by the same SDK client in one run, each call of the table made in
// turn on both servers. The other Idrels are archived copies of one folder, copied in before the servers
// start, as a grown Library keeps them. Also idrel_list at each size (it returns the one active Idrel)
// and the first open and the reopen of the big Libraries (spawn to the first answered call).
//
//   node scale_bench.mjs [--rounds N] [--sizes 10,1000,10000] [--calls task_add,idrel_read] [--bin <folder with ulvane-mcp>]
//
// --calls keeps only the rows whose tool is named, for a short run on one row.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { benchScratch, option } from '../scratch.mjs';
import { madeUpWord as word, requireUlvaneBin, startUlvane } from './ulvane_client.mjs';

const rounds = Number(option('--rounds', 30));
const sizes = String(option('--sizes', '10,1000,10000')).split(',').map(Number);
requireUlvaneBin('scale_bench');
const { root, home, pipes } = benchScratch('scale-bench');

const start = (library) => startUlvane({ library, home, pipes, name: 'scale-bench' });

async function call(client, name, args) {
  const reply = await client.callTool({ name, arguments: args });
  if (reply.isError) throw new Error(`${name} failed: ${JSON.stringify(reply.structuredContent ?? reply.content)}`);
  return reply;
}

// The seed Library: the Idrel the calls work on, with some history of its own, and one archived Idrel
// whose folder is the pattern of every other.
const TARGET = 'target';
const TITLE = 'Harbour Renovation';
const seed = path.join(root, 'seed');
{
  const client = await start(seed);
  const created = await call(client, 'idrel_create', { title: 'Target' });
  if (created.structuredContent.idrel !== TARGET) throw new Error('unexpected id');
  for (let i = 0; i < 8; ++i) {
    await call(client, 'idrel_log', { idrel: TARGET, text: `Quayside beam ${i} checked against the survey.` });
    await call(client, 'task_add', { idrel: TARGET, title: `Order timber batch ${i}` });
  }
  await call(client, 'idrel_decide', { idrel: TARGET, title: 'Quay timber', decision: 'Use oak for the quay', why: 'It lasts in salt water.' });
  await call(client, 'idrel_create', { title: 'Archived' });
  for (let i = 0; i < 4; ++i) {
    await call(client, 'idrel_log', { idrel: 'archived', text: `Old note ${i} about the drains.` });
    await call(client, 'task_add', { idrel: 'archived', title: `Old task ${i}` });
  }
  await client.close();
  const md = path.join(seed, 'projects', TARGET, 'idrel.md');
  fs.writeFileSync(md, fs.readFileSync(md, 'utf8').replace(/^title: .*$/m, `title: ${TITLE}`));
  const old = path.join(seed, 'projects', 'archived', 'idrel.md');
  fs.writeFileSync(old, fs.readFileSync(old, 'utf8').replace(/^status: .*$/m, 'status: archived'));
}

// A Library of `n` Idrels: the target and n - 1 archived copies whose ids sort before it, so a walk in
// id order meets all of them first. Only projects/ and bots/ are copied: the state folder is made anew.
function makeLibrary(n, name = `lib-${n}`) {
  const lib = path.join(root, name);
  fs.mkdirSync(path.join(lib, 'projects'), { recursive: true });
  fs.cpSync(path.join(seed, 'bots'), path.join(lib, 'bots'), { recursive: true });
  fs.cpSync(path.join(seed, 'projects', TARGET), path.join(lib, 'projects', TARGET), { recursive: true });
  const pattern = path.join(seed, 'projects', 'archived');
  const patternMd = fs.readFileSync(path.join(pattern, 'idrel.md'), 'utf8');
  for (let i = 1; i < n; ++i) {
    const id = `archive-${String(i).padStart(5, '0')}`;
    const dir = path.join(lib, 'projects', id);
    fs.cpSync(pattern, dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'idrel.md'), patternMd.replace(/^title: .*$/m, `title: Archive ${i}`));
  }
  return lib;
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { p50: s[Math.floor(s.length / 2)], min: s[0] };
};
const ms = (x) => (x >= 10 ? x.toFixed(1) : x.toFixed(2)).padStart(8);

// The calls of the table; `i` makes each write's text its own, with a made-up word (madeUpWord).
const allCalls = [
  ['idrel_log by id', (i) => ['idrel_log', { idrel: TARGET, text: `Bench entry ${i} by id.` }]],
  ['idrel_log by title', (i) => ['idrel_log', { idrel: TITLE, text: `Bench entry ${i} by title.` }]],
  ['idrel_brief', () => ['idrel_brief', { idrel: TARGET }]],
  ['idrel_focus', () => ['idrel_focus', { idrel: TARGET, intent: 'check the quay timber', bot: 'scale-bench' }]],
  ['idrel_recall', () => ['idrel_recall', { idrel: TARGET, task: 'quayside beam survey' }]],
  ['task_add', (i) => ['task_add', { idrel: TARGET, title: `Bench task ${i}` }]],
  ['idrel_search (8 hits)', () => ['idrel_search', { query: 'quayside beam' }]],
  ['idrel_read', () => ['idrel_read', { idrel: TARGET, path: 'idrel.md' }]],
];
const onlyCalls = option('--calls', null)?.split(',');
const calls = onlyCalls ? allCalls.filter(([, make]) => onlyCalls.includes(make('0')[0])) : allCalls;
if (calls.length === 0) throw new Error(`--calls names none of: ${[...new Set(allCalls.map(([, make]) => make('0')[0]))].join(', ')}`);

async function timed(client, name, args) {
  const t0 = performance.now();
  const reply = await call(client, name, args);
  return [performance.now() - t0, reply];
}

// A write answered as a duplicate writes nothing: timed, it would make its server look fast.
function checkWrote(name, reply) {
  if (name === 'task_add' && reply.structuredContent.duplicate) {
    throw new Error(`task_add answered a duplicate (${reply.structuredContent.task_id}); the bench's titles must differ more`);
  }
}

// Spawn to the answer of the first call that needs the Library.
async function openTime(library) {
  const t0 = performance.now();
  const client = await start(library);
  await call(client, 'idrel_read', { idrel: TARGET, path: 'idrel.md' });
  const t = performance.now() - t0;
  return [t, client];
}

const small = sizes[0];
const libs = Object.fromEntries(sizes.map((n) => [n, makeLibrary(n)]));
console.log(`ulvane-mcp, one Idrel among many (${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(2)}), p50 of ${rounds} calls`);

const opens = {};
const clients = {};
for (const n of sizes) {
  const [first, c1] = await openTime(libs[n]);
  await c1.close();
  const [again, c2] = await openTime(libs[n]);
  opens[n] = { first, again };
  clients[n] = c2;
}

for (const [pass, big] of sizes.slice(1).entries()) {
  console.log(`\n| call | ${small} Idrels | ${big} Idrels | ratio |\n|---|---|---|---|`);
  // Each pass compares against a small Library of its own, opened and reopened as the big ones were:
  // the Idrel a reused one works on would carry the earlier passes' writes that the big one never saw.
  const beside = makeLibrary(small, `lib-${small}-beside-${big}`);
  const servers = { [big]: clients[big] };
  {
    const [, c1] = await openTime(beside);
    await c1.close();
    [, servers[small]] = await openTime(beside);
  }
  let worst = 0;
  for (const [label, make] of calls) {
    const t = { [small]: [], [big]: [] };
    let hits = 0;
    for (let i = 0; i < rounds + 3; ++i) {
      for (const n of [small, big]) {
        const [name, args] = make(word(pass * 100000 + i));
        const [dt, reply] = await timed(servers[n], name, args);
        checkWrote(name, reply);
        if (i >= 3) t[n].push(dt);  // the first calls warm both servers
        if (name === 'idrel_search') hits = reply.structuredContent.count;
      }
    }
    const a = stats(t[small]).p50, b = stats(t[big]).p50;
    worst = Math.max(worst, b / a);
    const shown = label.startsWith('idrel_search') ? `idrel_search (${hits} hits)` : label;
    console.log(`| \`${shown}\` | ${ms(a)} ms | ${ms(b)} ms | ${(b / a).toFixed(2)}x |`);
  }
  console.log(`${worst <= 1.3 ? 'met   ' : 'MISSED'} every call at most 1.3x at ${big} Idrels: worst ${worst.toFixed(2)}x`);
  await servers[small].close();
}

console.log('\n| idrel_list | p50 | returned |\n|---|---|---|');
for (const n of sizes) {
  const t = [];
  let count = 0;
  for (let i = 0; i < rounds + 3; ++i) {
    const [dt, reply] = await timed(clients[n], 'idrel_list', {});
    if (i >= 3) t.push(dt);
    count = reply.structuredContent.count;
  }
  console.log(`| ${n} Idrels | ${ms(stats(t).p50)} ms | ${count} |`);
}

console.log('\n| Library | first open | reopen |\n|---|---|---|');
for (const n of sizes) console.log(`| ${n} Idrels | ${ms(opens[n].first)} ms | ${ms(opens[n].again)} ms |`);
for (const n of sizes) await clients[n].close();
