// Library text is only ever text: a demo-data.json whose every text is markup shows it as text in every
// section and tab, and none of it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, openSection } from './support/pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const HOSTILE = ['<img src=x onerror="window.p=1">', '"><svg onload="window.p=1">', "'><img src=x onerror=window.p=1>"];
// Kinds choose how an item is drawn; they stay so that every kind of item is drawn.
const KEEP = new Set(['kind']);

function hostile(value, key, n = { i: 0 }) {
  if (typeof value === 'string') return KEEP.has(key) ? value : `${HOSTILE[n.i++ % HOSTILE.length]}${n.i}`;
  if (Array.isArray(value)) return value.map((v) => hostile(v, key, n));
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, hostile(v, k, n)]));
  return value;
}

function hostileData() {
  const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
  const ids = data.idrels.idrels.map((c) => c.id);
  const out = hostile(data);
  // The recorded per-Idrel answers stay under the (now hostile) ids of their cards.
  out.per_idrel = Object.fromEntries(ids.map((id, i) => [out.idrels.idrels[i].id, out.per_idrel[Object.keys(out.per_idrel)[i]]]));
  for (const entry of Object.values(out.per_idrel)) {
    entry.contents = Object.fromEntries(Object.values(entry.contents).map((f, i) => [`${HOSTILE[i % 3]}.md`, f]));
  }
  out.activity.events = [{ kind: 'write', at: HOSTILE[0], bot: HOSTILE[1], idrel: HOSTILE[2], tool: HOSTILE[0], detail: HOSTILE[1], remote: true }];
  out.search[HOSTILE[0]] = { ok: true, query: HOSTILE[0], count: 1, results: [{ idrel: HOSTILE[1], path: HOSTILE[2], section: HOSTILE[0], location: HOSTILE[1], snippet: `[${HOSTILE[0]}]`, score: 1 }] };
  return out;
}

const env = usePages({ gl: false });
const injected = (page) => page.evaluate(() => [window.p, document.querySelectorAll('#body img[src="x"], #main img[src="x"], svg[onload], [onerror]').length]);

test('every floating section shows hostile Library text as text', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(hostileData());
  const page = await env.open('float.html?open=idrels&capture=1&demobots=1');
  const shownAsText = [];
  for (const key of ['idrels', 'brief', 'tasks', 'log', 'decisions', 'workflows', 'inbox', 'search', 'activity', 'connect', 'remote', 'settings']) {
    await openSection(page, key);
    if (key === 'search') {
      await page.fill('#search-text', HOSTILE[0]);
      await page.press('#search-text', 'Enter');
      await page.waitForFunction(() => document.getElementById('search-out').childElementCount > 0);
    }
    assert.deepEqual(await injected(page), [undefined, 0], key);
    const text = await page.textContent('#menu');
    if (HOSTILE.some((h) => text.includes(h))) shownAsText.push(key);
  }
  // The sections that show Library text show it as it is.
  for (const key of ['idrels', 'brief', 'tasks', 'inbox', 'search', 'activity', 'settings']) assert.ok(shownAsText.includes(key), `${key} in ${shownAsText}`);
  await page.hover('#sections [data-section="idrels"]');
  await openSection(page, 'idrels');
  const tip = await page.getAttribute('.idrel-row', 'title');
  assert.ok(HOSTILE.some((h) => tip.startsWith(h)), tip);
  await env.shot(page, 'float-hostile-idrels', null);
  assert.deepEqual(page.problems.filter((p) => !p.includes('Failed to load resource')), []);
  await page.context().close();
});

test('every full view tab and the status line show hostile Library text as text', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(hostileData());
  const page = await env.open('index.html', { viewport: { width: 1200, height: 700 } });
  for (const tab of ['idrels', 'search', 'activity', 'connect', 'orb', 'settings']) {
    await page.click(`#tabs [data-tab="${tab}"]`);
    await page.waitForTimeout(50);
    assert.deepEqual(await injected(page), [undefined, 0], tab);
  }
  const status = await page.textContent('#status');
  assert.ok(HOSTILE.some((h) => status.includes(h)), status);
  await page.context().close();
});

test('the preview fetches only its own origin', BOUNDED, async () => {
  env.server.demoData = undefined;
  const page = await env.open('index.html', { allow: ['Content Security Policy', 'Failed to load resource', 'Refused to connect'] });
  // The same server under another name is another origin.
  const other = env.server.origin.replace('127.0.0.1', 'localhost');
  const outcome = await page.evaluate(async (url) => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    let fetched = 'fetched';
    try { await fetch(url); } catch { fetched = 'blocked'; }
    await new Promise((ok) => setTimeout(ok, 100));
    const own = (await fetch('brand/mark-256.png')).status;
    return { fetched, violations: [...new Set(violations)], own };
  }, `${other}/brand/mark-256.png`);
  assert.deepEqual(outcome, { fetched: 'blocked', violations: ['connect-src'], own: 200 });
  await page.context().close();
});
