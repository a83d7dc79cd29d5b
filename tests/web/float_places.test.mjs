// Where the floating menu's body stands: each section starts at its own top, a button that names a place
// shows it, a new secret is in view, and the address field fills its row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, openSection } from './support/pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });

const bodyTop = (page) => page.evaluate(() => document.getElementById('body').scrollTop);
// Whether the element lies wholly inside the body's visible box.
const inView = (page, sel) => page.evaluate((s) => {
  const box = document.getElementById('body').getBoundingClientRect();
  const r = document.querySelector(s)?.getBoundingClientRect();
  return Boolean(r) && r.height > 0 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
}, sel);

test('a section opens at its top whatever the last one was scrolled to; the Connect step comes into view', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('float.html?open=settings&demobots=1');
  await page.evaluate(() => { document.getElementById('body').scrollTop = 400; });
  assert.ok((await bodyTop(page)) > 100, 'Settings scrolls');
  for (const key of ['remote', 'settings', 'connect']) {
    await openSection(page, key);
    assert.equal(await bodyTop(page), 0, key);
    await page.evaluate(() => { document.getElementById('body').scrollTop = 400; });
  }
  // The same section drawn again (new activity, a switch) keeps its place.
  await openSection(page, 'settings');
  await page.evaluate(() => { document.getElementById('body').scrollTop = 300; });
  const kept = await bodyTop(page);
  await page.evaluate(() => window.ulvaneFloat.parts.renderSection());
  assert.equal(await bodyTop(page), kept);
  await page.click('#guide-again');
  await page.waitForFunction(() => document.getElementById('body').dataset.shown === 'connect' && document.getElementById('guide'));
  assert.ok(await inView(page, '#guide'), 'the Connect step is in view');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('Remote: after Create token and Rotate the secret banner is in view; the address fills its row', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('float.html?open=remote&demobots=1');
  const row = await page.evaluate(() => {
    const input = document.getElementById('remote-url');
    const copy = document.getElementById('url-copy');
    const r = input.parentElement.getBoundingClientRect();
    return { row: r.width, input: input.getBoundingClientRect().width, copy: copy.getBoundingClientRect().width, scroll: input.scrollWidth - input.clientWidth };
  });
  assert.ok(row.input >= row.row - 1, `the field takes the row: ${JSON.stringify(row)}`);
  assert.ok(row.scroll <= 0, `the address shows whole: ${JSON.stringify(row)}`);
  // Create from the bottom of the list.
  await page.evaluate(() => document.getElementById('tok-create').scrollIntoView());
  await page.fill('#tok-name', 'Laptop');
  await page.click('#tok-create');
  await page.waitForSelector('.secret-banner');
  assert.ok(await inView(page, '.secret-banner'), 'the new secret is in view');
  assert.match(await page.textContent('.secret-banner'), /Token for "Laptop"/);
  // Rotate the last token, far below the banner's place.
  await page.evaluate(() => { const b = [...document.querySelectorAll('[data-rotate]')].pop(); b.scrollIntoView(); });
  await page.evaluate(() => [...document.querySelectorAll('[data-rotate]')].pop().click());
  await page.waitForFunction(() => /New secret for/.test(document.querySelector('.secret-banner')?.textContent ?? ''));
  assert.ok(await inView(page, '.secret-banner'), 'the rotated secret is in view');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
