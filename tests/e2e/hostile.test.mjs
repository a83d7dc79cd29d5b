// ulvane-mcp against careless or hostile input: every request with an id gets its answer with that
// id, nothing odd is stored, and a huge search does not keep other clients waiting.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, mcpBin, scratch } from './helpers.mjs';
import { editRemote, request, startHttp, tokens } from './remote_helpers.mjs';

const init = (name = 'raw') => JSON.stringify({ jsonrpc: '2.0', id: 'init', method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name, version: '1' } } });
const callLine = (id, name, args) => `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":` +
  `{"name":"${name}","arguments":${args}}}`;

// Runs ulvane-mcp on raw input lines, one after the other's answer, and gives back the output lines.
function rawSession(s, args, lines, { cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(mcpBin, args, { env: s.env, cwd, stdio: 'pipe' });
    let stdout = '';
    let stderr = '';
    let sent = 0;
    const sendNext = () => {
      if (sent < lines.length) child.stdin.write(lines[sent++] + '\n');
      else child.stdin.end();
    };
    child.stdout.setEncoding('utf8').on('data', (d) => {
      const before = stdout.split('\n').length;
      stdout += d;
      for (let i = before; i < stdout.split('\n').length; ++i) sendNext();
    });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stderr, lines: stdout.split('\n').filter((l) => l !== '') }));
    sendNext();
  });
}

test('raw lines: ids echoed as sent, a lone surrogate read as U+FFFD and answered', async (t) => {
  const s = scratch(t);
  const lines = [
    init(),
    callLine('"c"', 'idrel_create', '{"title":"Raw Road"}'),
    callLine('123456789012345678901234567890', 'idrel_log', '{"idrel":"raw-road","text":"cut \\udbff here"}'),
    '{"jsonrpc":"2.0","id":-0,"method":"ping"}',
    '{"jsonrpc":"2.0","id":7,"method":',
  ];
  const r = await rawSession(s, ['--library', s.library], lines);
  assert.equal(r.code, 0, r.stderr);
  const logged = r.lines.find((l) => l.startsWith('{"jsonrpc":"2.0","id":123456789012345678901234567890,"result":'));
  assert.ok(logged, r.lines.join('\n'));
  const result = JSON.parse(logged).result;
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  const month = fs.readFileSync(path.join(s.library, 'projects', 'raw-road', result.structuredContent.path), 'utf8');
  assert.match(month, /cut \uFFFD here/);
  assert.ok(r.lines.includes('{"jsonrpc":"2.0","id":-0,"result":{}}'), r.lines.join('\n'));
  const broken = JSON.parse(r.lines.at(-1));
  assert.deepEqual(broken, { jsonrpc: '2.0', id: null,
    error: { code: -32700, message: 'Parse error: the JSON text ends before its value is complete.' } });
});

test('over HTTP too: ids echoed as sent, a lone surrogate read as U+FFFD and answered', async (t) => {
  const s = scratch(t);
  tokens(s.library, 'enable', 'true');
  const { secret } = tokens(s.library, 'create', 'Raw Bot', 'read-write');
  editRemote(s.library, (c) => { c.port = 0; });
  const server = await startHttp(s);
  assert.ok(server.started, server.stderr());
  const post = async (body) => {
    const r = await request(server.port, { body, headers: { host: `127.0.0.1:${server.port}`,
      'content-type': 'application/json', 'content-length': Buffer.byteLength(body), authorization: `Bearer ${secret}` } });
    assert.equal(r.status, 200, r.body);
    return r.body;
  };
  const created = JSON.parse(await post(callLine('"c"', 'idrel_create', '{"title":"Raw Web"}')));
  assert.equal(created.result.isError, false, JSON.stringify(created.result.structuredContent));
  const logged = await post(callLine('123456789012345678901234567890', 'idrel_log',
    '{"idrel":"raw-web","text":"cut \\udbff here"}'));
  assert.ok(logged.startsWith('{"id":123456789012345678901234567890,"jsonrpc":"2.0","result":'), logged);
  const result = JSON.parse(logged).result;
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  const month = fs.readFileSync(path.join(s.library, 'projects', 'raw-web', result.structuredContent.path), 'utf8');
  assert.match(month, /cut \uFFFD here/);
  assert.equal(await post('{"jsonrpc":"2.0","id":-0,"method":"ping"}'), '{"id":-0,"jsonrpc":"2.0","result":{}}');
});

