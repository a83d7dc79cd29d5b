// ulvane-mcp --http end to end: the official SDK client over Streamable HTTP, the endpoint's checks
// with raw requests, per-token Idrel lists, and the program's own exit codes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { holder, runMcp, scratch } from './helpers.mjs';
import { auditLines, editRemote, rawExchange, remoteFile, request, rpcBody, startHttp, tokens } from './remote_helpers.mjs';

// A Library with remote access on, the listed tokens made, a free port, and a running --http.
async function served(t, names = [], change = () => {}) {
  const s = scratch(t);
  tokens(s.library, 'enable', 'true');
  const made = {};
  for (const [name, ...args] of names) made[name] = tokens(s.library, 'create', name, ...args);
  editRemote(s.library, (c) => { c.port = 0; change(c); });
  const server = await startHttp(s);
  assert.ok(server.started, server.stderr());
  return { s, server, made };
}

function rpc(port, secret, method, params, id = 1, extra = {}) {
  const body = rpcBody(method, params, id);
  const headers = { host: `127.0.0.1:${port}`, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body), ...extra };
  if (secret) headers.authorization = `Bearer ${secret}`;
  return request(port, { headers, body });
}

async function callTool(port, secret, name, args) {
  const r = await rpc(port, secret, 'tools/call', { name, arguments: args });
  assert.equal(r.status, 200, r.body);
  return JSON.parse(r.body).result;
}

function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile()).map((e) => path.join(e.parentPath ?? e.path, e.name));
}

test('the SDK client connects over HTTP, lists the tools and changes the Library', async (t) => {
  const { s, server, made } = await served(t, [['E2E Bot', 'read-write']]);
  const secret = made['E2E Bot'].secret;
  const transport = new StreamableHTTPClientTransport(new URL(server.url), {
    requestInit: { headers: { Authorization: `Bearer ${secret}` } },
  });
  const client = new Client({ name: 'sdk over http', version: '1.0.0' });
  await client.connect(transport);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 23);
  assert.equal(tools.filter((x) => x.annotations.readOnlyHint === false).length, 13);

  const ping = await client.callTool({ name: 'idrel_ping', arguments: {} });
  assert.equal(ping.isError, false);
  assert.match(JSON.stringify(ping.structuredContent), /E2E Bot \(remote\)/);
  const created = await client.callTool({ name: 'idrel_create', arguments: { title: 'Web App' } });
  assert.equal(created.isError, false, JSON.stringify(created.structuredContent));
  const id = created.structuredContent.idrel;
  assert.equal(id, 'web-app');
  const logged = await client.callTool({ name: 'idrel_log', arguments: { idrel: 'Web App', text: 'Served over HTTP.' } });
  assert.equal(logged.isError, false, JSON.stringify(logged.structuredContent));
  assert.equal(logged.content[0].text, JSON.stringify(logged.structuredContent));

  const logFile = path.join(s.library, 'projects', id, logged.structuredContent.path);
  assert.match(fs.readFileSync(logFile, 'utf8'), /Served over HTTP\./);
  const history = await client.callTool({ name: 'idrel_history', arguments: { idrel: id } });
  assert.match(JSON.stringify(history.structuredContent), /E2E Bot \(remote\)/);

  const lines = auditLines(s.library);
  const log = lines.find((l) => l.tool === 'idrel_log');
  assert.deepEqual(Object.keys(log), ['at', 'source', 'token_id', 'device', 'method', 'tool', 'idrel', 'status', 'ms']);
  assert.equal(log.source, 'loopback');
  assert.equal(log.token_id, made['E2E Bot'].id);
  assert.equal(log.device, 'E2E Bot');
  assert.equal(log.idrel, 'web-app');
  assert.equal(log.status, 200);
  assert.ok(lines.some((l) => l.method === 'initialize' && l.status === 200));
  assert.ok(lines.some((l) => l.method === 'notifications/initialized' && l.status === 202));

  // The secret is kept nowhere in the Library and never shown (looked at once the server has ended).
  await client.close();
  server.child.kill('SIGTERM');
  await server.exited;
  for (const file of filesUnder(s.library)) {
    assert.ok(!fs.readFileSync(file).includes(secret), file);
  }
  assert.ok(!server.stderr().includes(secret));
});

