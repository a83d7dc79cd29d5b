// What a user must see whole, at full width and in the least window: the remote address, a connect
// preview's path and diff, every control inside its card, placeholders, one-line switches and buttons; each
// screen opening at its top; the setup agents in one order whatever order the answer's keys come in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, FLOAT_ANSWERS, openSection, opCalls } from './support/pages.mjs';
import { spills, cutPlaceholders, lineTexts, wrapped } from './support/measure.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const env = usePages({ gl: false });
const LEAST = { width: 720, height: 900 };
const WIDE = { width: 1400, height: 900 };
const URL_ = 'https://relay.ulvane.invalid/u/9f2c4e7a1b3d5f60a8c2e4b6d8f0a1c3e5b7d9f1/mcp';
const AGENTS = {
  'claude-code': { name: 'Claude Code', rules_file: 'CLAUDE.md', prompt: 'Add Ulvane (Claude Code).' },
  codex: { name: 'Codex', rules_file: 'AGENTS.md', prompt: 'Add Ulvane (Codex).' },
  gemini: { name: 'Gemini CLI', rules_file: 'GEMINI.md', prompt: 'Add Ulvane (Gemini).' },
  cursor: { name: 'Cursor agent', rules_file: '.cursor/rules/ulvane.mdc', prompt: 'Add Ulvane (Cursor).' },
};
const IN_ORDER = ['Claude Code', 'Codex', 'Gemini CLI', 'Cursor agent'];
const SNIPPET = '{\n  "mcpServers": {\n    "ulvane": { "command": "/opt/ulvane/ulvane-mcp" }\n  }\n}';

function bridge(label, ops = {}) {
  const tools = data.connect.tools.map((t) => (t.id === 'cursor' ? { ...t, installed: true, state: 'Needs repair', detail: '/home/someone-with-a-long-name/work/.cursor/mcp.json can\'t be read safely: the file isn\'t valid JSON (line 3). Nothing was written. Fix the file or paste the snippet below by hand.', snippet: SNIPPET } : t));
  return {
    label,
    answers: FLOAT_ANSWERS,
    ops: {
      status: data.status, settings: data.settings, idrels: data.idrels, activity: data.activity,
      connect_status: { ...data.connect, tools }, setup_prompts: { ...data.prompts, agent: AGENTS, url: 'Add this URL prompt.' },
      remote_status: { ...data.remote, public_url: URL_ }, bot_list: { bots: [], now: '', connected_within_minutes: 5 },
      ...ops,
    },
  };
}

// Each later answer of setup_prompts lists its agents in another order.
function shuffleAgents(page) {
  return page.evaluate(() => {
    const prompts = window.__bridge.ops.setup_prompts;
    let turn = 0;
    window.__bridge.ops.setup_prompts = () => {
      const keys = Object.keys(prompts.agent);
      turn += 1;
      const order = keys.slice(turn % keys.length).concat(keys.slice(0, turn % keys.length)).reverse();
      return { ...prompts, agent: Object.fromEntries(order.map((k) => [k, prompts.agent[k]])) };
    };
  });
}

// The field shows its whole text: nothing scrolled off either way, and it stays inside `box`.
function wholeField(page, id, box) {
  return page.evaluate(([i, b]) => {
    const f = document.getElementById(i);
    const r = f.getBoundingClientRect();
    const c = f.closest(b).getBoundingClientRect();
    return { value: f.value, hidden: f.scrollHeight > f.clientHeight + 1 || f.scrollWidth > f.clientWidth + 1, inside: r.left >= c.left && r.right <= c.right + 0.5 };
  }, [id, box]);
}

