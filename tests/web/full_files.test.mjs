// The Files and Compress sub-tabs in Chromium: the editor's open, save, refusals, their version and drafts;
// Compress's sizes, actions and folds.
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
const VIEW = { width: 1280, height: 820 };
const CONFLICT = 'Conflict: comet-cam/idrel.md#(file) changed since you read it. Nothing was written. Merge your change into the current text and retry with base_hash h9.';
const LEAD = 'Someone changed this file since you opened it, so nothing was saved. ';
const FILES = { files: [
  { path: 'idrel.md', group: 'Core', first_line: '# Comet Cam', words: 150, cap: 100 },
  { path: 'tasks.md', group: 'Core', first_line: '# Tasks', words: 10, cap: 400 },
  { path: 'workflows/focus.md', group: 'Workflows', first_line: '# Focus the lens', words: 0, cap: 300 },
  { path: 'log/2026-05.md', group: 'Log', first_line: '# May', words: 50, cap: 200 },
] };

function bridge(extra = {}) {
  return {
    label: 'full',
    answers: FLOAT_ANSWERS,
    ops: {
      status: data.status, settings: data.settings, idrels: data.idrels, brief: data.per_idrel['comet-cam'].brief,
      files: FILES, read_file: { content: '# Comet Cam\n', file_hash: 'h1', hash: 'x1' }, save_file: { hash: 'h2', undo_id: 'u-1' },
      ...(extra.ops ?? {}),
    },
    delays: extra.delays ?? {},
    fail: extra.fail ?? {},
  };
}
const text = (page, sel) => page.locator(sel).innerText();
const saves = async (page) => (await opCalls(page, 'save_file')).map((c) => c.args.args);
const settle = (page, n) => page.waitForFunction((k) => window.__bridge.calls.filter((c) => c.args?.name === 'save_file').length >= k && !document.getElementById('ed-save').dataset.busy, n);
const scripts = (page) => page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.endsWith('.js')));

