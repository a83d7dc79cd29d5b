// The full view's Connect tab in Chromium on the recording bridge: bot names, tokens, the card's secret,
// the refresh rules and the Remote panel's paces.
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
const SECRET = 'ulv_abcdefghijklmnopqrstuvwxyz0123WXYZ';
const TOKEN = { id: 'tok-99aa77bb', name: 'Claude', scope: 'read-write', can_create: true, idrels: ['*'], created: '2026-05-10 10:00', last_used: null, revoked: false };
const DUP = 'A token named "Grok Bot" already exists (tok-1a2b3c4d). Change its scope, Rotate it for a new secret, or Revoke it first, or use another name.';

function bridge(extra = {}) {
  return {
    label: 'full',
    answers: FLOAT_ANSWERS,
    ops: {
      status: data.status, settings: data.settings, idrels: data.idrels, connect_status: data.connect, setup_prompts: data.prompts,
      remote_status: data.remote, bot_list: { bots: [], now: '', connected_within_minutes: 5 },
      token_create: { token: TOKEN, secret: SECRET }, bot_snippets: { connector: 'Connect with <TOKEN>', direct: 'Call with <TOKEN>', placeholder: '<TOKEN>', has_url: false },
      ...(extra.ops ?? {}),
    },
    delays: extra.delays ?? {},
    fail: extra.fail ?? {},
  };
}
const text = (page, sel) => page.locator(sel).innerText();
const creates = async (page) => (await opCalls(page, 'token_create')).map((c) => c.args.args);
const renders = async (page) => (await opCalls(page, 'connect_status')).length;

test('names: empty and 41 characters call nothing; none picked gives every Idrel; the program\'s duplicate text', BOUNDED, async () => {
  const long = 'x'.repeat(41);
  const page = await env.open(`index.html?tab=connect&botname=${long}&cbidrels=`, { bridge: bridge({ fail: {} }), viewport: VIEW });
  await page.waitForSelector('#bot-create');
  await page.click('#bot-create');
  await page.waitForSelector('#name-error');
  assert.equal(await text(page, '#name-error'), 'Keep the name to 40 characters or fewer.');
  await page.click('[data-botname="Custom"]');
  await page.click('#bot-create');
  await page.waitForFunction(() => document.getElementById('name-error')?.textContent === 'Give the bot a name, e.g. Grok Bot.');
  assert.deepEqual(await creates(page), []);
  await env.shot(page, 'full-connect', null);
  await page.click('[data-botname="Claude"]');
  await page.click('[data-pick="some"]');
  await page.waitForSelector('[data-idrel-pick]');
  await page.click('#bot-create');
  await page.waitForSelector('#bot-card');
  assert.deepEqual(await creates(page), [{ name: 'Claude', scope: 'read-write', can_create: true, idrels: ['*'], bot: true }]);
  assert.equal(await text(page, '#bot-card h3'), 'Bot ready: Claude');
  assert.equal(await text(page, '#card-text'), 'ulv_••••••••••••WXYZ');
  // The store refuses a name the list did not show: its text under the field, with Rotate when known.
  await page.evaluate((t) => { window.__bridge.fail.token_create = t; }, DUP);
  await page.fill('#bot-name', 'grok bot x');
  await page.click('#bot-create');
  await page.waitForFunction(() => document.getElementById('name-error')?.textContent.startsWith('A token named'));
  assert.equal(await page.locator('#rotate-instead').count(), 0);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the card\'s Reveal masks itself 30 s later across a re-rendering; no 30 s refresh while typing or asking', BOUNDED, async () => {
  const page = await env.open('index.html?tab=connect&botname=Claude', { bridge: bridge(), viewport: VIEW, clock: true });
  await page.waitForSelector('#bot-create');
  await page.click('#bot-create');
  await page.waitForSelector('#card-reveal');
  await page.click('#card-reveal');
  assert.equal(await text(page, '#card-text'), SECRET);
  await page.clock.runFor(20000);
  await page.click('[data-snip="direct"]');
  await page.waitForSelector('[data-snip="direct"][aria-pressed="true"]');
  assert.equal(await text(page, '#card-text'), SECRET);
  await page.clock.runFor(10001);
  await page.waitForFunction(() => document.getElementById('card-text').textContent.includes('•'));
  // Typing: the refresh passes over.
  const before = await renders(page);
  await page.focus('#bot-name');
  await page.clock.runFor(30001);
  assert.equal(await renders(page), before);
  // A revoke question open: it passes over too; once it is gone, the next one renders.
  await page.evaluate(() => { window.__bridge.ops.bot_list = { bots: [{ id: 'tok-1', name: 'Old', scope: 'read-only', idrels: ['*'], last_used: null, revoked: false, created: '2026-05-10 10:00' }] }; });
  await page.click('[data-botname="Grok Bot"]');
  await page.waitForSelector('[data-revoke-ask="tok-1"]');
  await page.click('[data-revoke-ask="tok-1"]');
  await page.waitForSelector('[data-revoke-yes]');
  assert.match(await text(page, '#bot-list'), /Revoke Old\? Only this bot loses access\./);
  const asking = await renders(page);
  await page.clock.runFor(30001);
  assert.equal(await renders(page), asking);
  await page.click('[data-revoke-no]');
  await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'connect_status').length > n, asking);
  const after = await renders(page);
  await page.locator('#bot-name').evaluate((el) => el.blur());
  await page.clock.runFor(30001);
  await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'connect_status').length > n, after);
  await page.context().close();
});

