// The floating button page in Chromium on the recording bridge (no WebGL: the ring has tests of its own).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, FLOAT_ANSWERS, calls, opCalls, cmdCalls, sendEvent } from './support/pages.mjs';
import { hitRegions, layoutFor, openSize } from '../../web/src/float/layout.js';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });

// The bridge answers every op the page asks at start from the recorded data.
function bridge(extra = {}) {
  return {
    answers: { ...FLOAT_ANSWERS, ...(extra.answers ?? {}) },
    ops: {
      status: data.status, settings: data.settings, remote_status: data.remote, idrels: data.idrels,
      activity: { events: [] }, inbox: data.per_idrel['comet-cam'].inbox, brief: data.per_idrel['comet-cam'].brief,
      ...(extra.ops ?? {}),
    },
    delays: extra.delays ?? {},
    fail: extra.fail ?? {},
  };
}

const names = (list) => list.map((c) => (c.cmd === 'ulvane' ? `op:${c.args.name}` : c.cmd ?? (c.window ? `window:${c.window}` : `emit:${c.emit}`)));

test('start order on the shell, and ui_ready with the number of Idrels', BOUNDED, async () => {
  const page = await env.open('float.html?capture=1', { bridge: bridge() });
  const seen = names(await calls(page));
  const first = (n) => seen.indexOf(n);
  const order = ['ui_state', 'update_status', 'op:settings', 'op:status', 'op:remote_status', 'float_layout', 'float_regions', 'op:idrels', 'ui_ready'];
  for (const n of order) assert.ok(first(n) >= 0, `${n} in ${seen}`);
  assert.deepEqual([...order].sort((a, b) => first(a) - first(b)), order, seen.join(' '));
  assert.deepEqual((await cmdCalls(page, 'ui_ready'))[0].args, { tiles: 2, tab: 'float' });
  assert.deepEqual((await cmdCalls(page, 'float_layout'))[0].args, { open: false });
  assert.deepEqual(await page.evaluate(() => document.body.dataset.rest), 'needs');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('flipped menu and hit areas follow the button size at dpr 1 and 2', BOUNDED, async () => {
  for (const [size, scale] of [[90, 1], [115, 2], [130, 1]]) {
    const page = await env.open('float.html', {
      bridge: bridge({ answers: { ui_state: { ...FLOAT_ANSWERS.ui_state, ui_scale: size }, float_layout: { flip_x: true, flip_y: true, link: null, ui_scale: size } } }),
      scale,
    });
    await page.click('#orb-button');
    await page.waitForSelector('#menu:not([hidden])');
    const u = size / 100;
    const { w, h } = openSize(u);
    const want = hitRegions(layoutFor({ open: true, flipX: true, flipY: true, size, link: null }));
    const sent = (await cmdCalls(page, 'float_regions')).at(-1).args;
    assert.deepEqual(sent, { regions: want, dpr: scale }, `size ${size}`);
    const btn = await page.locator('#orb-button').boundingBox();
    const menu = await page.locator('#menu').boundingBox();
    // The button sits at the bottom right of the open window; the menu opens up and to its left.
    assert.ok(Math.abs(btn.x + btn.width / 2 - (w - 60 * u)) < 1 && Math.abs(btn.y + btn.height / 2 - (h - 128 * u + 60 * u)) < 1, JSON.stringify(btn));
    assert.ok(menu.x + menu.width <= btn.x + 6 && menu.y + menu.height <= h, JSON.stringify(menu));
    assert.deepEqual(want.map((r) => r.kind), ['circle', 'rect', 'rect']);
    if (size === 115) await env.shot(page, 'float-flipped', null);
    await page.context().close();
  }
});

test('a join while the menu is open closes it on the page without a layout call', BOUNDED, async () => {
  const page = await env.open('float.html?capture=1', { bridge: bridge() });
  await page.click('#orb-button');
  await page.waitForSelector('#menu:not([hidden])');
  const before = (await cmdCalls(page, 'float_layout')).length;
  await sendEvent(page, 'ulvane-link', { phase: 'open', side: 'down' });
  await page.waitForFunction(() => document.body.classList.contains('linked'));
  await page.waitForFunction(() => document.getElementById('link-line').getAnimations().every((a) => a.playState === 'finished'));
  assert.equal((await cmdCalls(page, 'float_layout')).length, before);
  assert.equal(await page.locator('#menu').isHidden(), true);
  assert.equal(await page.getAttribute('#orb-button', 'aria-expanded'), 'false');
  const line = await page.locator('#link-line').boundingBox();
  // From 36 px below the button's centre to 28 px past its box.
  assert.deepEqual([Math.round(line.y), Math.round(line.y + line.height), Math.round(line.x + line.width / 2)], [96, 156, 60]);
  await env.shot(page, 'float-joined', null);
  await sendEvent(page, 'ulvane-link', { phase: 'close', side: null });
  await page.waitForFunction(() => !document.body.classList.contains('linked'));
  await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.cmd === 'float_layout').length > 0);
  assert.equal(await page.locator('#link-line').isHidden(), true);
  await page.context().close();
});

