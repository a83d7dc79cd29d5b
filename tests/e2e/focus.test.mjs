// idrel_focus, idrel_recall and the first-call brief through the real ulvane-mcp and the SDK client,
// on a copy of the focus fixture Library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, scratch } from './helpers.mjs';

const fixture = path.resolve(import.meta.dirname, '../fixtures/focus-library');

function withFixture(t) {
  const s = scratch(t);
  fs.cpSync(fixture, s.library, { recursive: true });
  return s;
}

test('first-call brief, the focus pack and recall with its hints', async (t) => {
  const s = withFixture(t);
  const { client } = await connect(t, s);
  const first = await client.callTool({ name: 'idrel_log', arguments: { idrel: 'web', text: 'Renamed a file.' } });
  assert.equal(first.isError, false, JSON.stringify(first.structuredContent));
  const brief = first.structuredContent.first_call_brief;
  assert.equal(brief.idrel, 'web');
  assert.match(brief.brief, /^# Brief: Web App \(web\)\n/);
  assert.match(brief.brief, /Each turn call idrel_focus first; before each task call idrel_recall; log as you go; call idrel_handoff at the end\.\n$/);
  assert.equal(brief.note, 'This is your first Ulvane call this session, so here is a compact brief. Call idrel_brief for the full one.');

  const focus = await client.callTool({ name: 'idrel_focus',
    arguments: { project: 'web', intent: 'deploy the web app', bot: 'Claude Code' } });
  assert.equal(focus.isError, false, JSON.stringify(focus.structuredContent));
  assert.equal(focus.content[0].text, focus.structuredContent.text);
  assert.match(focus.content[0].text, /^# Focus: deploy the web app\nIdrel: Web App \(web\) · bot: Claude Code\n/);
  assert.ok(!focus.content[0].text.includes('Hints:'));
  assert.deepEqual(focus.structuredContent.hints, []);
  assert.equal(focus.structuredContent.workflow, 'web/workflows/deploy.md');

  const recall = await client.callTool({ name: 'idrel_recall', arguments: { idrel: 'web', task: 'deploy the web app' } });
  assert.equal(recall.isError, false, JSON.stringify(recall.structuredContent));
  assert.match(recall.content[0].text, /^# Recall: deploy the web app\nIdrel: Web App \(web\)\n\n## Workflow: Workflow: Deploy the web app/);
  assert.ok(recall.content[0].text.startsWith(recall.structuredContent.text));
  assert.ok(recall.content[0].text.endsWith('Hints:\n- T-002 is claimed by cursor until 12:00; pick another task.\n'),
    recall.content[0].text);
});

test('twenty fresh sessions: each gets one first-call brief, even right after connecting', async (t) => {
  const s = withFixture(t);
  for (let i = 0; i < 20; i++) {
    // They stay open: the first holds the Library, the others forward every call to it.
    const { client } = await connect(t, s, `client ${i}`);
    const replies = await Promise.all([
      client.callTool({ name: 'idrel_ping', arguments: { idrel: 'web' } }),
      client.callTool({ name: 'task_list', arguments: { idrel: 'web' } }),
    ]);
    const briefed = replies.filter((r) => r.structuredContent.first_call_brief !== undefined);
    assert.equal(briefed.length, 1, `session ${i}`);
  }
});

test('one --bot in three processes: a brief each, and a resource read first does not use it up', async (t) => {
  const s = withFixture(t);
  const args = ['--bot', 'Shared Bot'];
  // The first process holds the Library; the other two forward every call to it.
  const sessions = [];
  for (let i = 0; i < 3; i++) sessions.push((await connect(t, { ...s, args }, `client ${i}`)).client);
  const [holding, forwarding, reading] = sessions;

  const read = await reading.readResource({ uri: 'ulvane://web/idrel.md' });
  assert.match(read.contents[0].text, /^---\ntitle: Web App\n/);
  for (const [i, client] of sessions.entries()) {
    const first = await client.callTool({ name: 'idrel_ping', arguments: { idrel: 'web' } });
    assert.equal(first.isError, false, JSON.stringify(first.structuredContent));
    assert.equal(first.structuredContent.first_call_brief?.idrel, 'web', `process ${i}`);
    const second = await client.callTool({ name: 'idrel_ping', arguments: { idrel: 'web' } });
    assert.equal(second.structuredContent.first_call_brief, undefined, `process ${i}`);
  }
  // The state lives in the holder: a forwarder's read after its calls changes nothing for the others.
  await forwarding.readResource({ uri: 'ulvane://web/tasks.md' });
  const again = await holding.callTool({ name: 'task_list', arguments: { idrel: 'web' } });
  assert.equal(again.structuredContent.first_call_brief, undefined);
});
