// The full view's editor, Connect and Compress on the real dispatcher and a demo Library: a save and its
// undo id, a file changed on disk since it was opened, a refused secret, a new bot token copied with and
// without the clipboard, and a compress run undone, each checked in the Library's files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { useAppPages, allFiles, BOUNDED, toastIs, text } from './pages_helpers.mjs';

const env = useAppPages();
const LEAD = 'Someone changed this file since you opened it, so nothing was saved. ';
const COPY_FAILED = "Couldn't copy to the clipboard. Select the text and copy it yourself.";
const COPIED = 'Token copied. Give it to the bot in its own secret field.';
const idrelOf = async (title) => (await env.op('idrels')).idrels.find((c) => c.title === title).id;

// The full view's Files sub-tab with `rel` open in the editor.
async function editor(idrel, rel) {
  const tab = await env.open(`index.html?idrel=${idrel}&sub=files`);
  await tab.waitForSelector('.file-list');
  await tab.click(`.file-row[data-path="${rel}"], [data-path="${rel}"]`);
  await tab.waitForSelector(`.cm-content[aria-label="${rel}"]`);
  await tab.waitForFunction(() => document.getElementById('ed-state').textContent === 'Saved');
  return tab;
}
const editorText = async (tab) => (await tab.locator('.cm-line').allTextContents()).join('\n');
async function typeAtEnd(tab, words) {
  await tab.click('.cm-content');
  await tab.keyboard.press('Control+End');
  await tab.keyboard.type(words);
}
// A save answered: the button free again and the state no longer "Saving".
async function saveAndSettle(tab) {
  const before = await tab.evaluate(() => window.__bridge.calls.filter((c) => c.args?.name === 'save_file').length);
  await tab.click('#ed-save');
  await tab.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'save_file').length > n
    && !document.getElementById('ed-save').dataset.busy && !document.getElementById('ed-state').textContent.startsWith('Saving'), before);
}

test('a save writes the editor\'s text to disk and shows the undo id, which puts the file back', BOUNDED, async () => {
  const id = await idrelOf('Y2K Reloaded');
  const rel = 'workflows/render-a-short.md';
  const original = env.file(id, rel);
  const tab = await editor(id, rel);
  assert.equal(await editorText(tab), original);
  await typeAtEnd(tab, 'Check the captions on a phone too.');
  assert.equal(await text(tab, '#ed-state'), 'Not saved yet');
  await saveAndSettle(tab);
  const state = await text(tab, '#ed-state');
  assert.match(state, /^Saved · undo_id \S+$/);
  const undoId = state.slice('Saved · undo_id '.length);
  assert.notEqual(undoId, '(no change)');
  // The Library stores a text with one line end at its close.
  assert.equal(env.file(id, rel), `${await editorText(tab)}\n`);
  assert.equal(env.file(id, rel), `${original}Check the captions on a phone too.\n`);
  await env.op('undo', { undo_id: undoId });
  assert.equal(env.file(id, rel), original);
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});

test('a file changed on disk after it was opened: the conflict, the file as the other writer left it', BOUNDED, async () => {
  const id = await idrelOf('Home Lab');
  const rel = 'workflows/back-up-projects.md';
  const tab = await editor(id, rel);
  const theirs = `${env.file(id, rel)}- Keep the archive drive in the drawer.\n`;
  env.writeFile(id, rel, theirs);
  await typeAtEnd(tab, 'Mine.');
  await saveAndSettle(tab);
  const said = await text(tab, '.conflict p');
  assert.ok(said.startsWith(`${LEAD}Conflict: `), said);
  assert.equal(await text(tab, '#ed-state'), 'Not saved yet');
  assert.equal(env.file(id, rel), theirs);
  // Their version in the editor, the user's text kept beside it.
  const mine = await editorText(tab);
  await tab.click('[data-theirs]');
  await tab.waitForSelector('.kept textarea');
  assert.equal(await tab.inputValue('.kept textarea'), mine);
  assert.equal(await editorText(tab), theirs);
  assert.equal(env.file(id, rel), theirs);
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});

test('a text with a secret: the Library\'s refusal alone, and the file unchanged', BOUNDED, async () => {
  const id = await idrelOf('Recipe Box');
  const rel = 'idrel.md';
  const original = env.file(id, rel);
  const tab = await editor(id, rel);
  await typeAtEnd(tab, 'Sync key AKIAIOSFODNN7EXAMPLE');
  await saveAndSettle(tab);
  const said = await text(tab, '#ed-conflict');
  // The same save asked of the dispatcher directly gives the text the page shows.
  const read = await env.op('read_file', { idrel: id, path: rel });
  const refusal = await env.ops.op('save_file', { idrel: id, path: rel, content: await editorText(tab), base_hash: read.file_hash ?? read.hash });
  assert.equal(said, refusal.error);
  assert.doesNotMatch(said, /Conflict|Someone changed/);
  assert.equal(await tab.locator('[data-theirs]').count(), 0);
  assert.equal(await text(tab, '#ed-state'), 'Not saved yet');
  assert.equal(env.file(id, rel), original);
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});