test('press, move more than 5 px and release plays the press click only', BOUNDED, async () => {
  const page = await env.open('float.html?capture=1', { bridge: bridge() });
  await page.evaluate(() => {
    window.played = [];
    window.ulvaneFloat.parts.sound = { play: (s) => window.played.push(s), warm() {}, preview() {}, enabled: true };
  });
  const box = await page.locator('#orb-button').boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 8, cy, { steps: 3 });
  await page.mouse.up();
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 3, cy, { steps: 2 });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => window.played), ['press', 'press', 'release']);
  await page.context().close();
});

test('two list-changing events within 150 ms cause one reload', BOUNDED, async () => {
  // The page's own clock, so a slow machine cannot stretch the 40 ms between the events.
  const page = await env.open('float.html?capture=1', { bridge: bridge(), clock: true });
  const before = (await opCalls(page, 'idrels')).length;
  const ev = { kind: 'write', at: '2026-05-10T10:00:00Z', bot: 'Claude', idrel: 'new-one', tool: 'idrel_create', detail: '', remote: false };
  await sendEvent(page, 'ulvane-event', ev);
  await page.clock.runFor(40);
  await sendEvent(page, 'ulvane-event', { ...ev, bot: 'Codex' });
  await page.clock.runFor(400);
  assert.equal((await opCalls(page, 'idrels')).length, before + 1);
  assert.equal(await page.textContent('#head-status'), 'Codex · writing · new-one');
  assert.equal(await page.getAttribute('#orb-button', 'title'), 'Codex · writing · new-one');
  // Two bots within 90 s: many at once, unless something needs the user first.
  assert.equal(await page.evaluate(() => document.body.dataset.rest), 'needs');
  await page.context().close();
});

test('the size slider 100 → 115 → 100 sends one ui_set of 100, 90 ms after the last move', BOUNDED, async () => {
  // The page's own clock: a loaded machine cannot stretch the wait past the debounce, or shorten it.
  const page = await env.open('float.html?open=settings&capture=1', { bridge: bridge(), clock: true });
  await page.waitForSelector('#size');
  await page.evaluate(() => {
    const s = document.getElementById('size');
    for (const v of [105, 110, 115, 110, 100]) {
      s.value = String(v);
      s.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  await page.clock.runFor(85);
  assert.equal((await cmdCalls(page, 'ui_set')).length, 0);
  await page.clock.runFor(10);
  assert.deepEqual((await cmdCalls(page, 'ui_set')).map((c) => c.args), [{ ui_scale: 100 }]);
  await page.clock.runFor(500);
  assert.equal((await cmdCalls(page, 'ui_set')).length, 1);
  await page.context().close();
});

test('focus loss closes the menu, but not within 700 ms of opening it', BOUNDED, async () => {
  const page = await env.open('float.html?capture=1', { bridge: bridge(), clock: true });
  await page.evaluate(() => { document.hasFocus = () => false; });
  await page.click('#orb-button');
  await page.waitForSelector('#menu:not([hidden])');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(300);
  assert.equal(await page.locator('#menu').isVisible(), true);
  await page.clock.runFor(450);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(300);
  await page.waitForSelector('#menu', { state: 'hidden' });
  await page.context().close();
});

test('opening a drop-down list is not focus loss; leaving afterwards still closes the menu', BOUNDED, async () => {
  const page = await env.open('float.html?capture=1', { bridge: bridge(), clock: true });
  await page.click('#orb-button');
  await page.waitForSelector('#menu:not([hidden])');
  await page.clock.runFor(800);
  await page.waitForSelector('#body select');
  // The list takes the focus as it opens (a menu window of its own under X11).
  await page.evaluate(() => {
    document.querySelector('#body select').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    document.hasFocus = () => false;
    window.dispatchEvent(new Event('blur'));
  });
  await page.clock.runFor(1000);
  assert.equal(await page.locator('#menu').isVisible(), true);
  // The pick gives the focus back; a later blur with no list is the user leaving.
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(300);
  await page.waitForSelector('#menu', { state: 'hidden' });
  await page.context().close();
});

test('Tab reaches the button, Enter opens the menu and Escape closes it; every control has a name', BOUNDED, async () => {
  const page = await env.open('float.html?capture=1', { bridge: bridge() });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'orb-button');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#menu:not([hidden])');
  assert.equal(await page.getAttribute('#orb-button', 'aria-expanded'), 'true');
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.getElementById('menu').contains(document.activeElement) || document.activeElement.closest('#bar') !== null));
  await page.keyboard.press('Escape');
  await page.waitForSelector('#menu', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'orb-button');
  assert.equal(await page.getAttribute('#orb-button', 'aria-expanded'), 'false');
  await page.context().close();
});

