// The full view's frame in Chromium: start, window controls, narrowing, and the pop-out animations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, FLOAT_ANSWERS, calls, cmdCalls, sendEvent } from './support/pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });
const WIDE = { width: 1200, height: 760 };

function bridge(extra = {}) {
  return {
    label: extra.label ?? 'full',
    maximized: extra.maximized ?? false,
    answers: { ...FLOAT_ANSWERS, ...(extra.answers ?? {}) },
    ops: { status: data.status, settings: data.settings, idrels: data.idrels, ...(extra.ops ?? {}) },
    delays: extra.delays ?? {},
    fail: extra.fail ?? {},
  };
}

// Every animation the page starts, as it asked for it: a loaded machine may finish one before a test looks.
function recordAnimations() {
  window.started = [];
  const animate = Element.prototype.animate;
  Element.prototype.animate = function record(frames, options) {
    window.started.push({ on: this.id, duration: options.duration, delay: options.delay ?? 0, easing: options.easing ?? 'linear' });
    return animate.call(this, frames, options);
  };
}
const timings = async (page, id) => {
  const all = await page.evaluate(() => window.started.splice(0));
  return all.filter((a) => a.on === id.slice(1)).map(({ on, ...t }) => t);
};
const startedOn = async (page, id) => (await page.evaluate(() => window.started)).filter((a) => a.on === id.slice(1));

test('start order in window "full", and ui_ready with the tab', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge(), viewport: WIDE });
  const seen = (await calls(page)).map((c) => (c.cmd === 'ulvane' ? `op:${c.args.name}` : c.cmd ?? `window:${c.window}`));
  const order = ['window:label', 'window:is_maximized', 'ui_state', 'update_status', 'op:status', 'pop_info', 'ui_ready'];
  const first = (n) => seen.indexOf(n);
  for (const n of order) assert.ok(first(n) >= 0, `${n} in ${seen}`);
  assert.deepEqual([...order].sort((a, b) => first(a) - first(b)), order, seen.join(' '));
  assert.ok(first('op:settings') > first('update_status') && first('op:settings') < first('pop_info'));
  assert.deepEqual((await cmdCalls(page, 'ui_ready'))[0].args, { tiles: 2, tab: 'idrels' });
  assert.equal(await page.evaluate(() => document.body.classList.contains('framed')), false);
  assert.match(await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content), /^default-src 'self'; .*connect-src 'self'$/);
  assert.match(await page.textContent('#status'), /^Library open\.\/home\/demo\/Documents\/Ulvanedemov0\.9\.5$/);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('window buttons, double-click, resize edges and the maximized frame', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge({ maximized: true }), viewport: WIDE });
  assert.equal(await page.evaluate(() => document.body.classList.contains('maxed')), true);
  assert.equal(await page.locator('.edge').first().isHidden(), true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).borderTopLeftRadius), '0px');
  await page.evaluate(() => { window.__bridge.maximized = false; window.dispatchEvent(new Event('resize')); });
  await page.waitForFunction(() => !document.body.classList.contains('maxed'));
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).borderTopLeftRadius), '10px');
  const windowCalls = async () => (await calls(page, (c) => c.window && c.window !== 'is_maximized' && c.window !== 'label')).map((c) => c.direction ? `${c.window}:${c.direction}` : c.window);
  await page.click('#w-min');
  await page.click('#w-max');
  await page.dblclick('#tabs [data-tab="search"]');
  await page.dblclick('#quick-search');
  await page.dblclick('#titlebar', { position: { x: 400, y: 30 } });
  const edge = await page.locator('.edge[data-dir="SouthEast"]').boundingBox();
  await page.mouse.move(edge.x + 5, edge.y + 5);
  await page.mouse.down();
  await page.mouse.up();
  // Every control has a name and Tab reaches each of them in order.
  const nameless = await page.evaluate(() => [...document.querySelectorAll('button, input, select, textarea')]
    .filter((el) => el.offsetParent !== null && !(el.getAttribute('aria-label') || el.title || el.placeholder || el.textContent).trim()).length);
  assert.equal(nameless, 0);
  await page.evaluate(() => document.activeElement?.blur());
  const order = [];
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.dataset.tab ?? document.activeElement.id));
  }
  assert.deepEqual(order, ['idrels', 'search', 'activity', 'connect', 'orb', 'settings', 'quick-search', 'w-min', 'w-max', 'w-close']);
  const seen = await windowCalls();
  assert.deepEqual(seen.filter((c) => c !== 'start_drag'), ['minimize', 'toggle_maximize', 'toggle_maximize', 'start_resize_drag:SouthEast']);
  assert.ok(seen.includes('start_drag'));
  await page.context().close();
});

test('the frame narrows at 1,100, 900 and 780 px', BOUNDED, async () => {
  const page = await env.open('index.html', { viewport: WIDE });
  assert.equal(await page.evaluate(() => document.body.classList.contains('framed')), true);
  assert.equal(await page.locator('#wbtns').isHidden(), true);
  for (const [width, orb, name, search] of [[1200, true, true, true], [1100, false, true, true], [900, false, false, true], [780, false, false, false]]) {
    await page.setViewportSize({ width, height: 600 });
    const shown = await Promise.all(['#orb-line', '#brand-name', '#quick-search'].map((s) => page.locator(s).isVisible()));
    assert.deepEqual(shown, [orb, name, search], String(width));
    await env.shot(page, `full-frame-${width}`, null);
  }
  assert.match(await page.textContent('#status'), /preview without the app/);
  await page.context().close();
});

