// ulvane-mcp as an AI tool meets it: the official MCP SDK client over stdio on a temporary Library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { connect, runMcp, scratch } from './helpers.mjs';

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

test('the lock holder says where it serves other Ulvane servers', async (t) => {
  const s = scratch(t);
  const { waitForStderr } = await connect(t, s);
  const lockNote = /^ulvane-mcp: holding the library lock; serving other Ulvane servers on /m;
  assert.match(await waitForStderr(lockNote), lockNote);
});

test('after a clean close a second server announces the lock itself', async (t) => {
  const s = scratch(t);
  const first = await connect(t, s);
  await first.client.close();
  assert.equal(await first.exited, 0);
  const second = await connect(t, s);
  await second.client.listTools();
  assert.match(await second.waitForStderr(/holding the library lock/), /holding the library lock/);
});

test('a second server on the same Library forwards its calls to the lock holder', async (t) => {
  const s = scratch(t);
  const holder = await connect(t, s, 'holder bot');
  await holder.waitForStderr(/serving other Ulvane servers on /);
  const second = await connect(t, s, 'second bot');
  assert.match(await second.waitForStderr(/forwarding every call/),
    /^ulvane-mcp: another Ulvane server \(pid \d+\) holds this library; forwarding every call to it/m);
  const created = await second.client.callTool({ name: 'idrel_create', arguments: { title: 'Forwarded' } });
  assert.equal(created.isError, false, JSON.stringify(created.structuredContent));
  const id = created.structuredContent.idrel;
  await second.client.callTool({ name: 'idrel_log', arguments: { idrel: id, text: 'Sent through the pipe.' } });
  // The holder sees the other server's writes at once, and the activity names the second bot.
  const read = await holder.client.callTool({ name: 'idrel_read', arguments: { idrel: id, path: 'idrel.md' } });
  assert.equal(read.isError, false, JSON.stringify(read.structuredContent));
  const activity = fs.readFileSync(path.join(s.library, '.ulvane', 'activity.log'), 'utf8');
  assert.match(activity, /"bot":"second bot"[^\n]*"tool":"idrel_log"|"tool":"idrel_log"[^\n]*"bot":"second bot"/);
  assert.doesNotMatch(second.stderr(), /read-only/);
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

  // Links never lead the listing out of the Idrel, neither a linked folder nor a linked file.
  const outside = path.join(s.root, 'outside');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'secret.md'), 'not for the listing\n');
  fs.symlinkSync(outside, path.join(s.library, 'projects', id, 'linked'));
  fs.symlinkSync(path.join(outside, 'secret.md'), path.join(s.library, 'projects', id, 'out.md'));
  const after = (await client.listResources()).resources.map((r) => r.uri);
  assert.deepEqual(after, uris);
  await assert.rejects(client.readResource({ uri: `ulvane://${id}/out.md` }),
    (e) => e.message.includes('That path points outside the Idrel.'));

  const read = await client.readResource({ uri: `ulvane://${id}/idrel.md` });
  assert.equal(read.contents.length, 1);
  assert.equal(read.contents[0].uri, `ulvane://${id}/idrel.md`);
  assert.equal(read.contents[0].text, fs.readFileSync(path.join(s.library, 'projects', id, 'idrel.md'), 'utf8'));
  await assert.rejects(client.readResource({ uri: 'ulvane://nope' }),
    (e) => e.code === -32602 && e.message.includes('Resource URIs look like ulvane://<idrel>/<file>.'));
  await assert.rejects(client.readResource({ uri: `ulvane://${id}/missing.md` }), (e) => e.code === -32002);
});

