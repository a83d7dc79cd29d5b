import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeSize, openSize, buttonPosition, menuPosition, hitRegions, linkLineBox, layoutFor } from '../../web/src/float/layout.js';
import { restingState, sectionDots, dropOldBots } from '../../web/src/float/resting.js';
import { highlightHtml } from '../../web/src/float/sections/search_activity.js';
import { promptKindFor } from '../../web/src/float/sections/connect.js';

test('button size: multiples of 5 within 90..130, else 100', () => {
  for (const [v, want] of [[100, 100], [117, 115], [118, 120], [80, 90], [200, 130], ['115', 115], ['', 100], ['big', 100], [null, 100], [NaN, 100], [undefined, 100]]) {
    assert.equal(normalizeSize(v), want, String(v));
  }
});

test('open window, button and menu places, flipped or not, at u 0.9 to 1.3', () => {
  for (const u of [0.9, 1, 1.15, 1.3]) {
    const { w, h } = openSize(u);
    assert.deepEqual([w, h], [400 + 120 * u, Math.max(508, 128 * u + 24)]);
    for (const [flipX, flipY] of [[false, false], [true, false], [false, true], [true, true]]) {
      const pos = buttonPosition({ open: true, flipX, flipY, link: null, u });
      assert.deepEqual(pos, { bx: flipX ? w - 120 * u : 0, by: flipY ? h - 128 * u : 0 });
      const menu = menuPosition({ flipX, flipY, u }, pos);
      assert.equal(menu.left, flipX ? pos.bx - 372 + 6 : pos.bx + 120 * u - 6);
      assert.equal(menu.top, flipY ? h - 470 - 24 : 8);
      assert.equal(menu.origin, `${flipY ? 'bottom' : 'top'} ${flipX ? 'right' : 'left'}`);
      // The menu stays inside the window.
      assert.ok(menu.left >= 0 && menu.left + 372 <= w + 1e-9 && menu.top >= 0 && menu.top + 470 <= h, `${u} ${flipX} ${flipY}`);
    }
  }
  for (const [link, want] of [['left', { bx: 28, by: 0 }], ['up', { bx: 0, by: 28 }], ['down', { bx: 0, by: 0 }], ['right', { bx: 0, by: 0 }], [null, { bx: 0, by: 0 }]]) {
    assert.deepEqual(buttonPosition({ open: false, flipX: true, flipY: true, link, u: 1 }), want, String(link));
  }
});

test('hit areas: the disc, the bar and the open menu, rounded to 2 decimals', () => {
  assert.deepEqual(hitRegions(layoutFor({ open: false, flipX: false, flipY: false, size: 115, link: 'left' })), [
    { kind: 'circle', x: 97, y: 69, r: 46 },
    { kind: 'rect', x: 44.1, y: 117.3, w: 105.8, h: 27.6 },
  ]);
  assert.deepEqual(hitRegions(layoutFor({ open: true, flipX: true, flipY: true, size: 90, link: null })), [
    { kind: 'circle', x: 454, y: 446.8, r: 36 },
    { kind: 'rect', x: 412.6, y: 484.6, w: 82.8, h: 21.6 },
    { kind: 'rect', x: 34, y: 14, w: 372, h: 470 },
  ]);
  // Flips count only while the menu is open.
  assert.deepEqual(layoutFor({ open: false, flipX: true, flipY: true, size: 100, link: null }).bx, 0);
});

test('link line from the button to the joined edge', () => {
  const at = { bx: 0, by: 0 };
  assert.deepEqual(linkLineBox('down', at, 1), { x: 55, y: 96, w: 10, h: 60, from: 'top' });
  assert.deepEqual(linkLineBox('right', at, 1), { x: 96, y: 55, w: 52, h: 10, from: 'left' });
  assert.deepEqual(linkLineBox('up', { bx: 0, by: 28 }, 1), { x: 55, y: 0, w: 10, h: 52, from: 'bottom' });
  assert.deepEqual(linkLineBox('left', { bx: 28, by: 0 }, 1), { x: 0, y: 55, w: 52, h: 10, from: 'right' });
  assert.equal(linkLineBox(null, at, 1), null);
});

test('resting state: first match wins; dots', () => {
  const now = 1_000_000;
  const base = { status: { mode: 'local' }, remote: { enabled: true, paused: false }, conflictSeen: false, firstRunDone: true, idrelList: { rules_pending: 0 }, bots: new Map(), now };
  for (const [change, want] of [
    [{}, 'idle'],
    [{ status: { mode: 'read-only' }, remote: { enabled: true, paused: true } }, 'offline'],
    [{ status: { mode: 'closed' } }, 'offline'],
    [{ status: { mode: 'forwarding' } }, 'idle'],
    [{ remote: { enabled: true, paused: true }, conflictSeen: true }, 'paused'],
    [{ remote: { enabled: false, paused: true } }, 'idle'],
    [{ conflictSeen: true }, 'needs'],
    [{ firstRunDone: false }, 'needs'],
    [{ idrelList: { rules_pending: 1 } }, 'needs'],
    [{ bots: new Map([['a', now - 1000], ['b', now - 90000]]) }, 'multi'],
    [{ bots: new Map([['a', now - 1000], ['b', now - 90001]]) }, 'idle'],
  ]) assert.equal(restingState({ ...base, ...change }), want, JSON.stringify(change, (k, v) => (v instanceof Map ? [...v] : v)));
  const bots = dropOldBots(new Map([['a', now - 90001], ['b', now]]), now);
  assert.deepEqual([...bots.keys()], ['b']);
  assert.deepEqual(sectionDots({ firstRunDone: false, update: { phase: 'verified' }, currentIdrel: { rules_pending: 2 } }), { connect: true, settings: true, inbox: true });
  assert.deepEqual(sectionDots({ firstRunDone: true, update: null, currentIdrel: null }), { connect: false, settings: false, inbox: false });
});

test('search marks become highlights, escaped; the setup prompt kind follows the tool id', () => {
  assert.equal(String(highlightHtml('a [Comet] <b>[x</b>]')), 'a <mark>Comet</mark> &lt;b&gt;<mark>x&lt;/b&gt;</mark>');
  // A task's box is text, open or ticked; a match inside the task still lights up.
  for (const [snippet, shown] of [
    ['[ ] T-001 Five [Shorts]', '[ ] T-001 Five <mark>Shorts</mark>'],
    ['- [ ] T-002 [lens]', '- [ ] T-002 <mark>lens</mark>'],
    ['[x] T-003 [Mount] it', '[x] T-003 <mark>Mount</mark> it'],
    ['done [x] and [x]', 'done <mark>x</mark> and <mark>x</mark>'],
    ['a [  ] gap', 'a [  ] gap'],
  ]) assert.equal(String(highlightHtml(snippet)), shown, snippet);
  assert.deepEqual(['grok-bot', 'gemini-cli', 'chatgpt-codex', 'windsurf'].map(promptKindFor), [
    { kind: 'url' }, { kind: 'agent', agent: 'gemini' }, { kind: 'agent', agent: 'codex' }, { kind: 'chat' },
  ]);
});