test('groups and bars, and the editor chunk loads on the first open only', BOUNDED, async () => {
  const page = await env.open('index.html?idrel=comet-cam&sub=files', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('.file-list');
  assert.deepEqual(await page.locator('.file-list h3').allInnerTexts(), ['Core', 'Workflows', 'Log']);
  assert.deepEqual(await page.locator('.bar > span').evaluateAll((s) => s.map((x) => x.style.width)), ['100%', '3%', '0%', '25%']);
  assert.equal(await page.locator('.file-row .badge.danger').count(), 1);
  assert.equal(await text(page, '#ed-name'), 'Pick a file');
  assert.equal(await page.isDisabled('#ed-save'), true);
  const first = await scripts(page);
  await page.click('[data-path="idrel.md"]');
  await page.waitForSelector('.cm-content[aria-label="idrel.md"]');
  const added = (await scripts(page)).filter((s) => !first.includes(s));
  assert.equal(added.length, 1, 'one chunk, the editor, loads on the first open');
  assert.equal(await text(page, '#ed-state'), 'Saved');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('Ctrl+S saves, and the second save uses the hash of the first', BOUNDED, async () => {
  const page = await env.open('index.html?idrel=comet-cam&sub=files&file=idrel.md', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('.cm-content[aria-label="idrel.md"]');
  await page.click('.cm-content');
  await page.keyboard.press('End');
  await page.keyboard.type('More.');
  assert.equal(await text(page, '#ed-state'), 'Not saved yet');
  await page.keyboard.press('Control+s');
  await settle(page, 1);
  assert.equal(await text(page, '#ed-state'), 'Saved · undo_id u-1');
  await page.evaluate(() => { window.__bridge.ops.save_file = { hash: 'h3' }; });
  await page.click('#ed-save');
  await settle(page, 2);
  assert.equal(await text(page, '#ed-state'), 'Saved · undo_id (no change)');
  assert.deepEqual((await saves(page)).map((a) => a.base_hash), ['h1', 'h2']);
  assert.deepEqual((await saves(page))[0], { idrel: 'comet-cam', path: 'idrel.md', content: '# Comet Cam\nMore.', base_hash: 'h1' });
  await env.shot(page, 'full-idrel-files', null);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('a conflict shows the lead and their version keeps the user\'s text beside; other refusals show their text alone', BOUNDED, async () => {
  const page = await env.open('index.html?idrel=comet-cam&sub=files&file=idrel.md', { bridge: bridge({ fail: { save_file: CONFLICT } }), viewport: VIEW });
  await page.waitForSelector('.cm-content');
  await page.click('.cm-content');
  await page.keyboard.press('End');
  await page.keyboard.type('Mine.');
  await page.click('#ed-save');
  await settle(page, 1);
  assert.equal(await text(page, '.conflict p'), LEAD + CONFLICT);
  assert.equal(await text(page, '#ed-state'), 'Not saved yet');
  await page.evaluate(() => { window.__bridge.ops.read_file = { content: '# Theirs\n', file_hash: 'h9' }; });
  await page.click('[data-theirs]');
  await page.waitForSelector('.kept textarea');
  assert.equal(await page.inputValue('.kept textarea'), '# Comet Cam\nMine.');
  assert.equal(await page.locator('.kept textarea').getAttribute('readonly'), '');
  assert.deepEqual(await page.locator('.cm-line').allTextContents(), ['# Theirs', '']);
  await env.shot(page, 'full-idrel-files-theirs', null);
  // A refusal that is no conflict: its text only, the edit still unsaved.
  const secret = 'This text looks like it holds a secret (an API key), so nothing was written.';
  await page.evaluate((t) => { window.__bridge.fail.save_file = t; }, secret);
  await page.click('.cm-content');
  await page.keyboard.type('x');
  await page.click('#ed-save');
  await settle(page, 2);
  assert.equal(await text(page, '#ed-conflict'), secret);
  assert.equal(await page.locator('[data-theirs]').count(), 0);
  assert.equal(await text(page, '#ed-state'), 'Not saved yet');
  assert.equal((await saves(page))[1].base_hash, 'h9');
  await page.context().close();
});

test('a draft survives a tab switch and saves with its old hash', BOUNDED, async () => {
  const page = await env.open('index.html?idrel=comet-cam&sub=files&file=idrel.md', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('.cm-content');
  await page.click('.cm-content');
  await page.keyboard.press('End');
  await page.keyboard.type('Draft.');
  await page.click('[data-tab="search"]');
  await page.evaluate(() => { window.__bridge.ops.read_file = { content: 'changed on disk', file_hash: 'h7' }; });
  await page.click('[data-tab="idrels"]');
  await page.click('.tile[data-open="comet-cam"]');
  await page.click('[data-sub="files"]');
  await page.waitForSelector('.file-row[data-path="idrel.md"] .badge.gold');
  await page.click('[data-path="idrel.md"]');
  await page.waitForSelector('.cm-content');
  assert.deepEqual(await page.locator('.cm-line').allTextContents(), ['# Comet Cam', 'Draft.']);
  assert.equal(await text(page, '#ed-state'), 'Not saved yet');
  await page.click('#ed-save');
  await settle(page, 1);
  assert.equal((await saves(page))[0].base_hash, 'h1');
  await page.context().close();
});

test('in the preview the editor is read-only and Save stays disabled', BOUNDED, async () => {
  const preview = structuredClone(data);
  preview.per_idrel['comet-cam'].files = FILES;
  env.server.demoData = JSON.stringify(preview);
  const page = await env.open('index.html?idrel=comet-cam&sub=files&file=idrel.md', { viewport: VIEW });
  await page.waitForSelector('.cm-content');
  assert.equal(await text(page, '#ed-state'), 'Preview (demo): open the app to edit');
  assert.equal(await page.isDisabled('#ed-save'), true);
  assert.equal(await page.getAttribute('.cm-content', 'contenteditable'), 'false');
  await page.context().close();
});

const size = (before, after) => ({ brief_tokens: before, history_tokens: after });
const PREVIEW = {
  nothing_to_do: false, entries: 12, settings: { older_than_days: 45, budget_tokens: 6000, auto: false },
  before: size(1200, 0), after: size(1000, 0), how: '',
  groups: [{ label: 'Log 2026-01', count: 12, from: '2026-01-02', to: '2026-01-30', fallback: 'Trimmed.', lines: ['a', 'b'], lines_left_out: 10 }],
};
const ROLLS = { rolls: [{ roll_id: 'R-1', label: 'Log 2025-12', count: 4, from: '2025-12-01', to: '2025-12-20', source: 'Ulvane', summary: 'Sum.', undo_id: 'u-9' }] };

test('compress: sizes in every sign, expand folds without a call, undo renders again even when it fails', BOUNDED, async () => {
  const page = await env.open('index.html?idrel=comet-cam&sub=compress', { bridge: bridge({
    ops: { compress_preview: PREVIEW, compress_rolls: ROLLS, compress_proposal: { proposal: { bot: 'Claude', at: '2026-05-09', summaries: { g1: 'Better.' } }, stale: true },
      compress_expand: { commit: '0123456789abcdef', count: 1, entries: [{ path: 'log/2025-12.md', line: 'did a thing' }] } },
    fail: { undo: 'Nothing to undo.' } }), viewport: VIEW });
  await page.waitForSelector('.sizes');
  assert.deepEqual([await text(page, '#size-brief'), await text(page, '#size-history'), await text(page, '#size-caption')], ['1,200 → 1,000 tokens (−17%)', '0 → 0 tokens (±0%)', 'Before and after compressing 12 entries']);
  assert.match(await text(page, '.proposal > p'), /^Proposed 2026-05-09\. Nothing changes until you approve it\. The history has changed since, so approving uses Ulvane's own summary for anything new\.$/);
  assert.equal(await page.inputValue('#c-days'), '45');
  await env.shot(page, 'full-idrel-compress', null);
  await page.click('[data-expand="R-1"]');
  await page.waitForSelector('.expanded p');
  assert.equal(await text(page, '.expanded p'), '1 original line from history (commit 0123456789):');
  await page.click('[data-expand="R-1"]');
  assert.equal(await page.locator('.expanded p').count(), 0);
  assert.equal((await opCalls(page, 'compress_expand')).length, 1);
  const before = (await opCalls(page, 'compress_preview')).length;
  await page.click('[data-undo="u-9"]');
  await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'compress_preview').length > n, before);
  assert.equal(await text(page, '#toast'), 'Nothing to undo.');
  await page.context().close();
});

test('compress with nothing to do, a run that grows the brief, and the result shown once', BOUNDED, async () => {
  const idle = { ...PREVIEW, nothing_to_do: true, groups: [], entries: 0, how: '' };
  const run = { entries: 12, message: 'Rolled up 12 entries.', before: size(0, 900), after: size(10, 300) };
  const page = await env.open('index.html?idrel=comet-cam&sub=compress', { bridge: bridge({ ops: { compress_preview: idle, compress_rolls: { rolls: [] }, compress_run: run, set_compress_settings: { ok: true } } }), viewport: VIEW });
  await page.waitForSelector('.sizes');
  assert.equal(await page.isDisabled('#c-run'), true);
  assert.deepEqual([await text(page, '#size-caption'), await text(page, '.ready .empty'), await text(page, '.rolls .empty')], ['Nothing to roll up right now', 'Nothing to roll up.', 'No roll-ups yet.']);
  await page.evaluate(() => { document.getElementById('c-run').disabled = false; });
  await page.click('#c-run');
  await page.waitForFunction(() => document.getElementById('size-caption').textContent.startsWith('Last'));
  assert.deepEqual([await text(page, '#size-brief'), await text(page, '#size-history'), await text(page, '#size-caption'), await text(page, '#toast')],
    ['0 → 10 tokens (±0%)', '900 → 300 tokens (−67%)', 'Last compress: 12 entries rolled up', 'Rolled up 12 entries.']);
  await page.click('[data-sub="compress"]');
  await page.waitForFunction(() => document.getElementById('size-caption')?.textContent === 'Nothing to roll up right now');
  await page.click('#c-auto');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Scheduled'));
  assert.deepEqual((await opCalls(page, 'set_compress_settings'))[0].args.args, { auto: true });
  await page.context().close();
});