test('the endpoint refuses and answers by its rules', async (t) => {
  const { s, server, made } = await served(t, [['Main', 'read-write'], ['Gone', 'read-write'], ['Turned', 'read-write'],
    ['Quiet', 'read-write'], ['Rate', 'read-write']], (c) => {
    c.max_body_bytes = 0;
    c.allowed_origins = ['http://Good.Test'];
  });
  const { port } = server;
  const main = made.Main.secret;
  tokens(s.library, 'revoke', made.Gone.id);
  tokens(s.library, 'rotate', made.Turned.id);
  const ping = rpcBody('ping');
  const host = `127.0.0.1:${port}`;
  const json = (r) => JSON.parse(r.body);
  const rows = [
    ['missing secret', { host }, ping, 401, 'Missing bearer token.'],
    ['unknown secret', { host, authorization: 'Bearer ulv_nobody' }, ping, 401, 'Unknown or revoked token.'],
    ['revoked secret', { host, authorization: `Bearer ${made.Gone.secret}` }, ping, 401, 'Unknown or revoked token.'],
    ['rotated-away secret', { host, authorization: `Bearer ${made.Turned.secret}` }, ping, 401, 'Unknown or revoked token.'],
    ['a foreign Host', { host: 'evil.test', authorization: `Bearer ${main}` }, ping, 403, 'Host not allowed.'],
    ['an IPv6 Host', { host: `[::1]:${port}`, authorization: `Bearer ${main}` }, ping, 403, 'Host not allowed.'],
    ['no Host', { authorization: `Bearer ${main}` }, ping, 403, 'Host not allowed.'],
    ['LOCALHOST passes', { host: `LOCALHOST:${port}`, authorization: `Bearer ${main}` }, ping, 200, null],
    ['a foreign Origin', { host, origin: 'http://evil.test', authorization: `Bearer ${main}` }, ping, 403, 'Origin not allowed.'],
    ['a listed Origin in other case', { host, origin: 'HTTP://GOOD.TEST', authorization: `Bearer ${main}` }, ping, 200, null],
    ['one byte over the cap', { host, authorization: `Bearer ${main}` }, ping.padEnd(1025, ' '), 413, 'Request is over the size cap.'],
    ['chunked over the cap', { host, authorization: `Bearer ${main}`, 'transfer-encoding': 'chunked' }, ping.padEnd(1100, ' '), 413,
      'Request is over the size cap.'],
    ['truncated JSON', { host, authorization: `Bearer ${main}` }, '{"jsonrpc":"2.0","id":1', 400, 'Parse error.'],
    ['a batch', { host, authorization: `Bearer ${main}` }, '[]', 400, 'Send one JSON-RPC message per request.'],
  ];
  for (const [name, headers, body, status, message] of rows) {
    if (!headers['transfer-encoding']) headers['content-length'] = Buffer.byteLength(body);
    const r = await request(port, { headers, body });
    assert.equal(r.status, status, `${name}: ${r.body}`);
    if (message) {
      assert.deepEqual(json(r), { error: { code: json(r).error.code, message }, id: null, jsonrpc: '2.0' }, name);
    }
    assert.equal(r.headers['www-authenticate'], status === 401 ? 'Bearer realm="ulvane"' : undefined, name);
  }

  // Off and paused, read afresh from the settings for each request.
  for (const [setting, message] of [['enable', 'Ulvane remote is off.'], ['pause', 'Ulvane remote is paused. Try again later.']]) {
    tokens(s.library, setting, setting === 'enable' ? 'false' : 'true');
    const r = await rpc(port, main, 'ping');
    assert.equal(r.status, 503);
    assert.equal(json(r).error.message, message);
    tokens(s.library, setting, setting === 'enable' ? 'true' : 'false');
  }

  editRemote(s.library, (c) => { c.rate_per_minute = 2; });
  const rated = [];
  for (let k = 0; k < 3; k++) rated.push(await rpc(port, made.Rate.secret, 'ping'));
  assert.deepEqual(rated.map((r) => r.status), [200, 200, 429]);
  assert.equal(rated[2].headers['retry-after'], '60');
  assert.equal(json(rated[2]).error.code, -32004);
  editRemote(s.library, (c) => { c.rate_per_minute = 120; });

  // A notification: 202, empty, and the token's last use is not recorded.
  const note = '{"jsonrpc":"2.0","method":"notifications/initialized"}';
  const quiet = await request(port, {
    headers: { host, authorization: `Bearer ${made.Quiet.secret}`, 'content-length': note.length }, body: note,
  });
  assert.equal(quiet.status, 202);
  assert.equal(quiet.body, '');
  const quietToken = JSON.parse(fs.readFileSync(remoteFile(s.library), 'utf8')).tokens.find((x) => x.id === made.Quiet.id);
  assert.equal(quietToken.last_used, null);

  // Other methods and paths get fixed answers and leave no audit line.
  const before = auditLines(s.library).length;
  for (const [method, target, status, text] of [
    ['GET', '/mcp', 405, 'This endpoint takes POST only (stateless MCP, no event stream).'],
    ['DELETE', '/mcp', 405, 'This endpoint takes POST only (stateless MCP, no event stream).'],
    ['PUT', '/mcp', 405, ''],
    ['POST', '/mcp/', 404, 'Not found. The Ulvane MCP endpoint is /mcp.'],
  ]) {
    const r = await request(port, { method, target, headers: { host, 'content-length': 0 }, body: '' });
    assert.equal(r.status, status, `${method} ${target}`);
    assert.equal(r.body, text);
    if (text.startsWith('This')) assert.equal(r.headers.allow, 'POST');
  }
  assert.equal(auditLines(s.library).length, before);

  // A declared length over the cap is refused before the token is looked at.
  const declared = await rawExchange(port, [`POST /mcp HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 5000\r\n\r\n`]);
  assert.match(declared, /^HTTP\/1\.1 413 /);
  assert.match(declared, /\r\nConnection: close\r\n/i);

  // Expect: 100-continue gets its interim answer before the body is sent.
  const head = `POST /mcp HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${main}\r\nExpect: 100-continue\r\n` +
    `Content-Length: ${ping.length}\r\nConnection: close\r\n\r\n`;
  let sentBody = false;
  const continued = await rawExchange(port, [head], {
    between: (got, socket) => {
      if (!sentBody && got.startsWith('HTTP/1.1 100 Continue\r\n\r\n')) {
        sentBody = true;
        socket.write(ping);
      }
    },
  });
  assert.ok(sentBody, continued);
  assert.match(continued, /^HTTP\/1\.1 100 Continue\r\n\r\nHTTP\/1\.1 200 OK\r\n/);

  // A refused POST whose body is itself a whole POST: the inner one never runs.
  const inner = rpcBody('tools/call', { name: 'idrel_create', arguments: { title: 'Smuggled' } });
  const innerRequest = `POST /mcp HTTP/1.1\r\nHost: ${host}\r\nAuthorization: Bearer ${main}\r\n` +
    `Content-Length: ${inner.length}\r\n\r\n${inner}`;
  const smuggled = await rawExchange(port, [`POST /mcp HTTP/1.1\r\nHost: ${host}\r\nContent-Length: ${innerRequest.length}\r\n\r\n`,
    innerRequest]);
  assert.equal((smuggled.match(/HTTP\/1\.1 /g) ?? []).length, 1, smuggled);
  assert.match(smuggled, /^HTTP\/1\.1 401 /);
  assert.ok(!fs.existsSync(path.join(s.library, 'projects', 'smuggled')));
});

