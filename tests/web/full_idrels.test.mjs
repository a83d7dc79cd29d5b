// The full view's Idrels tab in Chromium on the recording bridge: gallery, create, the Idrel page and its
// first six sub-tabs.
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
const cam = data.per_idrel['comet-cam'];

// comet-cam with one pending rule; every op of its page answers from the fixture.
function oneRule() {
  const list = structuredClone(data.idrels);
  list.idrels[0].rules_pending = 1;
  list.rules_pending = 1;
  return list;
}
function bridge(extra = {}) {
  return {
    label: 'full',
    answers: FLOAT_ANSWERS,
    ops: {
      status: data.status, settings: data.settings, idrels: oneRule(),
      brief: cam.brief, catch_up: { primer: 'Catch up.' }, tasks: cam.tasks, log: cam.log, decisions: cam.decisions,
      workflows: cam.workflows, inbox: cam.inbox, files: { files: [] }, set_style: { ok: true },
      idrel_create: { idrel: 'new-one' }, rules_review: { approved: 1, rules_left: 0 }, task_add: { duplicate: true, message: "A task named 'Mount the lens' is already open (T-001)." },
      ...(extra.ops ?? {}),
    },
    delays: extra.delays ?? {},
    fail: extra.fail ?? {},
  };
}
const text = (page, sel) => page.locator(sel).innerText();

test('one pending rule: the tile dot, the banner and the badge; tiles open by keyboard', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('.gallery .tile');
  assert.equal(await page.getAttribute('.tile[data-open="comet-cam"] .dot.gold', 'title'), '1 proposed rule waiting for your OK');
  assert.match(await text(page, '.review-banner'), /^1 proposed rule waits for your OK in Comet Cam\.\s*Review$/);
  assert.deepEqual(await page.locator('.tile').evaluateAll((ts) => ts.map((t) => t.querySelector('.tile-title').textContent)), ['Comet Cam', 'Garden', 'New Idrel']);
  await env.shot(page, 'full-idrels-gallery', null);
  await page.focus('.tile[data-open="comet-cam"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.idrel-page .rules-banner');
  assert.equal(await text(page, '.rules-banner span'), '1 proposed rule waits for your OK.');
  assert.equal(await text(page, '[data-sub="inbox"] .count-badge'), '1');
  assert.equal(await page.getAttribute('[data-sub="brief"]', 'aria-pressed'), 'true');
  assert.match(await text(page, '.idrel-head .meta'), /^2 open tasks · updated .* · bots: none yet$/);
  await env.shot(page, 'full-idrel-brief', null);
  await page.click('#rules-review');
  await page.waitForSelector('[data-sub="inbox"][aria-pressed="true"]');
  assert.equal(await page.locator('.rules-banner').count(), 0);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('create: a blank name never calls, a name creates and opens the new Idrel; "No Idrel" for an unknown id', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('#add-tile');
  await page.focus('#add-tile');
  await page.keyboard.press(' ');
  await page.waitForSelector('#new-title:focus');
  await page.fill('#new-title', '   ');
  await page.click('#new-create');
  assert.equal(await text(page, '#toast'), "Give the Idrel a name first, for example the project's name.");
  assert.equal((await opCalls(page, 'idrel_create')).length, 0);
  await page.fill('#new-title', ' Kite ');
  await page.fill('#new-goal', 'Fly it');
  await page.press('#new-goal', 'Enter');
  // The answer names an Idrel the reloaded list does not hold, so the success toast gives way to that.
  await page.waitForFunction(() => document.getElementById('toast').textContent === "No Idrel 'new-one'.");
  assert.deepEqual((await opCalls(page, 'idrel_create'))[0].args.args, { title: 'Kite', goal: 'Fly it' });
  await page.evaluate(() => { const l = window.__bridge.ops.idrels; l.idrels.push({ ...l.idrels[1], id: 'new-one', title: 'Kite' }); });
  await page.click('#add-tile');
  await page.fill('#new-title', 'Kite');
  await page.click('#new-create');
  await page.waitForSelector('.idrel-page[data-idrel="new-one"]');
  assert.equal(await text(page, '#toast'), 'Created "Kite". Connected bots can brief on it now.');
  await page.context().close();

  const missing = await env.open('index.html?idrel=x', { bridge: bridge(), viewport: VIEW });
  await missing.waitForFunction(() => document.getElementById('toast').textContent === "No Idrel 'x'.");
  assert.equal(await missing.locator('.idrel-page').count(), 0);
  await missing.context().close();
});