test('every built tool, through the SDK, and the files it leaves', async (t) => {
  const s = scratch(t);
  const { client, exited } = await connect(t, s);
  const hints = [];
  const call = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, false, `${name}: ${JSON.stringify(r.structuredContent)}`);
    assert.equal(r.content.length, 1);
    assert.equal(r.content[0].type, 'text');
    assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
    hints.push([name, r.structuredContent.hints]);
    return r.structuredContent;
  };
  const id = (await call('idrel_create', { title: 'Road Test' })).idrel;
  const dir = path.join(s.library, 'projects', id);
  const file = (rel) => fs.readFileSync(path.join(dir, rel), 'utf8');
  for (const f of ['idrel.md', 'tasks.md', 'decisions.md', 'inbox.md']) assert.ok(fs.existsSync(path.join(dir, f)), f);

  const listed = await call('idrel_list', {});
  assert.deepEqual(listed.idrels.map((x) => [x.id, x.title]), [[id, 'Road Test']]);

  const read = await call('idrel_read', { idrel: id, path: 'idrel.md' });
  assert.equal(read.content, file('idrel.md'));
  await call('idrel_update', { idrel: id, path: 'idrel.md', section: 'Goal', content: 'Drive the main road.',
    mode: 'replace', base_hash: read.hash });
  assert.match(file('idrel.md'), /## Goal\nDrive the main road\.\n/);

  await call('idrel_write', { idrel: id, path: 'workflows/road.md', content: '# Road\n\nGravel ahead.\n' });
  assert.equal(file('workflows/road.md'), '# Road\n\nGravel ahead.\n');
  const found = await call('idrel_search', { query: 'gravel' });
  assert.deepEqual(found.results.map((r) => [r.idrel, r.path]), [[id, 'workflows/road.md']]);

  const logged = await call('idrel_log', { idrel: id, text: 'Drove the main road.' });
  assert.match(file(logged.path), /Drove the main road\./);

  const task = (await call('task_add', { idrel: id, title: 'Fix the bridge', priority: 'p1' })).task_id;
  assert.deepEqual((await call('task_list', { idrel: id })).tasks.map((x) => [x.id, x.title]), [[task, 'Fix the bridge']]);
  assert.equal((await call('task_claim', { idrel: id, task_id: task })).claimed_by, 'e2e-client');
  await call('task_update', { idrel: id, task_id: task, note: 'Half done.' });
  await call('task_complete', { idrel: id, task_id: task, result: 'Bridge fixed.' });
  const tasks = file('tasks.md');
  assert.match(tasks, new RegExp(`## Done\\n- \\[x\\] ${task} Fix the bridge`));
  assert.match(tasks, /Half done\.\n[^]*result: Bridge fixed\./);

  assert.equal((await call('idrel_ping', {})).message, 'Ulvane is connected. Hi, e2e client!');
  // The reply hints of the session: the reminder once three writes are done (again on the eighth and
  // with task_complete), the workflow the log text matches; the first call's brief covers the Idrel.
  const handoff = 'No handoff yet this session; call idrel_handoff before you stop.';
  assert.deepEqual(hints, [
    ['idrel_create', []], ['idrel_list', []], ['idrel_read', []], ['idrel_update', []], ['idrel_write', [handoff]],
    ['idrel_search', [handoff]], ['idrel_log', ["Workflow 'Road' matches this; call idrel_recall first."]],
    ['task_add', []], ['task_list', []], ['task_claim', []], ['task_update', []], ['task_complete', [handoff]],
    ['idrel_ping', [handoff]],
  ]);

  const bad = await client.callTool({ name: 'idrel_read', arguments: { idrel: 'no-such-idrel', path: 'idrel.md' } });
  assert.equal(bad.isError, true);
  assert.equal(bad.structuredContent.ok, false);
  assert.equal(bad.structuredContent.error, 'not_found');
  const refused = await client.callTool({ name: 'idrel_write', arguments: { idrel: id, path: 'tasks.md', content: 'x' } });
  assert.equal(refused.structuredContent.error, 'refused');
  assert.match(file('tasks.md'), /Fix the bridge/);
  await assert.rejects(client.callTool({ name: 'IDREL_PING', arguments: {} }),
    (e) => e.code === -32602 && e.message.includes("Unknown tool 'IDREL_PING'."));

  const activity = fs.readFileSync(path.join(s.library, '.ulvane', 'activity.log'), 'utf8');
  assert.match(activity, /"bot":"e2e client"/);
  assert.match(activity, /"kind":"bot_connected"/);

  // Once the program has ended, every write is in the Library's history.
  await client.close();
  assert.equal(await exited, 0);
  const git = spawnSync('git', ['--git-dir', path.join(s.library, '.ulvane', 'history'), 'log', '--name-only',
    '--format=%s'], { encoding: 'utf8' });
  assert.equal(git.status, 0, git.stderr);
  for (const f of ['idrel.md', 'tasks.md', 'workflows/road.md', logged.path]) {
    assert.ok(git.stdout.includes(`projects/${id}/${f}`), `${f} not in the history:\n${git.stdout}`);
  }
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
  // The Library was opened all the same.
  assert.ok(fs.existsSync(s.library));
});

test('a Library that cannot be opened: its note, exit 1, and nothing answered past the handshake', async (t) => {
  const s = scratch(t);
  const notAFolder = path.join(s.root, 'not-a-folder');
  fs.writeFileSync(notAFolder, 'x');
  const lines = [
    JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } }),
    JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' }),
    JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'idrel_ping', arguments: {} } }),
  ];
  const r = await runMcp(['--library', notAFolder], { env: s.env, input: lines.join('\n') + '\n' });
  assert.equal(r.code, 1);
  assert.match(r.stderr, new RegExp(`^ulvane-mcp: can't open library ${notAFolder}: [^\n]+\n$`));
  // The handshake may have been answered while the Library opened; nothing else is.
  for (const line of r.stdout.split('\n').filter(Boolean)) assert.equal(JSON.parse(line).id, 1, r.stdout);
  assert.equal(fs.readFileSync(notAFolder, 'utf8'), 'x');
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
