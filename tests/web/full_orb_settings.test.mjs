// The full view's Orb and Settings tabs in Chromium on the recording bridge (no WebGL: the ring has tests
// of its own).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, FLOAT_ANSWERS, calls, opCalls, cmdCalls, sendEvent } from './support/pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });
const VIEW = { width: 1280, height: 820 };

function bridge(extra = {}) {
  return {
    label: 'full',
    answers: { ...FLOAT_ANSWERS, ...(extra.answers ?? {}) },
    ops: { status: data.status, settings: data.settings, idrels: data.idrels, set_settings: { ok: true }, set_style: { ok: true }, ...(extra.ops ?? {}) },
    delays: extra.delays ?? {},
    fail: extra.fail ?? {},
  };
}
const text = (page, sel) => page.locator(sel).innerText();
const emits = async (page, name) => (await calls(page, (c) => c.emit === name)).map((c) => c.payload);

test('orb: caption of the held state, follow, a failed ping still flashes, Glow saves and tells every window', BOUNDED, async () => {
  const page = await env.open('index.html?tab=orb&state=writing', { bridge: bridge({ fail: { ping_orb: 'No Library.' } }), viewport: VIEW });
  await page.waitForSelector('#big-orb');
  assert.equal(await text(page, '#orb-caption'), 'Writing · Chroma ring');
  assert.equal(await page.getAttribute('[data-orb-state="writing"]', 'aria-pressed'), 'true');
  await page.click('[data-orb-state="needs"]');
  assert.equal(await text(page, '#orb-caption'), 'Needs you · Chroma ring');
  await env.shot(page, 'full-orb', null);
  await page.click('#orb-follow');
  assert.equal(await text(page, '#orb-caption'), 'Live · Chroma ring');
  await page.click('[data-orb-state="idle"]');
  await page.click('#orb-ping');
  await page.waitForFunction(() => document.getElementById('big-orb').dataset.shown === 'ping');
  assert.equal(await text(page, '#orb-caption'), 'Live · Chroma ring');
  await page.click('[data-work="glow"]');
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.emit === 'ulvane-settings'));
  assert.deepEqual((await opCalls(page, 'set_settings')).map((c) => c.args.args), [{ orb_style: 'glow' }]);
  assert.deepEqual(await emits(page, 'ulvane-settings'), [{ orb_style: 'glow' }]);
  await page.click('#orb-reduced');
  await page.waitForFunction(() => document.getElementById('orb-caption').textContent.endsWith(' · reduced motion'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('reduced')), true);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('settings: a failed set_settings shows its text and the event still goes out; icons and the Library panel', BOUNDED, async () => {
  const page = await env.open('index.html?tab=settings', { bridge: bridge({ fail: { set_settings: 'The settings file is read-only.' } }), viewport: VIEW });
  await page.waitForSelector('#look-panel');
  assert.equal(await page.locator('.icon-tile').count(), 10);
  assert.match(await text(page, '.icon-tile.default'), /^Classic\s*default$/);
  await env.shot(page, 'full-settings', null);
  await page.click('.settings [data-work="lightning"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'The settings file is read-only.');
  assert.deepEqual(await emits(page, 'ulvane-settings'), [{ orb_style: 'lightning' }]);
  await page.click('[data-icon-style="gold"]');
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.args?.name === 'set_style'));
  assert.deepEqual((await opCalls(page, 'set_style'))[0].args.args, { style: 'gold' });
  await page.context().close();
});

test('looks: a hue drag sends one ui_set 60 ms after, an ulvane-ui meanwhile leaves the slider; sizes normalised', BOUNDED, async () => {
  const page = await env.open('index.html?tab=settings', { bridge: bridge(), viewport: VIEW, clock: true });
  await page.waitForSelector('#look-hue');
  const uiSets = async () => (await cmdCalls(page, 'ui_set')).map((c) => c.args);
  await page.evaluate(() => {
    const s = document.getElementById('look-hue');
    for (const v of [10, 40, 90, 120]) { s.value = String(v); s.dispatchEvent(new Event('input', { bubbles: true })); }
  });
  await page.clock.runFor(30);
  await sendEvent(page, 'ulvane-ui', { ring_hue: 300, ui_scale: 100 });
  await page.clock.runFor(29);
  assert.deepEqual(await uiSets(page), []);
  assert.deepEqual([await page.inputValue('#look-hue'), await text(page, '#look-hue-val')], ['120', '120°']);
  await page.clock.runFor(2);
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'ui_set'));
  assert.deepEqual(await uiSets(page), [{ ring_hue: 120 }]);
  for (const [fed, shown] of [[137, '130%'], ['abc', '100%'], [112, '110%']]) {
    await sendEvent(page, 'ulvane-ui', { ui_scale: fed });
    await page.waitForFunction((want) => document.getElementById('look-size-val').textContent === want, shown);
  }
  await page.evaluate(() => { const s = document.getElementById('look-size'); s.value = '125'; s.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.clock.runFor(89);
  assert.equal((await uiSets(page)).length, 1);
  await page.clock.runFor(2);
  await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.cmd === 'ui_set').length === 2);
  assert.deepEqual((await uiSets(page))[1], { ui_scale: 125 });
  await page.context().close();
});

test('an update becoming available marks the Settings tab on another tab', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge(), viewport: VIEW });
  assert.equal(await page.locator('[data-tab="settings"] .tab-dot').isHidden(), true);
  await sendEvent(page, 'ulvane-update', { ...FLOAT_ANSWERS.update_status, phase: 'available', version: '1.0.0' });
  await page.waitForFunction(() => !document.querySelector('[data-tab="settings"] .tab-dot').hidden);
  await page.click('[data-tab="settings"]');
  await page.waitForSelector('#f-upd-btn');
  await sendEvent(page, 'ulvane-update', { ...FLOAT_ANSWERS.update_status, phase: 'idle' });
  await page.waitForFunction(() => document.querySelector('[data-tab="settings"] .tab-dot').hidden);
  await page.context().close();
});
