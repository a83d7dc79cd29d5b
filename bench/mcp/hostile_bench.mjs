// Large queries against a real ulvane-mcp, in one run:
//  1. idrel_search with 100, 1,000 and 10,000 query words against the same search with 10 words
//     (goal: 10,000 words at most 2x the 10), each beside its floor: a query of as many bytes without
//     a letter or digit, which searches nothing but travels, parses and is echoed the same way;
//  1b. (last, once the SDK clients are closed) the same searches as bare JSON-RPC lines on a server of
//     its own, no SDK client, so the server's share shows apart from the SDK's handling of large messages;
//     then the same lines against an echo server that reads each request and answers it with the reply
//     a search that finds nothing gives (the query echoed in both of its places) and does nothing else:
//     what the pipes and a parse of each line cost whoever the server is;
//  2. the p99 of a one-line idrel_log from a second client (a second ulvane-mcp forwarding to the
//     lock holder) while the first sends 10,000-word searches back to back, against its p99 alone
//     (goal: at most 2x).
//
//   node hostile_bench.mjs [--rounds N] [--bin <folder with ulvane-mcp>]
import { performance } from 'node:perf_hooks';
import { spawn } from 'node:child_process';
import { benchScratch, option } from '../scratch.mjs';
import { requireUlvaneBin, startUlvane, ulvaneBin } from './ulvane_client.mjs';

const rounds = Number(option('--rounds', 40));
const logRounds = Number(option('--log-rounds', 300));
requireUlvaneBin('hostile_bench');

const { home, pipes, library } = benchScratch('hostile-bench');

const start = (name) => startUlvane({ library, home, pipes, name });

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const call = async (client, name, a) => {
  const r = await client.callTool({ name, arguments: a }, undefined, { timeout: 600000 });
  if (r.isError) throw new Error(`${name}: ${JSON.stringify(r.structuredContent).slice(0, 300)}`);
  return r.structuredContent;
};

// A vocabulary, and a Library whose log lines each hold a dozen of its words.
const vocabulary = Array.from({ length: 2000 }, (_, i) => `word${i.toString(36)}`);
let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const pick = () => vocabulary[Math.floor(random() * vocabulary.length)];
const words = (n) => Array.from({ length: n }, pick).join(' ');

const first = await start('bench searcher');
const id = (await call(first, 'idrel_create', { title: 'Bench Idrel' })).idrel;
for (let i = 0; i < 400; ++i) await call(first, 'idrel_log', { idrel: id, text: words(12) });
// The text of the report: 900 times the same word in one line.
await call(first, 'idrel_log', { idrel: id, text: 'w '.repeat(900) });

console.log(`idrel_search on ${vocabulary.length} words in 401 log lines, median of ${rounds} rounds:`);
const medians = {};
const floors = {};
const median = async (queries) => {
  await call(first, 'idrel_search', { query: queries[0] });
  const ms = [];
  for (const query of queries) {
    const t0 = performance.now();
    await call(first, 'idrel_search', { query });
    ms.push(performance.now() - t0);
  }
  return quantile(ms, 0.5);
};
for (const n of [10, 100, 1000, 10000]) {
  const queries = Array.from({ length: rounds }, () => words(n));
  medians[n] = await median(queries);
  floors[n] = await median(queries.map((q) => q.replace(/[0-9a-z]/g, '.')));
  const own = (x) => Math.max(x, 0.001);
  console.log(`  ${String(n).padStart(5)} words  ${medians[n].toFixed(2)} ms  (${(medians[n] / medians[10]).toFixed(2)}x the 10)` +
    `  floor ${floors[n].toFixed(2)} ms  search over floor ${(medians[n] - floors[n]).toFixed(2)} ms` +
    `  (${(own(medians[n] - floors[n]) / own(medians[10] - floors[10])).toFixed(2)}x the 10's)`);
}
{
  const ms = [];
  for (let i = 0; i < rounds; ++i) {
    const t0 = performance.now();
    await call(first, 'idrel_search', { query: 'w '.repeat(10000) });
    ms.push(performance.now() - t0);
  }
  console.log(`  "w" 10,000 times against 900 "w" in one line: ${quantile(ms, 0.5).toFixed(2)} ms`);
}

const second = await start('bench writer');
const logLatencies = async () => {
  const ms = [];
  for (let i = 0; i < logRounds; ++i) {
    const t0 = performance.now();
    await call(second, 'idrel_log', { idrel: id, text: `one line ${i}` });
    ms.push(performance.now() - t0);
  }
  return ms;
};
await logLatencies();  // warm-up: the pipe link and the bot record
const alone = await logLatencies();
let searching = true;
let searches = 0;
const big = words(10000);
const searcher = (async () => {
  while (searching) {
    await call(first, 'idrel_search', { query: big });
    ++searches;
  }
})();
const busy = await logLatencies();
searching = false;
await searcher;
const p = (xs, q) => quantile(xs, q).toFixed(2);
console.log(`one-line idrel_log from a second client, ${logRounds} calls each:`);
console.log(`  alone                       p50 ${p(alone, 0.5)} ms  p99 ${p(alone, 0.99)} ms`);
console.log(`  beside 10,000-word searches p50 ${p(busy, 0.5)} ms  p99 ${p(busy, 0.99)} ms  ` +
  `(${(quantile(busy, 0.99) / quantile(alone, 0.99)).toFixed(2)}x; ${searches} searches ran meanwhile)`);

