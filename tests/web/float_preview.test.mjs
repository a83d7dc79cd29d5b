// The floating button page in Chromium as the browser preview, with its ring drawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, openSection } from './support/pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages();

const NAMELESS = () => [...document.querySelectorAll('button, input, select, textarea, [tabindex]')]
  .filter((el) => el.offsetParent !== null && el.type !== 'hidden')
  .filter((el) => {
    const label = el.labels?.[0]?.textContent ?? '';
    const name = el.getAttribute('aria-label') || el.title || el.placeholder || (el.tagName === 'BUTTON' ? el.textContent : '') || label;
    return !String(name).trim();
  })
  .map((el) => el.outerHTML.slice(0, 80));

// Three pages of four sections each: each screenshot is slow under SwiftShader on a loaded machine, and
// twelve in one test came near its bound.
const SECTION_GROUPS = [
  ['idrels', 'brief', 'tasks', 'log'],
  ['decisions', 'workflows', 'inbox', 'search'],
  ['activity', 'connect', 'remote', 'settings'],
];
for (const group of SECTION_GROUPS) {
  test(`preview: the sections ${group.join(', ')} render, name every control and are kept as pictures`, BOUNDED, async () => {
    env.server.demoData = JSON.stringify(data);
    const page = await env.open(`float.html?open=${group[0]}&demobots=1`);
    for (const key of group) {
      await openSection(page, key);
      assert.deepEqual(await page.evaluate(NAMELESS), [], key);
      await env.shot(page, `float-${key}`, null);
    }
    assert.deepEqual(page.problems, []);
    assert.match(await page.textContent('#foot'), /Library open.*demo.*preview.*v0\.9\.5/);
    await page.context().close();
  });
}

test('preview: a failed change shows the demo text as a toast, and the menu section shows its Idrel', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('float.html?open=tasks&idrel=comet-cam&capture=1');
  await page.waitForSelector('#task-title');
  await page.fill('#task-title', 'Polish the lens');
  await page.click('#task-add');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
  assert.equal(await page.textContent('#toast'), "This is the demo preview: changes aren't saved here. Open the Ulvane app to make changes.");
  assert.equal(await page.inputValue('#idrel-pick'), 'comet-cam');
  await page.context().close();
});

test('preview: a missing demo-data.json gives the empty set and the open create box', BOUNDED, async () => {
  env.server.demoData = null;
  const page = await env.open('float.html?open=idrels&capture=1', { allow: ['404'] });
  await page.waitForSelector('.create-box.open');
  assert.match(await page.textContent('#body'), /Create your first Idrel\. An Idrel is one project's memory/);
  assert.match(await page.textContent('#body'), /No Idrels yet\. Create your first one above/);
  await openSection(page, 'connect');
  await openSection(page, 'brief');
  assert.match(await page.textContent('#body'), /No Idrels yet\. Create one under Idrels with \+ New Idrel\./);
  await page.context().close();
});

test('preview: the first-run guide from the query, its link with no Idrels, and Done through the local echo', BOUNDED, async () => {
  env.server.demoData = JSON.stringify({ ...data, idrels: { idrels: [], default_style: 'classic', styles: [], rules_pending: 0 } });
  const page = await env.open('float.html?first=1&capture=1&size=117&flipx=1');
  assert.equal(await page.evaluate(() => document.body.dataset.rest), 'needs');
  await page.click('#orb-button');
  await page.waitForSelector('.guide');
  assert.match(await page.textContent('.guide'), /^VELMAR IDRELWelcome to Ulvane\. One project memory for every AI you use\./);
  assert.match((await page.textContent('.guide')).replace(/\s+/g, ' '), /Create your first Idrel \(or let a connected bot make one\)\. Connect a bot below\. Each Connect makes a backup first; Undo puts the file back\./);
  assert.equal(await page.evaluate(() => document.querySelector('#sections [data-section="connect"] .dot') !== null), true);
  // size 117 is taken as 115; flipx from the query flips the open menu.
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--u').trim()), '1.15');
  assert.equal(await page.evaluate(() => document.getElementById('dock').style.left), `${400 + 138 - 138}px`);
  await page.click('#guide-done');
  await page.waitForSelector('.guide', { state: 'detached' });
  await page.waitForFunction(() => document.body.dataset.rest === 'idle');
  await page.click('#sections [data-section="idrels"]');
  await page.waitForSelector('.create-box.open');
  await page.click('#new-create');
  assert.equal(await page.textContent('#toast'), "Give the Idrel a name first, for example the project's name.");
  assert.equal(await page.evaluate(() => document.activeElement.id), 'new-title');
  await page.context().close();
});