test('the remote address shows whole in the floating menu and in the full view at both widths', BOUNDED, async () => {
  const float = await env.open('float.html?open=remote', { bridge: bridge('main') });
  await float.waitForSelector('#remote-url');
  assert.deepEqual(await wholeField(float, 'remote-url', '#menu'), { value: URL_, hidden: false, inside: true });
  assert.deepEqual(float.problems, []);
  await float.context().close();

  const page = await env.open('index.html?tab=connect', { bridge: bridge('full'), viewport: WIDE });
  await page.waitForSelector('#remote-url');
  assert.deepEqual(await wholeField(page, 'remote-url', '.panel'), { value: URL_, hidden: false, inside: true });
  // Narrowing the window wraps the address onto more lines, all of them in sight.
  const tall = await page.evaluate(() => document.getElementById('remote-url').clientHeight);
  await page.setViewportSize({ width: 720, height: 900 });
  await page.waitForFunction((h) => document.getElementById('remote-url').clientHeight > h, tall);
  assert.deepEqual(await wholeField(page, 'remote-url', '.panel'), { value: URL_, hidden: false, inside: true });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('every tab opens at its top; a screen drawn again keeps its place', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('index.html?tab=settings&demobots=1', { viewport: { width: 720, height: 600 } });
  const top = () => page.evaluate(() => document.getElementById('main').scrollTop);
  const scrollDown = () => page.evaluate(() => { const m = document.getElementById('main'); m.scrollTop = m.scrollHeight; return m.scrollTop; });
  const show = async (tab, ready) => { await page.click(`#tabs [data-tab="${tab}"]`); await page.waitForSelector(ready); };
  await page.waitForSelector('#look-panel');
  let fromScrolled = 0;
  for (const [tab, ready] of [['connect', '#bot-section'], ['settings', '#look-panel'], ['activity', '.tab-panel.activity'], ['connect', '#bot-section'], ['orb', '.tab-panel.orb'], ['idrels', '.gallery'], ['search', '#search-text']]) {
    if ((await scrollDown()) > 0) fromScrolled += 1;
    await show(tab, ready);
    assert.equal(await top(), 0, tab);
  }
  assert.ok(fromScrolled >= 3, `${fromScrolled} switches from a scrolled screen`);
  // Connect drawn again by a choice keeps the place the user scrolled to.
  await show('connect', '#bot-section');
  const at = await page.evaluate(() => {
    const m = document.getElementById('main');
    m.scrollTop += document.getElementById('prompt-text').getBoundingClientRect().top - m.getBoundingClientRect().top - 200;
    return m.scrollTop;
  });
  assert.ok(at > 0);
  await page.click('[data-kind="chat"]');
  await page.waitForSelector('[data-kind="chat"].on');
  assert.equal(await top(), at);
  // An Idrel's page opens at its top, and so does the gallery on the way back.
  await show('idrels', '.gallery');
  await scrollDown();
  await page.click('.tile[data-open]');
  await page.waitForSelector('.idrel-page');
  assert.equal(await top(), 0);
  await scrollDown();
  await page.click('#back');
  await page.waitForSelector('.gallery');
  assert.equal(await top(), 0);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the setup agents keep one order over renders on both pages', BOUNDED, async () => {
  const page = await env.open('index.html?tab=connect', { bridge: bridge('full'), viewport: WIDE });
  await page.waitForSelector('[data-agent]');
  await shuffleAgents(page);
  for (const kind of ['url', 'agent', 'chat', 'agent']) {
    const before = await opCalls(page, 'setup_prompts');
    await page.click(`[data-kind="${kind}"]`);
    await page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.name === 'setup_prompts').length > n && document.querySelector(`[data-kind].on`), before.length);
    if (kind === 'agent') {
      await page.waitForSelector('[data-agent]');
      assert.deepEqual(await page.$$eval('[data-agent]', (b) => b.map((x) => x.textContent)), IN_ORDER);
    }
  }
  await page.context().close();

  const float = await env.open('float.html?open=connect', { bridge: bridge('main') });
  await float.waitForSelector('#prompt-agent');
  await shuffleAgents(float);
  for (let i = 0; i < 3; i++) {
    await openSection(float, 'remote');
    await openSection(float, 'connect');
    await float.waitForSelector('#prompt-agent');
    assert.deepEqual(await float.$$eval('#prompt-agent option', (o) => o.map((x) => x.textContent)), IN_ORDER);
  }
  assert.deepEqual(float.problems, []);
  await float.context().close();
});

test('connect preview: the result in view, the path broken only after a separator, the diff wrapped; a snippet where the text points', BOUNDED, async () => {
  const file = '/home/someone-with-a-long-name/work/projects/nested/deeper/still/.cursor/mcp.json';
  const long = `+    "ulvane": { "command": "/home/someone-with-a-long-name/.local/share/ulvane/bin/ulvane-mcp", "args": ["--library", "/home/someone-with-a-long-name/Documents/Ulvane"] }`;
  const page = await env.open('float.html?open=connect', { bridge: bridge('main', { connect_preview: { target: 'cursor', file, changes: true, diff: `--- ${file} (now)\n+++ ${file} (after connect)\n@@ -1,2 +1,5 @@\n${long}\n` } }) });
  await page.waitForSelector('[data-act="connect_preview"][data-target="cursor"]');
  // The snippet the detail speaks of sits right under it.
  assert.equal(await page.locator('.tool textarea.tool-snippet').inputValue(), SNIPPET);
  await page.click('[data-act="connect_preview"][data-target="cursor"]');
  await page.waitForSelector('[data-out="cursor"] pre.diff');
  const view = await page.evaluate(() => {
    const body = document.getElementById('body').getBoundingClientRect();
    const out = document.querySelector('[data-out="cursor"]').getBoundingClientRect();
    const pre = document.querySelector('[data-out="cursor"] pre.diff');
    const card = pre.closest('.card').getBoundingClientRect();
    return { inView: out.top >= body.top && out.top < body.bottom - 40, wraps: pre.scrollWidth <= pre.clientWidth + 1, inside: pre.getBoundingClientRect().right <= card.right + 0.5 };
  });
  assert.deepEqual(view, { inView: true, wraps: true, inside: true });
  const lines = await page.evaluate(lineTexts, '[data-out="cursor"] .path');
  assert.ok(lines.length > 1, lines.join(' | '));
  assert.equal(lines.join(''), file);
  for (const line of lines.slice(0, -1)) assert.ok(line.endsWith('/'), `"${line}" ends mid-name`);
  assert.deepEqual(page.problems, []);
  await page.context().close();

  const full = await env.open('index.html?tab=connect', { bridge: bridge('full'), viewport: LEAST });
  await full.waitForSelector('[data-snippet-for="cursor"]');
  assert.equal(await full.inputValue('[data-snippet-for="cursor"]'), SNIPPET);
  assert.deepEqual(await full.evaluate(wrapped, '#tools button'), []);
  assert.deepEqual(await full.evaluate(spills, '.panel'), []);
  assert.deepEqual(full.problems, []);
  await full.context().close();
});

