// Both pages of the desktop app on the real dispatcher and a demo Library: an Idrel made in the gallery,
// a task added in the floating menu, a proposed rule approved, a search hit and the Library's state,
// each checked in the Library's files on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useAppPages, BOUNDED, toastIs, text } from './pages_helpers.mjs';

const env = useAppPages();
const idrelOf = async (title) => (await env.op('idrels')).idrels.find((c) => c.title === title).id;

// The floating menu opened by its button on `section`, for `idrel` when given (the picker's choice).
async function floatMenu(section, idrel) {
  const tab = await env.open('float.html');
  await tab.click('#orb-button');
  await tab.waitForSelector('#orb-button[aria-expanded="true"]');
  const shown = () => tab.waitForFunction((k) => document.getElementById('body').dataset.shown === k, section);
  await tab.click(`#sections [data-section="${section}"]`);
  await shown();
  // The picker's change draws the section again, its mark taken down until the new body is in.
  if (idrel) {
    await tab.selectOption('#idrel-pick', idrel);
    await shown();
  }
  return tab;
}

test('full view: an Idrel made in the gallery is a folder of the Library and opens', BOUNDED, async () => {
  const tab = await env.open('index.html');
  await tab.waitForSelector('.gallery .tile');
  await tab.click('#add-tile');
  await tab.fill('#new-title', 'Harbor Lights');
  await tab.fill('#new-goal', 'A night timelapse of the old harbor.');
  await tab.click('#new-create');
  await tab.waitForSelector('.idrel-page');
  await toastIs(tab, 'Created "Harbor Lights". Connected bots can brief on it now.');
  const id = await tab.getAttribute('.idrel-page', 'data-idrel');
  assert.equal(id, 'harbor-lights');
  assert.ok(fs.statSync(path.join(env.library, 'projects', id)).isDirectory());
  assert.match(env.file(id, 'idrel.md'), /Harbor Lights/);
  assert.match(env.file(id, 'idrel.md'), /A night timelapse of the old harbor\./);
  assert.ok((await env.op('idrels')).idrels.some((c) => c.id === id && c.title === 'Harbor Lights'));
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});

test('floating page: a task added in the menu is T-001 of its Idrel in tasks.md', BOUNDED, async () => {
  const { idrel } = await env.op('idrel_create', { title: 'Kite Rig' });
  const tab = await floatMenu('tasks', idrel);
  assert.equal(await tab.inputValue('#idrel-pick'), idrel);
  await tab.fill('#task-title', 'Mount the camera under the kite');
  await tab.click('#task-add');
  await toastIs(tab, 'Added T-001.');
  assert.match(env.file(idrel, 'tasks.md'), /^.*T-001.*Mount the camera under the kite.*$/m);
  await tab.waitForFunction(() => [...document.querySelectorAll('#body .card-title')].some((e) => e.textContent === 'Mount the camera under the kite'));
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});

test('full view: a rule put in inbox.md is approved from the banner and moves into idrel.md', BOUNDED, async () => {
  const id = await idrelOf('Home Lab');
  const inbox = path.join(env.library, 'projects', id, 'inbox.md');
  const rule = 'Label every backup drive with the date of its first use';
  const before = fs.existsSync(inbox) ? fs.readFileSync(inbox, 'utf8') : '# Inbox\nNotes waiting to be filed.\n\n## Items\n';
  fs.writeFileSync(inbox, `${before}${before.endsWith('\n') ? '' : '\n'}- 2026-12-15 09:00 · e2e-test · Proposed rule (needs your OK): ${rule}\n`);
  assert.doesNotMatch(env.file(id, 'idrel.md'), new RegExp(rule));

  const tab = await env.open('index.html');
  await tab.waitForSelector('.review-banner');
  assert.match(await text(tab, '.review-banner'), /^1 proposed rule waits for your OK in Home Lab\.\s*Review$/);
  await tab.click('.review-banner [data-review]');
  await tab.waitForSelector('[data-sub="inbox"][aria-pressed="true"]');
  await tab.waitForSelector('[data-approve]');
  assert.match(await text(tab, '.inbox'), new RegExp(rule));
  await tab.click('[data-approve]');
  await toastIs(tab, '1 rule approved. Nothing else waits.');
  const rules = env.file(id, 'idrel.md').split(/^## /m).find((part) => part.startsWith('Rules'));
  assert.match(rules, new RegExp(rule));
  assert.doesNotMatch(env.file(id, 'inbox.md'), new RegExp(rule));
  await tab.waitForFunction(() => document.querySelectorAll('[data-approve]').length === 0);
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});

test('floating page: a search hit names a file that holds the word, and the foot says the Library is open', BOUNDED, async () => {
  const tab = await floatMenu('search');
  const foot = await tab.textContent('#foot');
  assert.match(foot, /^Library open/);
  assert.match(foot, /demo/);
  assert.doesNotMatch(foot, /preview/);
  await tab.fill('#search-text', 'gloves');
  await tab.click('#search-go');
  await tab.waitForSelector('#search-out .hit');
  const hits = await tab.locator('#search-out .hit .mono').allTextContents();
  assert.ok(hits.length > 0);
  for (const location of hits) {
    const [idrel, ...rest] = location.split('#')[0].split('/');
    assert.match(env.file(idrel, rest.join('/')), /gloves/i, location);
  }
  assert.equal((await tab.locator('#search-out .hit mark').first().textContent()).toLowerCase(), 'gloves');
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});