test('bot_list failing lists the remote tokens as existing ones with masked ids', BOUNDED, async () => {
  const page = await env.open('index.html?tab=connect', { bridge: bridge({ fail: { bot_list: 'No store.' } }), viewport: VIEW });
  await page.waitForSelector('#bot-list');
  assert.match(await text(page, '#bot-list tbody tr'), /^Grok Bot Existing token\s+Read-write \+ create Idrels\s+All Idrels\s+Waiting for first call\s+.*tok-3c4d/s);
  await page.context().close();
});

test('the Remote panel says which Idrels each token reaches, every Idrel included', BOUNDED, async () => {
  const tokens = [
    { ...data.remote.tokens[0], id: 'tok-11112222', name: 'Empty list', idrels: [] },
    { ...data.remote.tokens[0], id: 'tok-33334444', name: 'Star', idrels: ['*'] },
    { ...data.remote.tokens[0], id: 'tok-55556666', name: 'Two', idrels: ['web', 'app'] },
  ];
  const page = await env.open('index.html?tab=connect', { bridge: bridge({ ops: { remote_status: { ...data.remote, tokens } } }), viewport: VIEW });
  await page.waitForSelector('#remote-panel table.rows tbody tr');
  const cells = await page.$$eval('#remote-panel table.rows tbody tr', (rows) => rows.map((r) => r.cells[2].innerText.trim()));
  assert.deepEqual(cells, ['All Idrels', 'All Idrels', 'web, app']);
  await page.context().close();
});

test('remote off: pause disabled, the intro and no refresh; on: 1.5 s while connecting, 5 s once connected', BOUNDED, async () => {
  const off = { ...data.remote, enabled: false };
  const page = await env.open('index.html?tab=connect', { bridge: bridge({ ops: { remote_status: off } }), viewport: VIEW, clock: true });
  await page.waitForSelector('#remote-pause');
  assert.equal(await page.isDisabled('#remote-pause'), true);
  assert.match(await text(page, '#remote-panel'), /Turn Remote on and Ulvane sets everything up itself/);
  const calls = async () => (await opCalls(page, 'remote_status')).length;
  const first = await calls();
  await page.clock.runFor(6000);
  assert.equal(await calls(), first);
  await page.context().close();

  const connecting = { ...data.remote, relay: { state: 'connecting' } };
  const on = await env.open('index.html?tab=connect', { bridge: bridge({ ops: { remote_status: connecting } }), viewport: VIEW, clock: true });
  await on.waitForSelector('#remote-pill');
  const count = async () => (await opCalls(on, 'remote_status')).length;
  // A new rendering cancels the pending refresh and starts the pace afresh, at a known moment.
  const shown = (await opCalls(on, 'connect_status')).length;
  await on.click('[data-kind="chat"]');
  await on.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'connect_status').length > n && document.querySelector('[data-kind="chat"]').getAttribute('aria-pressed') === 'true', shown);
  const start = await count();
  await on.clock.runFor(1499);
  assert.equal(await count(), start);
  await on.evaluate(() => { window.__bridge.ops.remote_status = { ...window.__bridge.ops.remote_status, relay: { state: 'connected' } }; });
  await on.clock.runFor(2);
  await on.waitForFunction(() => document.getElementById('remote-pill').textContent === 'Connected');
  await on.clock.runFor(4990);
  assert.equal(await count(), start + 1);
  await on.clock.runFor(20);
  await on.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'remote_status').length > n, start + 1);
  await env.shot(on, 'full-connect-remote', null);
  await on.context().close();
});