await second.close();
await first.close();

// 1b. The same searches over bare JSON-RPC lines, once the SDK clients are gone: this server then holds
// the Library itself.
{
  // The closed clients' servers may still be ending: start again until this one holds the Library.
  let child;
  for (let attempt = 0; ; ++attempt) {
    child = spawn(ulvaneBin, ['--library', library], {
      env: { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let said = '';
    child.stderr.setEncoding('utf8');
    const holds = await new Promise((resolve) => {
      child.stderr.on('data', (d) => {
        said += d;
        if (said.includes('holding the library lock')) resolve(true);
        else if (said.includes('\n')) resolve(false);
      });
      child.on('exit', () => resolve(false));
    });
    if (holds) break;
    child.kill();
    if (attempt === 50) throw new Error(`hostile_bench: the bare server never held the Library: ${said}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const waiting = new Map();
  let nextId = 1;
  // Each answer line goes to the request waiting for its id.
  const readAnswers = (server) => {
    let pending = '';
    server.stdout.setEncoding('utf8');
    server.stdout.on('data', (d) => {
      pending += d;
      for (let i; (i = pending.indexOf('\n')) >= 0;) {
        const message = JSON.parse(pending.slice(0, i));
        pending = pending.slice(i + 1);
        waiting.get(message.id)?.(message);
        waiting.delete(message.id);
      }
    });
  };
  readAnswers(child);
  const rpc = (method, params) => new Promise((resolve) => {
    const rpcId = nextId++;
    waiting.set(rpcId, resolve);
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: rpcId, method, params }) + '\n');
  });
  await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench raw', version: '1' } });
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  const rawMedian = async (queries) => {
    await rpc('tools/call', { name: 'idrel_search', arguments: { query: queries[0] } });
    const ms = [];
    for (const query of queries) {
      const t0 = performance.now();
      const answer = await rpc('tools/call', { name: 'idrel_search', arguments: { query } });
      ms.push(performance.now() - t0);
      if (answer.error || answer.result.isError) throw new Error(JSON.stringify(answer).slice(0, 300));
    }
    return quantile(ms, 0.5);
  };
  console.log(`idrel_search over bare JSON-RPC lines (no SDK client), median of ${rounds} rounds:`);
  const raw = {};
  const rawFloor = {};
  for (const n of [10, 100, 1000, 10000]) {
    const queries = Array.from({ length: rounds }, () => words(n));
    raw[n] = await rawMedian(queries);
    rawFloor[n] = await rawMedian(queries.map((q) => q.replace(/[0-9a-z]/g, '.')));
    console.log(`  ${String(n).padStart(5)} words  ${raw[n].toFixed(2)} ms  (${(raw[n] / raw[10]).toFixed(2)}x the 10)` +
      `  floor ${rawFloor[n].toFixed(2)} ms  search over floor ${(raw[n] - rawFloor[n]).toFixed(2)} ms` +
      `  (${(Math.max(raw[n] - rawFloor[n], 0.001) / Math.max(raw[10] - rawFloor[10], 0.001)).toFixed(2)}x the 10's)`);
  }
  child.stdin.end();
  await new Promise((resolve) => child.on('exit', resolve));

  const echo = spawn(process.execPath, ['-e', `
    const rl = require('node:readline').createInterface({ input: process.stdin });
    rl.on('line', (line) => {
      const m = JSON.parse(line);
      if (m.id === undefined) return;
      const structured = { count: 0, ok: true, query: m.params?.arguments?.query ?? '', results: [] };
      const result = m.method === 'tools/call'
        ? { content: [{ type: 'text', text: JSON.stringify(structured) }], structuredContent: structured, isError: false }
        : { protocolVersion: '2025-06-18', capabilities: {}, serverInfo: { name: 'echo', version: '1' } };
      process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: m.id, result }) + '\\n');
    });`], { stdio: ['pipe', 'pipe', 'inherit'] });
  readAnswers(echo);
  child = echo;
  await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench raw', version: '1' } });
  console.log(`the same lines against an echo server (no search, the same reply as a search that finds nothing):`);
  const echoed = {};
  for (const n of [10, 10000]) {
    echoed[n] = await rawMedian(Array.from({ length: rounds }, () => words(n)));
    console.log(`  ${String(n).padStart(5)} words  ${echoed[n].toFixed(2)} ms  (${(echoed[n] / raw[10]).toFixed(2)}x ulvane-mcp's 10-word search)`);
  }
  echo.stdin.end();
  await new Promise((resolve) => echo.on('exit', resolve));
}
