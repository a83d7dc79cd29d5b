// Finding an Idrel by name in a Library of some hundreds, made by copying folders before the server
// starts, while a person edits the folders by hand between the calls: each call answers as the
// folders stand at that moment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { connect, okCaller, scratch } from './helpers.mjs';

const COPIES = 300;

test('names resolve among hundreds of copied Idrels and follow hand edits at once', async (t) => {
  const s = scratch(t);
  const projects = path.join(s.library, 'projects');
  {
    const { client } = await connect(t, s);
    const call = okCaller(client);
    await call('idrel_create', { title: 'Pattern' });
    await call('idrel_log', { idrel: 'pattern', text: 'A copied note about the drains.' });
    await call('idrel_create', { title: 'Harbour' });
    await call('idrel_log', { idrel: 'harbour', text: 'The quay beams are oak.' });
    await client.close();
  }
  const patternMd = fs.readFileSync(path.join(projects, 'pattern', 'idrel.md'), 'utf8');
  const setTitle = (id, title) => {
    const file = path.join(projects, id, 'idrel.md');
    fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace(/^title: .*$/m, `title: ${title}`));
  };
  const copy = (id, title) => {
    fs.cpSync(path.join(projects, 'pattern'), path.join(projects, id), { recursive: true });
    fs.writeFileSync(path.join(projects, id, 'idrel.md'), patternMd.replace(/^title: .*$/m, `title: ${title}`));
  };
  for (let i = 1; i <= COPIES; ++i) copy(`copy-${String(i).padStart(3, '0')}`, `Archive ${i}`);

  const { client } = await connect(t, s);
  const call = okCaller(client);
  const idOf = async (name) => {
    const r = await client.callTool({ name: 'idrel_read', arguments: { idrel: name, path: 'tasks.md' } });
    if (r.isError) return r.structuredContent.message;
    return r.structuredContent.idrel;
  };
  const missing = (name) => `No Idrel named '${name}'. Call idrel_list to see Idrels, or idrel_create to make one.`;

  assert.equal((await call('idrel_list', { status: 'all' })).count, COPIES + 2);
  assert.equal(await idOf('harbour'), 'harbour');
  assert.equal(await idOf('ARCHIVE 150'), 'copy-150');
  assert.equal(await idOf('copy-007'), 'copy-007');

  // Each step is one hand edit, then the names whose answer it changes.
  const steps = [
    ['a title changed', () => setTitle('copy-150', 'Lighthouse'),
      { Lighthouse: 'copy-150', 'Archive 150': missing('Archive 150') }],
    ['the freed title taken by another Idrel', () => setTitle('copy-200', 'Archive 150'),
      { 'Archive 150': 'copy-200', 'Archive 200': missing('Archive 200') }],
    ['the title taken by an Idrel that sorts first', () => setTitle('copy-001', 'Lighthouse'),
      { Lighthouse: 'copy-001', 'Archive 1': missing('Archive 1') }],
    ['a folder copied in', () => copy('copy-999', 'Late Arrival'), { 'late arrival': 'copy-999' }],
    ['a folder removed', () => fs.rmSync(path.join(projects, 'copy-010'), { recursive: true }),
      { 'copy-010': missing('copy-010'), 'Archive 10': missing('Archive 10') }],
    ['an idrel.md that is not text', () => fs.writeFileSync(path.join(projects, 'copy-020', 'idrel.md'), Buffer.from([0x2d, 0x2d, 0x2d, 0x0a, 0xff, 0x0a])),
      { 'Archive 20': missing('Archive 20'), 'copy-020': 'copy-020' }],
    ['an idrel.md replaced by a folder', () => {
      fs.rmSync(path.join(projects, 'copy-030', 'idrel.md'));
      fs.mkdirSync(path.join(projects, 'copy-030', 'idrel.md'));
    }, { 'copy-030': missing('copy-030') }],
    ['a folder renamed', () => fs.renameSync(path.join(projects, 'copy-040'), path.join(projects, 'moved-040')),
      { 'copy-040': missing('copy-040'), 'Archive 40': 'moved-040' }],
  ];
  for (const [what, edit, expected] of steps) {
    edit();
    for (const [name, answer] of Object.entries(expected)) assert.equal(await idOf(name), answer, `${what}: ${name}`);
  }
  // The server's own writes are seen as well: a retitle through the tools moves the name at once.
  await call('idrel_log', { idrel: 'Lighthouse', text: 'Still found by the new title.' });
  assert.equal((await call('idrel_list', { status: 'all' })).count, COPIES + 2 + 1 - 2);

  // A search without an Idrel keeps out the Idrels this bot may not see, its record read once.
  fs.mkdirSync(path.join(s.library, 'bots'), { recursive: true });
  const record = path.join(s.library, 'bots', 'e2e-client.md');
  fs.writeFileSync(record, '---\nid: e2e-client\nname: e2e client\nidrels: { harbour: none }\n---\n');
  const hits = await call('idrel_search', { query: 'quay beams oak' });
  assert.equal(hits.count, 0);
  fs.writeFileSync(record, '---\nid: e2e-client\nname: e2e client\nidrels: {}\n---\n');
  assert.ok((await call('idrel_search', { query: 'quay beams oak' })).count > 0);
});
