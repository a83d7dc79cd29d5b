// The remote endpoint beside the stdio server, one SDK client script, one Library, one run.
// Blocks in rotating order: tools/call idrel_ping over HTTP (N clients on one ulvane-mcp --http)
// and over stdio (one session with N calls in flight), N = 1, 16, 64; each block has its own
// server process, which holds the Library alone. Beside them the HTTP floor: the same N clients
// against a server that only answers (answer_floor.mjs), the cost of the client and the loopback
// alone. Then the RSS of --http after 1,000 and 10,000 requests, the p50 over HTTP with 1,000
// tokens in remote.json, and the audit bytes per call.
//
//   node remote_bench.mjs [--calls N] [--rounds R] [--bin <folder with ulvane-mcp and remote_tokens>]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { benchScratch, binDir, option } from '../scratch.mjs';

const calls = Number(option('--calls', 2000));
const rounds = Number(option('--rounds', 3));
const mcpBin = path.join(binDir, 'ulvane-mcp');
const tokensBin = path.join(binDir, 'remote_tokens');
for (const bin of [mcpBin, tokensBin]) {
  if (!fs.existsSync(bin)) {
    console.error(`remote_bench: ${bin} is missing; build it with scripts/build release ulvane-mcp remote_tokens`);
    process.exit(2);
  }
}

// The SDK's HTTP transport adds an abort listener per call to one signal, and Node prints a warning
// with a stack for every call past 1,500 of them; that printing is no cost of the server.
process.removeAllListeners('warning');

const { home, pipes, library } = benchScratch('remote-bench');
const env = { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes };
const remoteFile = path.join(library, '.ulvane', 'remote.json');
const auditFile = path.join(library, '.ulvane', 'remote-audit.log');

function tokens(...a) {
  const r = spawnSync(tokensBin, [library, ...a], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`remote_tokens ${a.join(' ')}: ${r.stdout}${r.stderr}`);
  return JSON.parse(r.stdout);
}
function editRemote(change) {
  const config = JSON.parse(fs.readFileSync(remoteFile, 'utf8'));
  change(config);
  fs.writeFileSync(`${remoteFile}.tmp`, JSON.stringify(config, null, 2));
  fs.renameSync(`${remoteFile}.tmp`, remoteFile);
}

tokens('enable', 'true');
const { secret } = tokens('create', 'Bench Bot', 'read-write');
// No rate limit gets in the way of the measurement.
editRemote((c) => { c.port = 0; c.rate_per_minute = 4294967295; });

async function startHttp() {
  const child = spawn(mcpBin, ['--http', '--library', library], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const url = await new Promise((resolve, reject) => {
    let err = '';
    child.stderr.setEncoding('utf8').on('data', (d) => {
      err += d;
      const m = /remote bridge on (http:\/\/\S+\/mcp)/.exec(err);
      if (m) resolve(m[1]);
    });
    child.once('exit', () => reject(new Error(err)));
  });
  return {
    pid: child.pid,
    url,
    stop: () => new Promise((resolve) => { child.once('exit', resolve); child.kill('SIGTERM'); }),
  };
}

async function startFloor() {
  const child = spawn(process.execPath, [path.join(import.meta.dirname, 'answer_floor.mjs')],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    child.stdout.setEncoding('utf8').on('data', (d) => {
      const m = /port (\d+)/.exec(d);
      if (m) resolve(m[1]);
    });
    child.once('exit', () => reject(new Error('answer_floor.mjs ended')));
  });
  return {
    url: `http://127.0.0.1:${port}/mcp`,
    stop: () => new Promise((resolve) => { child.once('exit', resolve); child.kill('SIGTERM'); }),
  };
}

async function httpClients(url, n) {
  const clients = [];
  for (let k = 0; k < n; k++) {
    const c = new Client({ name: `bench ${k}`, version: '1.0.0' });
    await c.connect(new StreamableHTTPClientTransport(new URL(url), {
      requestInit: { headers: { Authorization: `Bearer ${secret}` } },
    }));
    clients.push(c);
  }
  return clients;
}

// `total` calls spread over `lanes` loops, each waiting for its answer before the next call.
async function drive(lanes, total) {
  const times = [];
  let left = total;
  const t0 = performance.now();
  await Promise.all(lanes.map(async (client) => {
    while (left > 0) {
      left -= 1;
      const s = performance.now();
      const r = await client.callTool({ name: 'idrel_ping', arguments: {} });
      times.push(performance.now() - s);
      if (r.isError) throw new Error(JSON.stringify(r.structuredContent));
    }
  }));
  const wall = (performance.now() - t0) / 1000;
  return { times, rate: total / wall };
}

