// The floating page's Files section in Chromium on the recording bridge: the file choice, its preset, the
// 250 px editor, and a draft that survives the menu closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, FLOAT_ANSWERS, opCalls } from './support/pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });
const cam = data.per_idrel['comet-cam'];
const FILES = { files: [
  { path: 'tasks.md', group: 'Core', words: 10, cap: 400 },
  { path: 'idrel.md', group: 'Core', words: 150, cap: 100 },
  { path: 'workflows/focus.md', group: 'Workflows', words: 20, cap: 300 },
] };

function bridge() {
  return {
    answers: FLOAT_ANSWERS,
    ops: {
      status: data.status, settings: data.settings, remote_status: data.remote, idrels: data.idrels, activity: { events: [] },
      files: FILES, workflows: cam.workflows, read_file: { content: 'Text\n', hash: 'h1' }, save_file: { hash: 'h2', undo_id: 'u-3' },
      search: { count: 1, results: [{ idrel: 'comet-cam', path: 'workflows/focus.md', location: 'comet-cam/workflows/focus.md', snippet: 'the [focus] script' }] },
    },
  };
}
const lines = (page) => page.locator('.cm-line').allTextContents();
const reads = async (page) => (await opCalls(page, 'read_file')).map((c) => c.args.args.path);

test('the choice, its idrel.md preset and the 250 px editor', BOUNDED, async () => {
  const page = await env.open('float.html?open=files&idrel=comet-cam', { bridge: bridge() });
  await page.waitForSelector('.cm-content[aria-label="idrel.md"]');
  assert.deepEqual(await page.locator('#file-pick option').allTextContents(), ['Core · tasks.md (10/400 words)', 'Core · idrel.md (150/100 words)', 'Workflows · workflows/focus.md (20/300 words)']);
  assert.equal(await page.inputValue('#file-pick'), 'idrel.md');
  assert.equal(Math.round((await page.locator('#file-host').boundingBox()).height), 250);
  assert.equal(await page.textContent('#file-state'), 'Saved');
  await env.shot(page, 'float-files', null);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('a workflow\'s Edit and a search hit open their file', BOUNDED, async () => {
  const page = await env.open('float.html?open=workflows&idrel=comet-cam', { bridge: bridge() });
  await page.click('[data-edit="workflows/focus.md"]');
  await page.waitForSelector('.cm-content[aria-label="workflows/focus.md"]');
  await page.click('[data-section="search"]');
  await page.fill('#search-text', 'focus');
  await page.press('#search-text', 'Enter');
  await page.click('[data-hit="0"]');
  await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.args?.name === 'read_file').length === 2);
  assert.deepEqual(await reads(page), ['workflows/focus.md', 'workflows/focus.md']);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('a draft survives the menu closing and is saved with the hash it started from', BOUNDED, async () => {
  const page = await env.open('float.html?open=files&idrel=comet-cam', { bridge: bridge() });
  await page.waitForSelector('.cm-content');
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('Draft.');
  await page.click('#orb-button');
  await page.waitForSelector('#menu[hidden]', { state: 'attached' });
  await page.evaluate(() => { window.__bridge.ops.read_file = { content: 'Changed on disk\n', hash: 'h5' }; });
  await page.click('#orb-button');
  await page.waitForSelector('.cm-content');
  assert.deepEqual(await lines(page), ['Text', 'Draft.']);
  assert.equal(await page.textContent('#file-state'), 'Not saved yet');
  await page.click('.cm-content');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => document.getElementById('file-state').textContent === 'Saved · undo_id u-3');
  assert.deepEqual((await opCalls(page, 'save_file')).map((c) => c.args.args), [{ idrel: 'comet-cam', path: 'idrel.md', content: 'Text\nDraft.', base_hash: 'h1' }]);
  await page.context().close();
});