// Every card of a screen: nothing past its border, no placeholder cut, no switch, button or time on two lines.
async function fits(page, where) {
  assert.deepEqual(await page.evaluate(spills, '.panel, .card, .tile, .connect-banner'), [], `${where}: spills`);
  assert.deepEqual(await page.evaluate(cutPlaceholders, '#main'), [], `${where}: placeholders`);
  assert.deepEqual(await page.evaluate(wrapped, '.switch, #main button:not(.icon-tile), td.nw, .labelled label'), [], `${where}: wrapped`);
}

test('at 720 px and at full width every tab and Idrel page fits its cards', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  for (const viewport of [LEAST, WIDE]) {
    const page = await env.open('index.html?demobots=1', { viewport });
    for (const tab of ['idrels', 'search', 'activity', 'connect', 'orb', 'settings']) {
      await page.click(`#tabs [data-tab="${tab}"]`);
      await page.waitForFunction((t) => document.querySelector(`.tab-panel.${t}, .tab-panel[aria-label]`) && document.querySelector('#tabs .on').dataset.tab === t, tab);
      await page.waitForTimeout(200);
      await fits(page, `${viewport.width} ${tab}`);
    }
    // Pick specific Idrels with none picked says where the token will reach, then the chips and the form breathe.
    await page.click('#tabs [data-tab="connect"]');
    await page.waitForSelector('#bot-section');
    await page.click('[data-pick="some"]');
    await page.waitForSelector('#pick-none');
    assert.equal(await page.innerText('#pick-none'), 'No Idrel picked: this token will reach every Idrel.');
    await fits(page, `${viewport.width} connect, picking`);
    const gaps = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const sec = document.getElementById('bot-section');
      const chips = sec.querySelector('[data-pick]').parentElement;
      const heads = [...sec.querySelectorAll('h3')];
      const create = heads.find((h) => h.textContent === '3. Create');
      const list = heads.find((h) => h.textContent === 'Connected bots');
      return {
        selectToChips: box(chips).top - box(document.getElementById('bot-scope')).bottom,
        chipsToCreate: box(create).top - box(sec.querySelector('#pick-none')).bottom,
        buttonToList: box(list).top - box(document.getElementById('bot-create')).bottom,
      };
    });
    assert.ok(gaps.selectToChips >= 6 && gaps.chipsToCreate >= 10 && gaps.buttonToList >= 20, JSON.stringify(gaps));
    await page.click('[data-idrel-pick]');
    await page.waitForSelector('[data-idrel-pick].on');
    assert.equal(await page.$('#pick-none'), null);
    await page.goto(`${env.server.origin}/index.html?idrel=comet-cam&sub=brief&demobots=1`);
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    assert.equal(await page.evaluate(() => document.getElementById('focus-bot').labels[0]?.textContent), 'Bot');
    for (const sub of ['brief', 'tasks', 'log', 'decisions', 'workflows', 'files', 'inbox', 'compress']) {
      await page.click(`[data-sub="${sub}"]`);
      await page.waitForSelector(`[data-sub="${sub}"].on`);
      await page.waitForTimeout(200);
      await fits(page, `${viewport.width} ${sub}`);
    }
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('the floating menu: every section\'s fields show their placeholders; nothing leaves the menu or its card', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('float.html?open=idrels&demobots=1');
  for (const key of ['idrels', 'brief', 'tasks', 'log', 'decisions', 'workflows', 'files', 'inbox', 'search', 'activity', 'connect', 'remote', 'settings']) {
    await openSection(page, key);
    assert.deepEqual(await page.evaluate(spills, '#menu #body, #menu .card'), [], `${key}: spills`);
    assert.deepEqual(await page.evaluate(cutPlaceholders, '#menu'), [], `${key}: placeholders`);
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