test('opening: joined slides with the joint line, unjoined scales, reduced motion only fades', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge(), viewport: WIDE });
  await page.evaluate(recordAnimations);
  await page.evaluate(() => window.ulvaneFull.onPop({ phase: 'prep', gen: 4, side: 'down', offset: 200, state: 'opening' }));
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'full_show'));
  assert.deepEqual((await cmdCalls(page, 'full_show')).at(-1).args, { gen: 4 });
  assert.deepEqual(await startedOn(page, '#joint'), [{ on: 'joint', duration: 160, delay: 90, easing: 'linear' }]);
  assert.deepEqual(await timings(page, '#app'), [{ duration: 300, delay: 110, easing: 'cubic-bezier(0.16, 0.84, 0.3, 1)' }]);
  const joint = await page.evaluate(() => { const r = document.getElementById('joint').getBoundingClientRect(); return [document.body.dataset.joined, r.x, r.y, r.width, r.height]; });
  assert.deepEqual(joint, ['down', 110, 0, 180, 3]);
  await page.evaluate(() => window.ulvaneFull.onPop({ phase: 'prep', gen: 5, state: 'opening' }));
  assert.deepEqual(await timings(page, '#app'), [{ duration: 300, delay: 0, easing: 'cubic-bezier(0.16, 0.84, 0.3, 1)' }]);
  assert.equal(await page.evaluate(() => document.body.dataset.joined), '');
  await page.evaluate(() => window.ulvaneFull.onPop({ phase: 'undock' }));
  await page.context().close();

  const reduced = await env.open('index.html?reduced=1', { bridge: bridge(), viewport: WIDE });
  await reduced.evaluate(recordAnimations);
  await reduced.evaluate(() => window.ulvaneFull.onPop({ phase: 'prep', gen: 2, side: 'left', offset: 300, state: 'opening' }));
  assert.deepEqual(await startedOn(reduced, '#joint'), []);
  assert.deepEqual(await timings(reduced, '#app'), [{ duration: 200, delay: 0, easing: 'cubic-bezier(0.16, 0.84, 0.3, 1)' }]);
  await reduced.evaluate(() => { window.ulvaneFull.closeAnimated(false); });
  assert.deepEqual((await timings(reduced, '#app')).map((t) => t.duration), [180]);
  await reduced.context().close();
});

test('a stale full_show keeps the start pose; a pop while closing cancels the close', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge({ answers: { full_show: false } }), viewport: WIDE });
  await page.evaluate(recordAnimations);
  await page.evaluate(() => window.ulvaneFull.onPop({ phase: 'prep', gen: 7, state: 'opening' }));
  assert.deepEqual(await timings(page, '#app'), []);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('app').style.opacity, document.getElementById('app').style.transform]), ['0', 'scale(0.97)']);

  await page.evaluate(() => { window.__bridge.answers.full_show = true; });
  await page.evaluate(() => window.ulvaneFull.onPop({ phase: 'open-now', gen: 7 }));
  // The close and the new opening in one turn, so the close cannot end first however slow the machine.
  const closing = await page.evaluate(() => {
    window.ulvaneFull.closeAnimated(false);
    const during = window.ulvaneFull.pop.closing;
    return window.ulvaneFull.onPop({ phase: 'prep', gen: 8, state: 'opening' }).then(() => during);
  });
  assert.equal(closing, true);
  assert.equal((await cmdCalls(page, 'full_closing')).length, 1);
  // The new opening runs to its end (the cancelled close would have sent full_close by then).
  await page.waitForFunction(() => document.getElementById('app').style.opacity === '1' && document.getElementById('app').getAnimations().length === 0);
  assert.equal((await cmdCalls(page, 'full_close')).length, 0);
  assert.deepEqual(await page.evaluate(() => window.ulvaneFull.pop), { gen: 8, side: null, offset: null, closing: false });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('app').style.opacity, document.getElementById('app').style.transform]), ['1', 'none']);

  // A close the shell asked for: no full_closing, then full_close once the animation ends.
  await page.evaluate(() => window.ulvaneFull.onPop({ phase: 'close', gen: 8 }));
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'full_close'));
  assert.equal((await cmdCalls(page, 'full_closing')).length, 1);
  await page.context().close();
});

test('activity: the orb line for every bot, and "Ulvane app" is no active bot', BOUNDED, async () => {
  const page = await env.open('index.html', { bridge: bridge(), viewport: WIDE });
  await sendEvent(page, 'ulvane-event', { kind: 'write', at: '2026-05-10T10:00:00Z', bot: 'Ulvane app', idrel: 'comet-cam', tool: 'task_add', detail: '', remote: false });
  assert.equal(await page.textContent('#orb-line'), 'Ulvane app · writing · comet-cam');
  await sendEvent(page, 'ulvane-event', { kind: 'ping', at: '2026-05-10T10:00:00Z', bot: 'Claude', idrel: null, tool: 'idrel_ping', detail: '', remote: false });
  assert.equal(await page.textContent('#orb-line'), 'Claude · said hi');
  assert.deepEqual(await page.evaluate(() => window.ulvaneFull.activeBots), ['Claude']);
  await page.context().close();
});
