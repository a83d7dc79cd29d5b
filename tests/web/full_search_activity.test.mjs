// The full view's Search and Activity tabs in Chromium on the recording bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, FLOAT_ANSWERS, opCalls, sendEvent } from './support/pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });
const VIEW = { width: 1280, height: 820 };
const HITS = { count: 1, results: [{ idrel: 'comet-cam', path: 'workflows/focus.md', location: 'comet-cam/workflows/focus.md#Steps', snippet: 'run the [focus] <b>script</b> & [check]' }] };
const event = (i, kind = 'write') => ({ kind, at: '2026-05-10T10:00:00Z', bot: `Bot ${i}`, idrel: 'comet-cam', tool: 'idrel_log', detail: `d${i}`, remote: i === 0 });

function bridge(extra = {}) {
  return {
    label: 'full',
    answers: FLOAT_ANSWERS,
    ops: { status: data.status, settings: data.settings, idrels: data.idrels, search: HITS, files: { files: [] }, read_file: { content: 'x', hash: 'h' }, activity: { events: [] }, ...(extra.ops ?? {}) },
    delays: extra.delays ?? {},
    fail: extra.fail ?? {},
  };
}
const text = (page, sel) => page.locator(sel).innerText();

test('search: blanks send nothing, curly quotes, highlights after escaping, a hit opens Files on its path', BOUNDED, async () => {
  const page = await env.open('index.html?tab=search', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('#search-text');
  await page.fill('#search-text', '   ');
  await page.press('#search-text', 'Enter');
  assert.equal((await opCalls(page, 'search')).length, 0);
  await page.fill('#search-text', ' focus ');
  await page.click('#search-go');
  await page.waitForSelector('[data-hit]');
  assert.equal(await text(page, '#search-out .meta'), '1 result for “focus”');
  assert.deepEqual(await page.locator('[data-hit] mark').allTextContents(), ['focus', 'check']);
  assert.equal(await page.locator('[data-hit] b').count(), 0);
  assert.match(await text(page, '[data-hit]'), /run the focus <b>script<\/b> & check$/);
  assert.deepEqual((await opCalls(page, 'search'))[0].args.args, { query: 'focus' });
  await env.shot(page, 'full-search', null);
  await page.click('[data-hit="0"]');
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.args?.name === 'read_file'));
  assert.deepEqual((await opCalls(page, 'read_file'))[0].args.args, { idrel: 'comet-cam', path: 'workflows/focus.md' });
  await page.evaluate(() => { window.__bridge.ops.search = { count: 0, results: [] }; });
  await page.fill('#quick-search', 'zzz');
  await page.press('#quick-search', 'Enter');
  await page.waitForSelector('#search-out .empty');
  assert.equal(await text(page, '#search-out .empty'), 'Nothing matches. Try fewer words.');
  assert.equal(await page.inputValue('#search-text'), 'zzz');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('activity: at most 120 rows in kind styles, and a burst of events makes one call in flight and one after', BOUNDED, async () => {
  const events = Array.from({ length: 130 }, (_, i) => event(i, ['write', 'read', 'bot_connected', 'conflict'][i % 4]));
  const page = await env.open('index.html?tab=activity', { bridge: bridge({ ops: { activity: { events } } }), viewport: VIEW });
  await page.waitForSelector('table.rows');
  assert.equal(await page.locator('table.rows tr').count(), 120);
  assert.deepEqual(await page.locator('table.rows tr:nth-child(-n+4) .kind').evaluateAll((ks) => ks.map((k) => [k.textContent, k.className, k.title])),
    [['write', 'kind gold', 'write'], ['read', 'kind icy', 'read'], ['bot connected', 'kind silver', 'bot_connected'], ['conflict', 'kind red', 'conflict']]);
  assert.equal(await text(page, 'table.rows tr:first-child td:nth-child(2)'), 'Bot 0 remote');
  await env.shot(page, 'full-activity', null);
  const before = (await opCalls(page, 'activity')).length;
  await page.evaluate(() => { window.__bridge.delays.activity = 'hold'; });
  for (let i = 0; i < 5; i++) await sendEvent(page, 'ulvane-event', event(200 + i));
  await page.waitForFunction(() => window.__bridge.pending.length === 1);
  await page.evaluate(() => { window.__bridge.ops.activity = { events: [{ kind: 'ping', at: '2026-05-10T10:00:00Z', bot: 'Last', idrel: null, tool: 'idrel_ping', detail: '', remote: false }] }; window.__bridge.pending.shift()(); });
  await page.waitForFunction(() => window.__bridge.pending.length === 1);
  await page.evaluate(() => window.__bridge.pending.shift()());
  await page.waitForFunction(() => document.querySelectorAll('table.rows tr').length === 1);
  assert.equal((await opCalls(page, 'activity')).length - before, 2);
  assert.equal(await page.evaluate(() => window.__bridge.mostInFlight.activity), 1);
  await page.context().close();
});

test('activity: none yet, and a failure keeps the rows shown', BOUNDED, async () => {
  const page = await env.open('index.html?tab=activity', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('.activity .empty');
  assert.equal(await text(page, '.activity .empty'), 'No activity yet. When a connected bot reads or writes an Idrel, it shows here.');
  await page.evaluate(() => { window.__bridge.fail.activity = 'The Library is busy.'; });
  await sendEvent(page, 'ulvane-event', event(1));
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'The Library is busy.');
  assert.equal(await page.locator('.activity .empty').count(), 1);
  await page.context().close();
});
