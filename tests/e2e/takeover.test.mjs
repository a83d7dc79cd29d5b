// Three ulvane-mcp on one Library, the lock holder killed with kill -9 again and again while the other
// two send bursts of idrel_log through the official MCP SDK client: a surviving server takes the lock,
// the other forwards to it, and no write is told the Library is read-only on the way.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, holder, okCaller, scratch } from './helpers.mjs';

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
  for (const text of acknowledged) assert.equal(countIn(logs, text), 1, `"${text}" is in the log exactly once`);
  for (const text of lost) assert.ok(countIn(logs, text) <= 1, `"${text}" at most once`);
  for (const server of servers) assert.doesNotMatch(server.stderr(), /read-only/);
});

// Ends a server's input as its AI tool would on quitting, and waits for it to end on its own.
async function closeInput(server) {
  const child = server.transport._process;
  child.stdin.end();
  const code = await server.exited;
  server.transport._process = undefined;  // the client's own close later has nothing left to stop
  return code;
}

// A fresh Library holding one Idrel, made by a server that has ended again.
async function libraryWithIdrel(t, s, title) {
  const maker = await connect(t, s, 'setup bot');
  const { idrel } = await okCaller(maker.client)('idrel_create', { title });
  await closeInput(maker);
  return idrel;
}

// Whole texts only: "write 1" is not counted inside "write 10".
function countIn(logs, text) {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return logs.match(new RegExp(`(?<!\\w)${escaped}(?!\\w)`, 'g'))?.length ?? 0;
}

test('three servers started together each write at once: every write is answered ok, once', async (t) => {
  const s = scratch(t);
  const idrel = await libraryWithIdrel(t, s, 'Together');
  const written = [];
  for (let round = 0; round < 8; ++round) {
    const servers = await Promise.all([0, 1, 2].map(async (who) => {
      const server = await connect(t, s, `together bot ${who}`);
      const text = `round ${round} server ${who}`;
      const r = await server.client.callTool({ name: 'idrel_log', arguments: { idrel, text } });
      assert.equal(r.isError, false, `${text}: ${JSON.stringify(r.structuredContent)}`);
      written.push(text);
      return server;
    }));
    const holders = servers.filter((x) => SERVING.test(x.stderr()));
    assert.equal(holders.length, 1, `round ${round}: one holder`);
    for (const server of servers) {
      assert.doesNotMatch(server.stderr(), /read-only/);
      assert.equal(await closeInput(server), 0);
    }
  }
  const logs = readTree(path.join(s.library, 'projects', idrel, 'log'));
  for (const text of written) assert.equal(countIn(logs, text), 1, `"${text}" is in the log once`);
});

test('a holder slow to open its Library past the short wait: the others wait for it, none says read-only', async (t) => {
  const s = scratch(t);
  const idrel = await libraryWithIdrel(t, s, 'Slow Open');
  // It holds the lock (and names itself in it) before it starts its long open. The lock is read before
  // the holder starts: a holder quicker than this test would otherwise have named itself already.
  const lockFile = path.join(s.library, '.ulvane', 'lock');
  const before = fs.readFileSync(lockFile, 'utf8');
  const slow = holder(t, { ...s, env: { ...s.env, LIBRARY_HOLDER_OPEN_DELAY_MS: '6000' } });
  const opened = slow('mode');
  for (const end = Date.now() + 5000; fs.readFileSync(lockFile, 'utf8') === before && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 10));
  }
  const t0 = Date.now();
  const writers = await Promise.all([0, 1].map((who) => connect(t, s, `waiting bot ${who}`)));
  const texts = [];
  await Promise.all(writers.flatMap((server, who) => [0, 1, 2].map(async (n) => {
    const text = `waited write ${who} ${n}`;
    texts.push(text);
    await okCaller(server.client)('idrel_log', { idrel, text });
  })));
  assert.ok(Date.now() - t0 >= 4000, 'the writes waited for the holder to open');
  assert.equal((await opened).mode, 'local');
  for (const server of writers) {
    assert.match(server.stderr(), FORWARDING);
    assert.doesNotMatch(server.stderr(), /read-only/);
  }
  const logs = readTree(path.join(s.library, 'projects', idrel, 'log'));
  for (const text of texts) assert.equal(countIn(logs, text), 1, `"${text}" is in the log once`);
});

test('the holder\'s input closed while two servers keep four writes each in flight: every write ok, once', async (t) => {
  const s = scratch(t);
  let started = 0;
  const start = () => connect(t, s, `handover bot ${++started}`);
  const first = await start();
  await first.waitForStderr(SERVING);
  const { idrel } = await okCaller(first.client)('idrel_create', { title: 'Hand Over' });
  let servers = [first, await start(), await start()];
  for (const server of servers.slice(1)) assert.match(await server.waitForStderr(FORWARDING), FORWARDING);

  const acknowledged = [];
  const failed = [];
  for (let round = 0; round < 4; ++round) {
    const [stopping] = servers.filter((x) => SERVING.test(x.stderr()) && x.transport._process);
    const senders = servers.filter((x) => x !== stopping);
    let stopped = false;
    const after = [0, 0];
    const lanes = senders.flatMap((server, who) => [0, 1, 2, 3].map(async (lane) => {
      for (let n = 0; !stopped || after[who] < 8; ++n) {
        const text = `round ${round} server ${who} lane ${lane} write ${n}`;
        const r = await server.client.callTool({ name: 'idrel_log', arguments: { idrel, text } });
        if (r.isError) failed.push(`${text}: ${JSON.stringify(r.structuredContent)}`);
        else acknowledged.push(text);
        if (stopped) ++after[who];
        if (failed.length > 0) return;
      }
    }));
    await new Promise((r) => setTimeout(r, 100));
    const ended = closeInput(stopping);
    stopped = true;
    assert.equal(await ended, 0);
    await Promise.all(lanes);
    assert.deepEqual(failed, [], `round ${round}: no write failed`);
    servers = [...senders, await start()];
    const next = servers[2];
    assert.match(await next.waitForStderr(FORWARDING), FORWARDING);
  }
  const logs = readTree(path.join(s.library, 'projects', idrel, 'log'));
  for (const text of acknowledged) assert.equal(countIn(logs, text), 1, `"${text}" is in the log once`);
  for (const server of servers) assert.doesNotMatch(server.stderr(), /read-only|may or may not/);
});
