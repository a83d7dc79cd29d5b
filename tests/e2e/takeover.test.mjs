// Three ulvane-mcp on one Library, the lock holder killed with kill -9 again and again while the other
// two send bursts of idrel_log through the official MCP SDK client: a surviving server takes the lock,
// the other forwards to it, and no write is told the Library is read-only on the way.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, okCaller, scratch } from './helpers.mjs';

const READ_ONLY = 'Another Ulvane server is already writing to this library, so this one is read-only.';
const WRITE_LOST = 'The Ulvane server that owned this library stopped while handling this write, so it may or may not ' +
  'have been saved. Check with idrel_read or idrel_history before retrying.';
const SERVING = /holding the library lock; serving other Ulvane servers on /;
const FORWARDING = /forwarding every call to it/;

function readTree(dir) {
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir, { withFileTypes: true }).map((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? readTree(p) : fs.readFileSync(p, 'utf8');
  }).join('\n');
}

test('the holder killed ten times during bursts of writes: no write is refused as read-only', async (t) => {
  const s = scratch(t);
  let started = 0;
  const start = async () => {
    const server = await connect(t, s, `burst bot ${++started}`);
    server.call = okCaller(server.client);
    return server;
  };
  const holder = await start();
  await holder.waitForStderr(SERVING);
  assert.match(holder.stderr(), SERVING);
  const { idrel } = await holder.call('idrel_create', { title: 'Take Over' });
  let servers = [holder];
  for (let i = 0; i < 2; ++i) {
    const next = await start();
    assert.match(await next.waitForStderr(FORWARDING), FORWARDING);
    servers.push(next);
  }

  const acknowledged = [];
  const lost = [];
  const refused = [];
  for (let round = 0; round < 10; ++round) {
    const current = servers.filter((x) => SERVING.test(x.stderr()));
    assert.equal(current.length, 1, `round ${round}: one holder among the live servers`);
    const [killed] = current;
    const senders = servers.filter((x) => x !== killed);
    // Each of the two sends its writes in bursts of four at once; the holder dies during the first.
    const bursts = senders.map(async (server, who) => {
      const lostHere = [];
      for (let burst = 0; burst < 2; ++burst) {
        await Promise.all(Array.from({ length: 4 }, async (_, n) => {
          const text = `round ${round} server ${who} burst ${burst} write ${n}`;
          const r = await server.client.callTool({ name: 'idrel_log', arguments: { idrel, text } });
          if (!r.isError) acknowledged.push(text);
          else if (r.structuredContent?.message === WRITE_LOST) lostHere.push(text);
          else refused.push(`${text}: ${JSON.stringify(r.structuredContent)}`);
        }));
      }
      return lostHere;
    });
    await new Promise((r) => setTimeout(r, 5));
    killed.transport._process.kill('SIGKILL');
    for (const lostHere of await Promise.all(bursts)) {
      assert.ok(lostHere.length <= 1, `round ${round}: at most one write lost in flight per server: ${lostHere}`);
      lost.push(...lostHere);
    }
    await killed.exited;
    servers = senders;
    const next = await start();
    assert.match(await next.waitForStderr(FORWARDING), FORWARDING);
    servers.push(next);
  }

  assert.deepEqual(refused.filter((r) => r.includes(READ_ONLY)), [], 'no write was told the Library is read-only');
  assert.deepEqual(refused, []);
  assert.equal(acknowledged.length + lost.length, 160);
  const logs = readTree(path.join(s.library, 'projects', idrel, 'log'));
  for (const text of acknowledged) {
    assert.equal(logs.split(text).length - 1, 1, `"${text}" is in the log exactly once`);
  }
  for (const text of lost) assert.ok(logs.split(text).length - 1 <= 1, `"${text}" at most once`);
  for (const server of servers) assert.doesNotMatch(server.stderr(), /read-only/);
});