test('an empty Library: onboarding, the note and Open Connect', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge({ ops: { idrels: { idrels: [], default_style: 'classic', styles: [], rules_pending: 0 } } }), viewport: VIEW });
  await page.waitForSelector('.gallery-empty');
  assert.match(await text(page, '.gallery-empty .note'), /^Bots can also create Idrels: ask any connected bot to use idrel_create/);
  await page.click('#ob-create');
  assert.equal((await opCalls(page, 'idrel_create')).length, 0);
  await page.click('#ob-connect');
  await page.waitForFunction(() => document.querySelector('[data-tab="connect"]').classList.contains('on'));
  await page.context().close();
});

test('tasks: a blank title is not sent, a duplicate shows the program\'s message; log, decisions, workflows', BOUNDED, async () => {
  const page = await env.open('index.html?idrel=comet-cam&sub=tasks', { bridge: bridge(), viewport: VIEW });
  await page.waitForSelector('.columns');
  assert.deepEqual(await page.locator('.column h3').allInnerTexts(), ['Open (1)', 'Claimed (1)', 'Done (1)']);
  await page.fill('#task-title', '   ');
  await page.click('#task-add');
  assert.equal((await opCalls(page, 'task_add')).length, 0);
  await page.fill('#task-title', 'Mount the lens');
  await page.click('#task-add');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('A task named'));
  assert.deepEqual((await opCalls(page, 'task_add'))[0].args.args, { idrel: 'comet-cam', title: 'Mount the lens', priority: 'p2' });
  await env.shot(page, 'full-idrel-tasks', null);
  await page.click('[data-sub="log"]');
  await page.waitForSelector('.log');
  await env.shot(page, 'full-idrel-log', null);
  await page.click('[data-sub="decisions"]');
  await page.waitForSelector('#sub-body .card, #sub-body .empty');
  await env.shot(page, 'full-idrel-decisions', null);
  await page.click('[data-sub="workflows"]');
  await page.waitForSelector('[data-edit]');
  assert.equal(await text(page, '#sub-body .meta'), 'Gotchas: Dew on the lens · Loose mount');
  await env.shot(page, 'full-idrel-workflows', null);
  await page.click('[data-edit="workflows/focus.md"]');
  await page.waitForSelector('[data-sub="files"][aria-pressed="true"]');
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.args?.name === 'read_file'));
  assert.deepEqual((await opCalls(page, 'read_file'))[0].args.args, { idrel: 'comet-cam', path: 'workflows/focus.md' });
  await page.context().close();
});

test('inbox: buttons disabled while a review runs, and a reload after a failure', BOUNDED, async () => {
  const page = await env.open('index.html?idrel=comet-cam&sub=inbox', { bridge: bridge({ delays: { rules_review: 'hold' } }), viewport: VIEW });
  await page.waitForSelector('[data-approve="r1"]');
  await env.shot(page, 'full-idrel-inbox', null);
  await page.click('[data-approve="r1"]');
  await page.waitForFunction(() => window.__bridge.pending.length === 1);
  assert.deepEqual(await page.locator('.inbox button').evaluateAll((bs) => bs.map((b) => b.disabled)), [true, true, true, true, true]);
  const before = (await opCalls(page, 'idrels')).length;
  await page.evaluate(() => { window.__bridge.fail.rules_review = 'The inbox changed.'; window.__bridge.pending.shift()(); });
  await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'idrels').length > n, before);
  await page.waitForFunction(() => [...document.querySelectorAll('.inbox button')].every((b) => !b.disabled));
  assert.equal(await text(page, '#toast'), 'The inbox changed.');
  assert.deepEqual((await opCalls(page, 'rules_review'))[0].args.args, { idrel: 'comet-cam', approve: ['r1'] });
  await page.context().close();
});