async function httpBlock(n, total, start = startHttp) {
  const server = await start();
  const clients = await httpClients(server.url, n);
  await drive(clients, Math.min(total, 200));  // warm-up
  const r = await drive(clients, total);
  for (const c of clients) await c.close();
  await server.stop();
  return r;
}

async function stdioBlock(n, total) {
  const transport = new StdioClientTransport({ command: mcpBin, args: ['--library', library], env, stderr: 'pipe' });
  transport.stderr.resume();
  const client = new Client({ name: 'bench stdio', version: '1.0.0' });
  await client.connect(transport);
  const lanes = Array.from({ length: n }, () => client);
  await drive(lanes, Math.min(total, 200));
  const r = await drive(lanes, total);
  await client.close();
  return r;
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const sizes = [1, 16, 64];
const blocks = sizes.flatMap((n) => [['http', n], ['stdio', n], ['floor', n]]);
const results = {};
for (let round = 0; round < rounds; round++) {
  const order = blocks.map((_, k) => blocks[(k + round) % blocks.length]);
  for (const [kind, n] of order) {
    const r = kind === 'http' ? await httpBlock(n, calls)
      : kind === 'floor' ? await httpBlock(n, calls, startFloor) : await stdioBlock(n, calls);
    const key = `${kind} ${n}`;
    results[key] ??= { times: [], rates: [] };
    results[key].times.push(...r.times);
    results[key].rates.push(r.rate);
  }
}

const median = (xs) => quantile(xs, 0.5);
const row = (key) => {
  const r = results[key];
  return { rate: median(r.rates), p50: quantile(r.times, 0.5), p99: quantile(r.times, 0.99) };
};
console.log('idrel_ping, median requests/s of the rounds, p50 and p99 in ms over all calls');
for (const n of sizes) {
  const h = row(`http ${n}`);
  const s = row(`stdio ${n}`);
  console.log(`  N=${String(n).padStart(2)}  http ${h.rate.toFixed(0).padStart(6)}/s p50 ${h.p50.toFixed(3)} p99 ${h.p99.toFixed(3)}` +
    `   stdio ${s.rate.toFixed(0).padStart(6)}/s p50 ${s.p50.toFixed(3)} p99 ${s.p99.toFixed(3)}` +
    `   http/stdio: rate ${(h.rate / s.rate).toFixed(2)}x p50 ${(h.p50 / s.p50).toFixed(2)}x p99 ${(h.p99 / s.p99).toFixed(2)}x`);
}
console.log('HTTP floor: the same SDK clients against a server that only answers');
for (const n of sizes) {
  const h = row(`http ${n}`);
  const f = row(`floor ${n}`);
  const s = row(`stdio ${n}`);
  console.log(`  N=${String(n).padStart(2)}  floor ${f.rate.toFixed(0).padStart(6)}/s p50 ${f.p50.toFixed(3)} p99 ${f.p99.toFixed(3)}` +
    `   http/floor: rate ${(h.rate / f.rate).toFixed(2)}x p50 ${(h.p50 / f.p50).toFixed(2)}x` +
    `   floor/stdio: rate ${(f.rate / s.rate).toFixed(2)}x p50 ${(f.p50 / s.p50).toFixed(2)}x`);
}

// Memory: the RSS of one --http process after 1,000 and after 10,000 requests.
const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
{
  const server = await startHttp();
  const clients = await httpClients(server.url, 16);
  await drive(clients, 1000);
  const at1k = rss(server.pid);
  await drive(clients, 9000);
  const at10k = rss(server.pid);
  for (const c of clients) await c.close();
  await server.stop();
  console.log(`RSS of --http: ${at1k} KiB after 1,000 requests, ${at10k} KiB after 10,000: growth ${((at10k / at1k - 1) * 100).toFixed(1)}%`);
}

// Audit bytes per call, then the p50 with 1,000 tokens to look through.
{
  const server = await startHttp();
  const [client] = await httpClients(server.url, 1);
  const size0 = fs.statSync(auditFile).size;
  const one = await drive([client], 500);
  const size1 = fs.statSync(auditFile).size;
  await client.close();
  await server.stop();
  console.log(`audit: ${((size1 - size0) / 500).toFixed(0)} bytes per idrel_ping call`);

  tokens('create-many', '999', 'Many');
  const many = await startHttp();
  const [c2] = await httpClients(many.url, 1);
  await drive([c2], 200);
  const withMany = await drive([c2], 1000);
  await c2.close();
  await many.stop();
  console.log(`p50 over HTTP, N=1: ${quantile(one.times, 0.5).toFixed(3)} ms with 1 token, ` +
    `${quantile(withMany.times, 0.5).toFixed(3)} ms with 1,000 tokens`);
}