test('control characters are refused in texts, titles and bot names; nothing is written', async (t) => {
  const s = scratch(t);
  const { client } = await connect(t, s);
  const id = (await client.callTool({ name: 'idrel_create', arguments: { title: 'Clean Road' } })).structuredContent.idrel;
  const dir = path.join(s.library, 'projects', id);
  const before = fs.readdirSync(dir, { recursive: true }).sort();
  const cases = [
    ['idrel_log', { idrel: id, text: 'a\u0000b' }, 'text', 'U+0000'],
    ['idrel_log', { idrel: id, text: 'colour \u001b[31m' }, 'text', 'U+001B'],
    ['idrel_create', { title: 'Bad\u0000Title' }, 'title', 'U+0000'],
    ['task_add', { idrel: id, title: 'Fix', detail: 'x\u0007' }, 'detail', 'U+0007'],
  ];
  for (const [name, args, field, char] of cases) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, name);
    assert.equal(r.structuredContent.error, 'invalid');
    assert.equal(r.structuredContent.message, `Bad input for ${name}: field \`${field}\` holds control character ` +
      `${char}; only tab, line feed and carriage return are allowed.`);
  }
  assert.deepEqual(fs.readdirSync(dir, { recursive: true }).sort(), before);
  assert.deepEqual(fs.readdirSync(path.join(s.library, 'projects')), [id]);

  // DEL is not a C0 control character, and tab, line feed and carriage return stay allowed.
  const ok = await client.callTool({ name: 'idrel_log', arguments: { idrel: id, text: 'del \u007f tab\there' } });
  assert.equal(ok.isError, false, JSON.stringify(ok.structuredContent));

  // A bot whose name holds one writes nothing either.
  const bad = await connect(t, s, 'bad\u001bbot');
  const r = await bad.client.callTool({ name: 'idrel_log', arguments: { idrel: id, text: 'hello' } });
  assert.equal(r.structuredContent.error, 'invalid');
  assert.equal(r.structuredContent.message, 'Bad input for idrel_log: the bot name holds control character U+001B; ' +
    'only tab, line feed and carriage return are allowed.');
  assert.ok(!fs.readdirSync(path.join(s.library, 'bots')).some((f) => f.startsWith('bad')));
});

test('~/ in --library and ULVANE_LIBRARY is the home folder', async (t) => {
  const s = scratch(t);
  for (const [args, env, folder] of [
    [['--library', '~/From Option'], {}, 'From Option'],
    [[], { ULVANE_LIBRARY: '~/From Env' }, 'From Env'],
  ]) {
    const r = await rawSession({ env: { ...s.env, ...env } }, args,
      [init(), callLine(1, 'idrel_create', '{"title":"Home"}')], { cwd: s.root });
    assert.equal(r.code, 0, r.stderr);
    assert.ok(fs.existsSync(path.join(s.env.HOME, folder, 'projects', 'home', 'idrel.md')), folder);
  }
  assert.ok(!fs.existsSync(path.join(s.root, '~')));
});

test('a 300-character workflow name is invalid in plain words', async (t) => {
  const s = scratch(t);
  const { client } = await connect(t, s);
  const id = (await client.callTool({ name: 'idrel_create', arguments: { title: 'Long Names' } })).structuredContent.idrel;
  const r = await client.callTool({ name: 'idrel_write',
    arguments: { idrel: id, path: `workflows/${'w'.repeat(300)}.md`, content: '# W\n' } });
  assert.equal(r.structuredContent.error, 'invalid');
  assert.match(r.structuredContent.message, /^The name 'w+…' is too long for a file name \(at most 255 bytes\)\./);
});

test('a 4 MB search is answered while a second client writes', async (t) => {
  const s = scratch(t);
  const first = await connect(t, s, 'searcher');
  await first.waitForStderr(/serving other Ulvane servers on /);
  const id = (await first.client.callTool({ name: 'idrel_create', arguments: { title: 'Big Query' } }))
    .structuredContent.idrel;
  await first.client.callTool({ name: 'idrel_log', arguments: { idrel: id, text: 'w '.repeat(900) } });
  const second = await connect(t, s, 'writer');
  await second.waitForStderr(/forwarding every call/);

  const query = 'w '.repeat(2 * 1024 * 1024);
  const search = first.client.callTool({ name: 'idrel_search', arguments: { query } }, undefined, { timeout: 60000 });
  const log = second.client.callTool({ name: 'idrel_log', arguments: { idrel: id, text: 'Still served.' } });
  const [found, logged] = await Promise.all([search, log]);
  assert.equal(found.isError, false, JSON.stringify(found.structuredContent).slice(0, 300));
  assert.equal(found.structuredContent.count, 1);
  assert.equal(found.structuredContent.query.length, query.length);
  assert.equal(logged.isError, false, JSON.stringify(logged.structuredContent));
});