// Connect a bot on the Connect tab: the card with its masked secret.
async function connectBot(tab, name) {
  await tab.waitForSelector('#bot-create');
  await tab.click(`[data-botname="${name}"]`);
  await tab.click('#bot-create');
  await tab.waitForSelector('#bot-card');
  assert.equal(await text(tab, '#bot-card h3'), `Bot ready: ${name}`);
  return text(tab, '#card-text');
}
const masks = (secret) => `ulv_${'•'.repeat(12)}${secret.slice(-4)}`;

test('a Connect token: masked, revealed, copied with the clipboard and refused without it; in no file or console line', BOUNDED, async () => {
  const granted = await env.open('index.html?tab=connect', { permissions: ['clipboard-read', 'clipboard-write'] });
  const masked = await connectBot(granted, 'Claude');
  await granted.click('#card-reveal');
  const secret = await text(granted, '#card-text');
  assert.match(secret, /^ulv_\S{20,}$/);
  assert.equal(masked, masks(secret));
  await granted.click('#card-reveal');
  assert.equal(await text(granted, '#card-text'), masked);
  await granted.click('#card-copy');
  await toastIs(granted, COPIED);
  assert.equal(await granted.evaluate(() => navigator.clipboard.readText()), secret);
  assert.equal(await text(granted, '#card-text'), masked);
  const stored = (await env.op('bot_list')).bots.find((b) => b.name === 'Claude');
  assert.ok(stored, 'the token is in the store');

  // The browser refuses the clipboard: the failure text, and the secret shown to copy by hand.
  const refused = await env.open('index.html?tab=connect');
  const cdp = await refused.context().newCDPSession(refused);
  const { targetInfo } = await cdp.send('Target.getTargetInfo');
  await cdp.send('Browser.setPermission', { permission: { name: 'clipboard-write' }, setting: 'denied', origin: env.server.origin, browserContextId: targetInfo.browserContextId });
  const maskedToo = await connectBot(refused, 'Grok Bot');
  await refused.click('#card-copy');
  await toastIs(refused, COPY_FAILED);
  const other = await text(refused, '#card-text');
  assert.match(other, /^ulv_\S{20,}$/);
  assert.equal(maskedToo, masks(other));
  assert.notEqual(other, secret);

  for (const [file, bytes] of allFiles(env.library)) {
    for (const s of [secret, other]) assert.equal(bytes.includes(s), false, `${path.relative(env.library, file)} holds a secret`);
  }
  for (const line of [...granted.consoleLines, ...refused.consoleLines, ...env.ops.stderr().split('\n')]) {
    assert.ok(!line.includes(secret) && !line.includes(other), 'a console line holds a secret');
  }
  assert.deepEqual([...granted.problems, ...refused.problems], []);
  await granted.context().close();
  await refused.context().close();
});

test('compress on old log lines: the threshold saved, Compress now rolls them up, Undo brings every line back', BOUNDED, async () => {
  const id = await idrelOf('Velmar 3D Studio');
  const logs = () => allFiles(path.join(env.library, 'projects', id, 'log')).map(([f, b]) => [path.basename(f), b.toString('utf8')]).sort();
  const before = logs();
  assert.ok(before.length > 0);
  const tab = await env.open(`index.html?idrel=${id}&sub=compress`);
  await tab.waitForSelector('.sizes');
  // Every demo line is older than a day, whatever the date today.
  await tab.fill('#c-days', '1');
  await tab.click('#c-save');
  await toastIs(tab, 'Saved. The threshold applies to every Idrel.');
  assert.equal((await env.op('compress_settings')).settings.older_than_days, 1);
  await tab.waitForFunction(() => !document.getElementById('c-run').disabled);
  await tab.click('#c-run');
  await tab.waitForFunction(() => document.getElementById('size-caption')?.textContent.startsWith('Last compress: '));
  assert.match(await text(tab, '#size-caption'), /^Last compress: [1-9]\d* entries rolled up$/);
  assert.notDeepEqual(logs(), before);
  await tab.waitForSelector('.rolls [data-undo]');
  await tab.click('.rolls [data-undo]');
  await toastIs(tab, 'Undone. The original lines are back.');
  assert.deepEqual(logs(), before);
  assert.deepEqual(tab.problems, []);
  await tab.context().close();
});
