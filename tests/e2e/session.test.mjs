// ulvane-mcp as an AI tool meets it: the official MCP SDK client over stdio on a temporary Library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, runMcp, scratch } from './helpers.mjs';

// The lock holder announces the pipe it serves other Ulvane servers on; that note comes once the
// Backend starts the Library pipe server when it attaches.
const NEEDS_PIPE = 'the pipe server start note comes with the Library pipe';

const TOOLS = [
  ['idrel_list', true], ['idrel_brief', true], ['idrel_search', true], ['idrel_read', true],
  ['idrel_note', false], ['idrel_update', false], ['idrel_write', false], ['idrel_log', false],
  ['idrel_decide', false], ['task_add', false], ['task_list', true], ['task_claim', false],
  ['task_update', false], ['task_complete', false], ['idrel_handoff', false], ['idrel_create', false],
  ['idrel_history', true], ['idrel_ingest_chat', false], ['idrel_catch_up', true], ['idrel_ping', true],
  ['idrel_recall', true], ['idrel_focus', true], ['idrel_compress', false],
];

test('server name, version, protocol version and instructions', async (t) => {
  const s = scratch(t);
  const { client, received } = await connect(t, s);
  assert.deepEqual(client.getServerVersion(), { name: 'ulvane', version: '0.9.5' });
  const initialize = received.find((m) => m.result?.serverInfo);
  assert.deepEqual(Object.keys(initialize.result), ['protocolVersion', 'capabilities', 'serverInfo', 'instructions']);
  // The SDK asks for the newest version it knows, which the server speaks as asked.
  assert.equal(initialize.result.protocolVersion, '2025-11-25');
  assert.deepEqual(client.getServerCapabilities(), { prompts: {}, resources: {}, tools: {} });
  const instructions = client.getInstructions();
  const lines = instructions.split('\n');
  assert.equal(lines.length, 13);
  assert.equal(lines[0], "You are connected to Ulvane, the user's project memory. Every session:");
  assert.ok(!instructions.endsWith('\n'));
});

test('the lock holder says where it serves other Ulvane servers', { skip: NEEDS_PIPE }, async (t) => {
  const s = scratch(t);
  const { waitForStderr } = await connect(t, s);
  const lockNote = /^ulvane-mcp: holding the library lock; serving other Ulvane servers on /m;
  assert.match(await waitForStderr(lockNote), lockNote);
});

test('after a clean close a second server announces the lock itself', { skip: NEEDS_PIPE }, async (t) => {
  const s = scratch(t);
  const first = await connect(t, s);
  await first.client.close();
  assert.equal(await first.exited, 0);
  const second = await connect(t, s);
  await second.client.listTools();
  assert.match(await second.waitForStderr(/holding the library lock/), /holding the library lock/);
});

test('the 23 tools in order, with annotations and input schemas', async (t) => {
  const s = scratch(t);
  const { client } = await connect(t, s);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((x) => x.name), TOOLS.map(([name]) => name));
  for (const [i, [name, readOnly]] of TOOLS.entries()) {
    const tool = tools[i];
    assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema', 'annotations'], name);
    assert.deepEqual(tool.annotations, { readOnlyHint: readOnly, destructiveHint: false, openWorldHint: false }, name);
    assert.ok(tool.description.length > 0, name);
    // Self-contained object schemas: clients refuse a whole list over one root that is not an object.
    assert.equal(tool.inputSchema.type, 'object', name);
    assert.equal(typeof tool.inputSchema.properties, 'object', name);
  }
  // The list is built once: a second request gets the very same definitions.
  assert.deepEqual((await client.listTools()).tools, tools);
});

test('the four prompts', async (t) => {
  const s = scratch(t);
  const { client } = await connect(t, s);
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ['start-work', 'recall', 'wrap-up', 'idrel-this-chat']);
  assert.deepEqual(prompts[1].arguments.map((a) => [a.name, a.required]), [['idrel', true], ['task', true]]);
  const got = await client.getPrompt({ name: 'recall', arguments: { idrel: ' web-app ', task: 'ship the release' } });
  assert.equal(got.description, prompts[1].description);
  assert.equal(got.messages.length, 1);
  assert.equal(got.messages[0].role, 'user');
  assert.ok(got.messages[0].content.text.startsWith(
    'Before you start, call idrel_recall with idrel="web-app" and task="ship the release". \n                 Follow'));
  await assert.rejects(client.getPrompt({ name: 'recall', arguments: { idrel: 'web-app' } }),
    (e) => e.code === -32602 && e.message.includes("The recall prompt needs a 'task' argument."));
});