test('thirty-one bad tokens in a minute leave thirty audit lines', async (t) => {
  const { s, server } = await served(t);
  for (let k = 0; k < 31; k++) {
    const r = await rpc(server.port, `ulv_wrong${k}`, 'ping');
    assert.equal(r.status, 401);
  }
  assert.equal(auditLines(s.library).filter((l) => l.status === 401).length, 30);
});

test('a list-limited token sees and changes only its Idrels', async (t) => {
  const { s, server, made } = await served(t, [['All', 'read-write'], ['Listed', 'read-write', '--idrels', 'Alpha,Later'],
    ['Reader', 'read-only', '--idrels', 'Alpha']]);
  const { port } = server;
  const all = made.All.secret;
  const listed = made.Listed.secret;
  for (const title of ['Alpha', 'Beta']) assert.equal((await callTool(port, all, 'idrel_create', { title })).isError, false);

  const list = (await callTool(port, listed, 'idrel_list', {})).structuredContent;
  assert.deepEqual(list.idrels.map((i) => i.id), ['alpha']);
  assert.equal(list.count, 1);

  for (const args of [{ idrel: 'beta', path: 'idrel.md' }, ['beta', 'idrel.md']]) {
    const r = await callTool(port, listed, 'idrel_read', args);
    assert.equal(r.isError, true);
    assert.equal(r.structuredContent.error, 'refused');
    assert.match(r.structuredContent.message, /can't use the Idrel "beta": it isn't on this token's Idrel list/);
  }
  const refusedLine = auditLines(s.library).filter((l) => l.tool === 'idrel_read').at(-1);
  assert.equal(refusedLine.status, 403);
  assert.equal(refusedLine.idrel, 'beta');

  const missing = await callTool(port, listed, 'idrel_read', { idrel: 'Later', path: 'idrel.md' });
  assert.equal(missing.structuredContent.error, 'not_created_yet');
  const wrote = await callTool(port, listed, 'idrel_log', { idrel: 'Later', text: 'First line.' });
  assert.equal(wrote.isError, false, JSON.stringify(wrote.structuredContent));
  assert.equal(wrote.structuredContent.idrel, 'later');
  assert.ok(fs.existsSync(path.join(s.library, 'projects', 'later', 'idrel.md')));

  const made2 = await callTool(port, listed, 'idrel_create', { title: 'Gamma' });
  assert.equal(made2.structuredContent.added_to_token, true);
  const stored = JSON.parse(fs.readFileSync(remoteFile(s.library), 'utf8')).tokens.find((x) => x.id === made.Listed.id);
  assert.deepEqual(stored.idrels, ['Alpha', 'Later', 'gamma']);

  const reader = made.Reader.secret;
  const add = await callTool(port, reader, 'task_add', { idrel: 'alpha', title: 'No' });
  assert.match(add.structuredContent.message, /^The token "Reader" is read-only, so it can't call task_add\./);
  const create = await callTool(port, reader, 'idrel_create', { title: 'No' });
  assert.match(create.structuredContent.message, /^The token "Reader" is read-only, so it can't create Idrels\./);
});

test('--http starts only with remote access on, once per port, and forwards beside a lock holder', async (t) => {
  const s = scratch(t);
  const off = await runMcp(['--http', '--library', s.library], { env: s.env });
  assert.equal(off.code, 3);
  assert.match(off.stderr, /ulvane-mcp: holding the library lock[^\n]*\nulvane-mcp: the remote bridge is off for this library\. Turn it on in the Ulvane app \(Connect > Remote\) first\.\n$/);

  tokens(s.library, 'enable', 'true');
  fs.writeFileSync(remoteFile(s.library), '{"enabled": true,');
  const invalid = await runMcp(['--http', '--library', s.library], { env: s.env });
  assert.equal(invalid.code, 3);
  assert.match(invalid.stderr, /the remote bridge is off for this library/);

  fs.rmSync(remoteFile(s.library));
  tokens(s.library, 'enable', 'true');
  const bot = tokens(s.library, 'create', 'Side Bot', 'read-write');
  const app = holder(t, s);
  assert.equal((await app('mode')).mode, 'local');
  editRemote(s.library, (c) => { c.port = 0; });
  const first = await startHttp(s, { args: ['--bot', 'ignored'] });
  assert.ok(first.started, first.stderr());
  assert.match(first.stderr(), /forwarding every call to it/);
  const created = await callTool(first.port, bot.secret, 'idrel_create', { title: 'Forwarded' });
  assert.equal(created.isError, false, JSON.stringify(created.structuredContent));
  const seen = await app('call idrel_list {}');
  assert.deepEqual(seen.idrels.map((i) => i.id), ['forwarded']);

  editRemote(s.library, (c) => { c.port = first.port; });
  const second = await runMcp(['--http', '--library', s.library], { env: s.env });
  assert.equal(second.code, 1);
  assert.match(second.stderr, /\nError: [^\n]+\n$/);
});