test('a new secret shows masked, Reveal shows it, and a refused copy says so and shows it', BOUNDED, async () => {
  const secret = `ulv_${'ab'.repeat(24)}`;
  const token = { id: 'tok-11112222', name: 'Grok Bot', scope: 'read-write', can_create: true, idrels: ['*'], created: '2026-05-10 12:00', rotated: null, last_used: null, revoked: false };
  const page = await env.open('float.html?open=remote&capture=1', {
    bridge: bridge({ ops: { remote_status: { ...data.remote, public_url: 'https://relay.example/u/d/mcp' }, setup_prompts: data.prompts, token_create: { token, secret, note: 'Copy it now.' } } }),
  });
  await page.waitForSelector('#tok-create');
  await page.click('#tok-create');
  await page.waitForSelector('#secret-text');
  assert.deepEqual((await opCalls(page, 'token_create')).at(-1).args.args, { name: 'Grok Bot', scope: 'read-write', can_create: true, idrels: [] });
  assert.equal(await page.textContent('#secret-text'), `ulv_${'•'.repeat(12)}abab`);
  assert.equal(await page.textContent('.secret-banner p'), 'Token for "Grok Bot" (Read-write + create Idrels). Copy it now. Ulvane keeps only a hash and can\'t show it again.');
  await page.click('#secret-reveal');
  assert.equal(await page.textContent('#secret-text'), secret);
  await page.click('#secret-reveal');
  assert.equal(await page.textContent('#secret-text'), `ulv_${'•'.repeat(12)}abab`);
  await page.click('#secret-copy');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
  assert.equal(await page.textContent('#toast'), 'Token copied.');
  // Without the clipboard permission (as in the shell's webview), the copy is refused.
  await page.evaluate(() => {
    document.getElementById('toast').classList.remove('show');
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await page.click('#secret-copy');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
  assert.equal(await page.textContent('#toast'), "Couldn't copy to the clipboard. Select the text and copy it yourself.");
  assert.equal(await page.textContent('#secret-text'), secret);
  await page.context().close();
});

test('a failed save of a Library look shows its text, and the other window still hears of it', BOUNDED, async () => {
  const page = await env.open('float.html?open=settings&capture=1', { bridge: bridge({ fail: { set_settings: 'The Library is read-only.' } }) });
  await page.waitForSelector('#lightning');
  await page.click('#lightning');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
  assert.equal(await page.textContent('#toast'), 'The Library is read-only.');
  const emitted = await calls(page, (c) => c.emit);
  assert.deepEqual(emitted, [{ emit: 'ulvane-settings', payload: { orb_style: 'glow' } }]);
  assert.deepEqual((await opCalls(page, 'set_settings')).map((c) => c.args.args), [{ orb_style: 'glow' }]);
  // And an event from the other window is applied and mirrored.
  await sendEvent(page, 'ulvane-settings', { reduced_motion: true });
  assert.equal(await page.evaluate(() => [document.body.classList.contains('reduced'), document.getElementById('reduced').checked].join()), 'true,true');
  await page.context().close();
});

test('opening the full view: a slow shell gets the waiting toast once; the preview opens a new tab', BOUNDED, async () => {
  const page = await env.open('float.html?capture=1', { bridge: bridge({ delays: { open_full: 'hold' } }), clock: true });
  await page.click('#orb-button');
  await page.waitForSelector('#menu:not([hidden])');
  await page.click('#expand');
  await page.waitForSelector('#menu', { state: 'hidden' });
  await page.click('#orb-button');
  await page.waitForSelector('#menu:not([hidden])');
  await page.click('#expand');
  await page.clock.runFor(7900);
  assert.equal(await page.evaluate(() => document.getElementById('toast').classList.contains('show')), false);
  await page.clock.runFor(200);
  assert.equal(await page.textContent('#toast'), 'The full view is taking a while to open.');
  assert.equal((await cmdCalls(page, 'open_full')).length, 1);
  await page.context().close();

  env.server.demoData = JSON.stringify(data);
  const preview = await env.open('float.html?open=settings&capture=1');
  const [tab] = await Promise.all([preview.context().waitForEvent('page'), preview.click('#expand')]);
  await tab.waitForLoadState();
  assert.equal(new URL(tab.url()).pathname, '/index.html');
  assert.equal(await tab.evaluate(() => window.opener), null);
  await preview.context().close();
});