test('resources: the template, an empty Library, and reads through idrel_read', async (t) => {
  const s = scratch(t);
  const { client } = await connect(t, s);
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates, [{
    uriTemplate: 'ulvane://{idrel}/{file}', name: 'idrel-file',
    description: 'A file in an Idrel, e.g. ulvane://velmar-3d/idrel.md', mimeType: 'text/markdown',
  }]);
  assert.deepEqual((await client.listResources()).resources, []);

  const created = await client.callTool({ name: 'idrel_create', arguments: { title: 'Web App' } });
  assert.equal(created.isError, false);
  const id = created.structuredContent.idrel;
  const { resources } = await client.listResources();
  const uris = resources.map((r) => r.uri);
  assert.ok(uris.includes(`ulvane://${id}/idrel.md`), uris.join(' '));
  assert.ok(uris.every((u) => !u.startsWith(`ulvane://${id}/log/`)));
  for (const r of resources) assert.equal(r.mimeType, 'text/markdown');

  const read = await client.readResource({ uri: `ulvane://${id}/idrel.md` });
  assert.equal(read.contents.length, 1);
  assert.equal(read.contents[0].uri, `ulvane://${id}/idrel.md`);
  assert.equal(read.contents[0].text, fs.readFileSync(path.join(s.library, 'projects', id, 'idrel.md'), 'utf8'));
  await assert.rejects(client.readResource({ uri: 'ulvane://nope' }),
    (e) => e.code === -32602 && e.message.includes('Resource URIs look like ulvane://<idrel>/<file>.'));
  await assert.rejects(client.readResource({ uri: `ulvane://${id}/missing.md` }), (e) => e.code === -32002);
});

test('tool calls reach the Library files', async (t) => {
  const s = scratch(t);
  const { client } = await connect(t, s);
  const created = await client.callTool({ name: 'idrel_create', arguments: { title: 'Road Test' } });
  const id = created.structuredContent.idrel;
  assert.ok(fs.existsSync(path.join(s.library, 'projects', id, 'idrel.md')));

  const logged = await client.callTool({ name: 'idrel_log', arguments: { idrel: id, text: 'Drove the main road.' } });
  assert.equal(logged.isError, false);
  assert.equal(logged.content.length, 1);
  assert.equal(logged.content[0].type, 'text');
  assert.deepEqual(JSON.parse(logged.content[0].text), logged.structuredContent);
  const logFile = path.join(s.library, 'projects', id, logged.structuredContent.path);
  assert.match(fs.readFileSync(logFile, 'utf8'), /Drove the main road\./);

  const ping = await client.callTool({ name: 'idrel_ping', arguments: {} });
  assert.equal(ping.isError, false);

  const bad = await client.callTool({ name: 'idrel_read', arguments: { idrel: 'no-such-idrel', path: 'idrel.md' } });
  assert.equal(bad.isError, true);
  assert.equal(bad.structuredContent.ok, false);
  assert.equal(bad.structuredContent.error, 'not_found');

  await assert.rejects(client.callTool({ name: 'IDREL_PING', arguments: {} }),
    (e) => e.code === -32602 && e.message.includes("Unknown tool 'IDREL_PING'."));

  const activity = fs.readFileSync(path.join(s.library, '.ulvane', 'activity.log'), 'utf8');
  assert.match(activity, /"bot":"e2e client"/);
  assert.match(activity, /"kind":"bot_connected"/);
});

test('closing the client ends the program with exit 0 and frees the lock', async (t) => {
  const s = scratch(t);
  const first = await connect(t, s);
  await first.client.listTools();
  await first.client.close();
  assert.equal(await first.exited, 0);
  // A second server on the same Library now takes the lock itself: a write goes through instead of
  // being refused as read-only.
  const second = await connect(t, s);
  const created = await second.client.callTool({ name: 'idrel_create', arguments: { title: 'After Close' } });
  assert.equal(created.isError, false, JSON.stringify(created.structuredContent));
  assert.ok(fs.existsSync(path.join(s.library, 'projects', created.structuredContent.idrel, 'idrel.md')));
  assert.doesNotMatch(second.stderr(), /read-only/);
});

test('standard input closed before initialize: "Error: " and exit 1', async (t) => {
  const s = scratch(t);
  const r = await runMcp(['--library', s.library], { env: s.env, input: '' });
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  // The "Error: " line is the last one, after whatever note opening the Library wrote.
  assert.match(r.stderr, /(^|\n)Error: [^\n]+\n$/);
  // The Library is opened before the session begins.
  assert.ok(fs.existsSync(s.library));
});

test('raw lines: every answer is one JSON line, errors and the session going on', async (t) => {
  const s = scratch(t);
  const init = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  const lines = [
    JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'tools/list' }),
    init,
    'this is not json',
    '['.repeat(200) + ']'.repeat(200),
    JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'no/such' }),
    JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'Idrel_Ping' } }),
    JSON.stringify({ jsonrpc: '2.0', id: 4, method: 'tools/list' }),
  ];
  const r = await runMcp(['--library', s.library], { env: s.env, input: lines.join('\n') + '\n' });
  assert.equal(r.code, 0, r.stderr);
  const out = r.stdout.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
  const byId = (id) => out.filter((m) => m.id === id);
  assert.equal(byId(0)[0].error.code, -32602);
  assert.equal(byId(1)[0].result.protocolVersion, '2025-06-18');
  assert.deepEqual(byId(null).map((m) => m.error.code), [-32700, -32700]);
  assert.deepEqual(byId(2)[0].error, { code: -32601, message: 'no/such' });
  assert.deepEqual(byId(3)[0].error, { code: -32602, message: "Unknown tool 'Idrel_Ping'." });
  assert.equal(byId(4)[0].result.tools.length, 23);
});
