// The full view at its least width and the texts the preview shows: no word cut by a line break in the
// Connect tables and badges, one "Click sound", the inbox heading apart from its button, and an update box
// with its resting line on both pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, openSection } from './support/pages.mjs';
import { brokenWords } from './support/measure.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });
const LEAST = { width: 720, height: 900 };

test('Connect at 720 px: the bot, token and tool tables and their badges break no word; nothing leaves its panel', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('index.html?tab=connect&demobots=1', { viewport: LEAST });
  await page.waitForSelector('#bot-list');
  await page.waitForSelector('#remote-panel table.rows');
  assert.deepEqual(await page.evaluate(brokenWords, 'table.rows td, .badge, .pill'), []);
  assert.ok(await page.evaluate(() => [...document.querySelectorAll('#bot-list .badge')].some((b) => b.textContent === 'Existing token')));
  const spill = await page.evaluate(() => [...document.querySelectorAll('table.rows')].filter((t) => {
    const panel = t.closest('.panel, section').getBoundingClientRect();
    return t.getBoundingClientRect().right > panel.right + 0.5;
  }).map((t) => t.id || 'tokens'));
  assert.deepEqual(spill, []);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('full view Settings: "Click sound" once, the update box\'s resting line; inbox heading apart from Approve all', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('index.html?tab=settings', { viewport: LEAST });
  await page.waitForSelector('#look-panel');
  assert.equal(await page.evaluate(() => document.getElementById('look-panel').innerText.match(/Click sound/g).length), 1);
  assert.equal(await page.evaluate(() => document.querySelector('label[for="look-sound"]')?.control?.id), 'look-sound');
  assert.match(await page.innerText('.upd'), /^Version 0\.9\.5\.\s+Check whenever you like; nothing downloads until you choose to install\./);
  await page.goto(`${env.server.origin}/index.html?idrel=comet-cam&sub=inbox`);
  await page.waitForSelector('.btn-approve-all');
  const gap = await page.evaluate(() => {
    const count = document.querySelector('.inbox-sec h3 .count').getBoundingClientRect();
    const button = document.querySelector('.btn-approve-all').getBoundingClientRect();
    return button.left - count.right;
  });
  assert.ok(gap >= 8, `gap ${gap}`);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('floating preview: the update box shows its resting line; the inbox heading stands apart', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('float.html?open=settings');
  await page.waitForSelector('#s-upd');
  assert.match(await page.innerText('#s-upd'), /^Version 0\.9\.5\.\s+Check whenever you like/);
  assert.equal(await page.getAttribute('#s-upd-btn', 'data-action'), 'check');
  await openSection(page, 'inbox');
  const gap = await page.evaluate(() => document.querySelector('.btn-approve-all').getBoundingClientRect().left - document.querySelector('.inbox-sec h3 .count').getBoundingClientRect().right);
  assert.ok(gap >= 8, `gap ${gap}`);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
