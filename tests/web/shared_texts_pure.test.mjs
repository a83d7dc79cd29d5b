import { test } from 'node:test';
import assert from 'node:assert/strict';
import { html, raw, escapeHtml } from '../../web/src/shared/html.js';
import { timeAgo, stampAgo, parseStamp, formatStamp } from '../../web/src/shared/time.js';
import { renderMarkdown } from '../../web/src/shared/markdown.js';
import { updateView, updateBoxHtml, updateWantsAttention, KEEP_NOTE } from '../../web/src/shared/update_box.js';
import { remoteStatusView, remotePollMs } from '../../web/src/shared/remote.js';
import {
  maskSecret, tokenState, checkBotName, isDuplicateNameError, duplicateNameText, staleWaitingTokens, maskedTokenId,
  idrelListText, scopeText, fillPlaceholder, scopeOption, tokenScopeOption, tokenCopyNote, useLine, unusedTokensText,
} from '../../web/src/shared/tokens.js';
import { inboxHtml, reviewResultText, reviewBannerHtml, rulesPendingBadge } from '../../web/src/shared/inbox.js';
import { onboardingState } from '../../web/src/shared/onboarding.js';
import { aboutHtml, aboutExtra } from '../../web/src/shared/about.js';
import { orbLine, spaced, isListChangingEvent, reloadsList } from '../../web/src/shared/activity_text.js';
import { coalescer } from '../../web/src/shared/coalescer.js';

const HOSTILE = '<img src=x onerror="window.p=1">';

test('html escapes every interpolation, in text and attributes, and passes only raw markup', () => {
  assert.equal(escapeHtml(`a&b<c>"d"'e'`), 'a&amp;b&lt;c&gt;&quot;d&quot;&#39;e&#39;');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(undefined), '');
  const out = String(html`<div title="${HOSTILE}">${HOSTILE}${raw('<b>ok</b>')}${[HOSTILE, raw('<i>')]}${null}${false}${0}</div>`);
  assert.equal(out, '<div title="&lt;img src=x onerror=&quot;window.p=1&quot;&gt;">&lt;img src=x onerror=&quot;window.p=1&quot;&gt;<b>ok</b>&lt;img src=x onerror=&quot;window.p=1&quot;&gt;<i>0</div>');
  // A nested template stays markup, not text.
  assert.equal(String(html`<p>${html`<b>${'<'}</b>`}</p>`), '<p><b>&lt;</b></p>');
});

test('timeAgo reads date-time texts relative to now', () => {
  const now = Date.parse('2026-05-10T12:00:00Z');
  for (const [text, want] of [
    ['2026-05-10T11:59:30Z', 'just now'],
    ['2026-05-10T11:58:31Z', '1m ago'],
    ['2026-05-10T11:00:01Z', '60m ago'],
    ['2026-05-10T11:00:00Z', '1h ago'],
    ['2026-05-09T12:00:01Z', '24h ago'],
    ['2026-05-09T12:00:00Z', '1d ago'],
    ['2026-05-07T00:00:00+02:00', '4d ago'],
    ['not a date', 'not a date'],
    ['', ''],
    [null, ''],
  ]) assert.equal(timeAgo(text, now), want, String(text));
  assert.equal(timeAgo('2026-05-11T12:00:00Z', now), new Date('2026-05-11T12:00:00Z').toLocaleString());
});

test('stamps: parsed as local times, and their age in minutes, hours and days', () => {
  const now = new Date(2026, 4, 10, 12, 0).getTime();
  for (const [stamp, want] of [
    [formatStamp(now - 59 * 60000), '59 min ago'],
    [formatStamp(now - 60 * 60000), '1 h ago'],
    [formatStamp(now - 24 * 3600000 + 60000), '23 h ago'],
    [formatStamp(now - 24 * 3600000), '1 day ago'],
    [formatStamp(now - 72 * 3600000), '3 days ago'],
    [formatStamp(now), 'just now'],
    [null, 'never'],
    ['  ', 'never'],
    ['yesterday', 'yesterday'],
    ['2026-02-31 10:00', '2026-02-31 10:00'],
  ]) assert.equal(stampAgo(stamp, now), want, String(stamp));
  assert.equal(parseStamp('2026-05-10 12:00'), now);
  assert.equal(parseStamp('2026-05-10T12:00'), null);
});

test('Markdown: lists, headings, quotes, code and bold, with every text escaped first', () => {
  const md = String(renderMarkdown('# Title\n## Goal\nShip **it** with `make`\n- one\n* two\n\n- three\n> careful\n### Deep\n<script>alert(1)</script>\n**<b>x</b>**\n[link](http://x)'));
  assert.equal(md, '<div class="md"><h1>Title</h1><h2>Goal</h2><p>Ship <strong>it</strong> with <code>make</code></p>'
    + '<ul><li>one</li><li>two</li></ul><ul><li>three</li></ul><blockquote>careful</blockquote><h2>Deep</h2>'
    + '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p><p><strong>&lt;b&gt;x&lt;/b&gt;</strong></p><p>[link](http://x)</p></div>');
  assert.equal(String(renderMarkdown('')), '<div class="md"></div>');
});

test('update box: every phase with its whole texts', () => {
  const base = { current: '0.9.5', version: '1.0.0', notes: '- faster', date: '2026-05-01', error: null, progress: null, keep_note: 'Keep.', dry_run: false, mcp_running: 0 };
  const rows = [
    ['checking', {}, 'Checking for updates…', '', 'muted', [null, 'Checking…', true], false],
    ['none', {}, "You're up to date (0.9.5).", '', 'green', ['check', 'Check for updates', false], false],
    ['available', {}, 'Ulvane 1.0.0 is available (2026-05-01). You have 0.9.5.', 'Keep.', 'gold', ['install', 'Download and install', false], true],
    ['available', { keep_note: undefined, date: null, error: 'Signature key rotated.', mcp_running: 2 }, 'Ulvane 1.0.0 is available. You have 0.9.5.',
      `Signature key rotated. ${KEEP_NOTE} Your AI apps are using Ulvane's server right now; setup will ask you to close them first, so the server is never half-updated.`, 'gold', ['install', 'Download and install', false], true],
    ['downloading', { progress: 0.426 }, 'Downloading Ulvane 1.0.0… 43%', 'Checking its signature before anything is installed.', 'muted', [null, 'Downloading…', true], true],
    ['downloading', {}, 'Downloading Ulvane 1.0.0…', 'Checking its signature before anything is installed.', 'muted', [null, 'Downloading…', true], true],
    ['verified', { dry_run: true }, 'Ulvane 1.0.0 downloaded and verified.', 'Test mode: the signature checked out and nothing was installed.', 'green', [null, 'Verified', true], true],
    ['verified', {}, 'Ulvane 1.0.0 downloaded and verified.', 'Starting the installer…', 'green', [null, 'Verified', true], true],
    ['installing', {}, 'Installing Ulvane 1.0.0…', 'Ulvane closes now and opens again when the update is done.', 'muted', [null, 'Installing…', true], false],
    ['unavailable', {}, "Update checks aren't available yet.", 'No Ulvane update has been published yet. Nothing is wrong with your install (0.9.5), and Ulvane keeps working as it is. Check again any time.', 'muted', ['check', 'Check again', false], false],
    ['unavailable', { current: '' }, "Update checks aren't available yet.", 'No Ulvane update has been published yet. Nothing is wrong with your install, and Ulvane keeps working as it is. Check again any time.', 'muted', ['check', 'Check again', false], false],
    ['offline', {}, "Couldn't reach the update server just now.", 'This PC may be offline. Nothing is wrong with your install, and Ulvane keeps working as it is. Check again later.', 'muted', ['check', 'Check again', false], false],
    ['error', { error: 'HTTP 500' }, "Couldn't check for updates.", 'HTTP 500', 'muted', ['check', 'Try again', false], false],
    ['error', {}, "Couldn't check for updates.", 'Ulvane keeps working as it is; try again later.', 'muted', ['check', 'Try again', false], false],
    ['idle', {}, 'Version 0.9.5.', 'Check whenever you like; nothing downloads until you choose to install.', 'none', ['check', 'Check for updates', false], false],
    ['idle', { current: '' }, '', 'Check whenever you like; nothing downloads until you choose to install.', 'none', ['check', 'Check for updates', false], false],
  ];
  for (const [phase, extra, line, detail, tone, [action, label, disabled], dot] of rows) {
    const v = updateView({ ...base, phase, ...extra });
    assert.deepEqual([v.line, v.detail, v.tone, v.button, v.dot], [line, detail, tone, { action, label, disabled }, dot], `${phase} ${JSON.stringify(extra)}`);
  }
  assert.equal(updateWantsAttention({ phase: 'available' }), true);
  assert.equal(updateWantsAttention({ phase: 'none' }), false);
  const box = String(updateBoxHtml({ ...base, phase: 'available', notes: HOSTILE }, escapeHtml, renderMarkdown, 's'));
  assert.match(box, /^<div id="s-upd" class="upd upd-gold">/);
  assert.match(box, /<button id="s-upd-btn" type="button" data-action="install">Download and install<\/button>/);
  assert.ok(!box.includes('<img'), box);
  assert.match(String(updateBoxHtml({ phase: 'checking' }, escapeHtml, renderMarkdown, 'f')), /data-action="" disabled>Checking…/);
});

test('remote status: every relay state, paused or not', () => {
  const P = ' Paused: every remote call gets "paused" until you resume.';
  for (const [enabled, paused, relay, label, tone, detail] of [
    [false, true, { state: 'connected' }, 'Off', 'muted', 'Remote is off. Nothing reaches this PC from outside.'],
    [true, true, { state: 'connected' }, 'Paused', 'gold', `Connected to the relay.${P}`],
    [true, false, { state: 'connected' }, 'Connected', 'green', 'Connected. Cloud bots with a token can reach Ulvane at this address.'],
    [true, false, { state: 'reconnecting', detail: '' }, 'Reconnecting', 'gold', 'Connection lost; reconnecting.'],
    [true, true, { state: 'reconnecting', detail: 'Socket closed.' }, 'Reconnecting', 'gold', `Socket closed.${P}`],
    [true, false, { state: 'unreachable', last_connected: '2026-05-01 10:00' }, 'Offline', 'red', "The relay isn't reachable. Your address, token and prompt are ready; Ulvane keeps trying quietly."],
    [true, false, { state: 'unreachable', detail: 'DNS failed.' }, 'Not reachable yet', 'red', 'DNS failed. Your address, token and prompt are ready; Ulvane keeps trying quietly.'],
    [true, false, { state: 'off' }, 'Starting', 'muted', 'Starting the remote connection...'],
    [true, true, null, 'Connecting', 'gold', `Connecting to the Ulvane relay...${P}`],
    [true, false, { state: 'weird' }, 'Connecting', 'gold', 'Connecting to the Ulvane relay...'],
  ]) assert.deepEqual(remoteStatusView(enabled, paused, relay), { label, tone, detail }, `${label} ${JSON.stringify(relay)}`);
  assert.deepEqual(['connected', 'unreachable', 'connecting', 'off', undefined].map(remotePollMs), [5000, 5000, 1500, 1500, 1500]);
});

test('token texts: masks, states, names, scopes and notes', () => {
  const now = new Date(2026, 4, 10, 12, 0).getTime();
  const at = (min) => formatStamp(now - min * 60000);
  assert.deepEqual([
    maskSecret(`ulv_${'a'.repeat(44)}wxyz`), maskSecret('ulv_'), maskSecret('ulv_12345678901'), maskSecret('abcdefghijklmnop'),
  ], [`ulv_${'•'.repeat(12)}wxyz`, `ulv_${'•'.repeat(12)}`, `ulv_${'•'.repeat(12)}`, `${'•'.repeat(12)}mnop`]);
  for (const [token, state] of [
    [{ revoked: true, last_used: at(1) }, 'revoked'],
    [{ last_used: null }, 'waiting'],
    [{ last_used: '' }, 'waiting'],
    [{ last_used: 'sometime' }, 'idle'],
    [{ last_used: at(5) }, 'connected'],
    [{ last_used: at(6) }, 'idle'],
  ]) assert.equal(tokenState(token, now), state, JSON.stringify(token));
  const tokens = [
    { id: 'tok-1a2b3c4d', name: 'Grok Bot', scope: 'read-write', revoked: false },
    { id: 'tok-99999999', name: 'Old', scope: 'read-only', revoked: true },
  ];
  assert.deepEqual(checkBotName('  ', tokens), { ok: false, error: 'Give the bot a name, e.g. Grok Bot.' });
  assert.deepEqual(checkBotName('x'.repeat(41), tokens), { ok: false, error: 'Keep the name to 40 characters or fewer.' });
  assert.deepEqual(checkBotName(' grok   bot ', tokens), {
    ok: false,
    error: 'A token named "Grok Bot" already exists (read-write). Change its scope, Rotate it for a new secret, or Revoke it first, or use another name.',
    existing: { id: 'tok-1a2b3c4d', name: 'Grok Bot', scope: 'read-write' },
  });
  assert.deepEqual(checkBotName('old', tokens), { ok: true, name: 'old' });
  assert.deepEqual(checkBotName('x'.repeat(40), tokens).ok, true);
  // The store's refusal names the token's id, the preview's its scope: both are the duplicate text.
  assert.equal(isDuplicateNameError(duplicateNameText('Grok Bot', 'tok-1a2b3c4d')), true);
  assert.equal(isDuplicateNameError(duplicateNameText('Grok Bot', 'read-only')), true);
  assert.equal(isDuplicateNameError('Give the bot a name, e.g. Grok Bot.'), false);
  const waiting = [
    { id: 'a', created: at(30), last_used: null }, { id: 'b', created: at(29), last_used: null },
    { id: 'c', created: 'long ago', last_used: null }, { id: 'd', created: at(90), last_used: at(1) },
  ];
  assert.deepEqual(staleWaitingTokens(waiting, now).map((t) => t.id), ['a']);
  assert.equal(maskedTokenId('tok-1a2b3c4d'), 'tok-3c4d');
  assert.deepEqual([idrelListText([]), idrelListText([' ', '*']), idrelListText([' a ', 'b', ''])], ['All Idrels', 'All Idrels', 'a, b']);
  assert.deepEqual([
    scopeText('Grok', 'read-write', ['*'], true), scopeText('Grok', 'READ_WRITE', ['a', 'b'], false), scopeText('Grok', 'read-only', [], true),
  ], [
    'This token is for "Grok": read-write, and it can create new Idrels. Idrels: every Idrel.',
    'This token is for "Grok": read-write (it can\'t create Idrels). Idrels: a, b.',
    'This token is for "Grok": read-only. Idrels: every Idrel.',
  ]);
  assert.equal(fillPlaceholder('a <TOKEN> b <TOKEN>', 'S'), 'a S b S');
  assert.equal(fillPlaceholder('url <SERVER_URL>', 'U', '<SERVER_URL>'), 'url U');
  assert.deepEqual([scopeOption('rw').scope, scopeOption('zz').value], ['read-write', 'ro']);
  assert.deepEqual([
    tokenScopeOption({ scope: 'read-write', can_create: false }), tokenScopeOption({ scope: 'read-write' }), tokenScopeOption({ scope: 'read-only' }),
  ], ['rw', 'rwc', 'ro']);
  assert.equal(tokenCopyNote({ name: 'Grok', scope: 'read-write' }, false), 'Token for "Grok" (Read-write + create Idrels). Copy it now. Ulvane keeps only a hash and can\'t show it again.');
  assert.equal(tokenCopyNote({ scope: 'read-only' }, true), 'New secret for "this token" (read-only); the old one stopped working. Copy it now. Ulvane keeps only a hash and can\'t show it again.');
  assert.equal(tokenCopyNote({}, false).startsWith('Token for "your bot" (Read-only).'), true);
  assert.deepEqual(useLine({ last_used: '2026-05-10 11:00' }), { text: 'Used 2026-05-10 11:00', title: 'The last time a bot called Ulvane with this token.', never: false });
  assert.equal(useLine({ last_used: null, revoked: true }).never, false);
  assert.deepEqual([
    unusedTokensText([{ last_used: 'x' }]), unusedTokensText([{ last_used: null }, { last_used: null, revoked: true }]), unusedTokensText([{}, {}]),
  ], ['', "1 token has never been used. If a bot should be using it, check that bot has this token; if it's a spare, revoke it.",
    '2 tokens have never been used. If a bot should be using one, check that bot has it; revoke the spares.']);
});

test('inbox review: sections, buttons, texts after a review and the banner', () => {
  assert.equal(String(inboxHtml({ items: [] }, escapeHtml, false)), '<p class="empty">The inbox is empty. Proposed rules, open questions and notes a bot couldn&#39;t file elsewhere wait here for you.</p>');
  const inbox = {
    items: [
      { id: 'aaa', kind: 'rule', text: 'Always run tests', bot: 'Claude', date: '2026-05-01' },
      { id: 'bbb', kind: 'rule', text: HOSTILE, bot: '', date: '' },
      { id: 'ccc', kind: 'question', text: 'Which port?', bot: 'Codex', date: '2026-05-02' },
    ],
  };
  const full = String(inboxHtml(inbox, escapeHtml, false));
  assert.ok(full.includes('Approve all 2'));
  assert.ok(full.includes('Bots can propose rules, but a rule only reaches this Idrel\'s Rules (which every bot follows) after you approve it.'));
  assert.ok(full.includes('<div class="inbox-meta">Claude · 2026-05-01</div>'));
  assert.ok(full.includes('<div class="inbox-meta">a bot</div>'));
  assert.ok(full.includes(`data-approve="aaa" title="Add this to the Idrel's Rules">Approve`));
  assert.ok(full.includes('data-reject="bbb" title="Remove it from the inbox; nothing is added">Reject'));
  assert.ok(full.includes('Open questions <span class="count">1</span>'));
  assert.ok(!full.includes('Other notes'));
  assert.ok(full.includes('Questions and notes stay here until you file or delete them in Files &gt; inbox.md.'));
  assert.ok(!full.includes('<img'));
  const compact = String(inboxHtml({ items: [inbox.items[2]] }, escapeHtml, true));
  assert.ok(compact.includes('No proposed rules wait for you here.'));
  assert.ok(!compact.includes('Questions and notes stay here'));
  assert.ok(!compact.includes('Approve all'));
  for (const [result, text] of [
    [{ approved: 1, rejected: 0, already_in_rules: [], rules_left: 0 }, '1 rule approved. Nothing else waits.'],
    [{ approved: 3, rejected: 2, already_in_rules: ['x'], rules_left: 1 }, '3 rules approved (1 already in Rules), 2 rejected. 1 proposal still waits.'],
    [{ approved: 0, rejected: 1, already_in_rules: [], rules_left: 4 }, '1 rejected. 4 proposals still wait.'],
  ]) assert.equal(reviewResultText(result), text);
  assert.equal(String(reviewBannerHtml([{ id: 'a', rules_pending: 0 }], escapeHtml)), '');
  assert.equal(String(reviewBannerHtml([{ id: 'a', title: 'Comet <Cam>', rules_pending: 1 }], escapeHtml)),
    '<div class="review-banner"><span><b>1 proposed rule</b> waits for your OK in Comet &lt;Cam&gt;.</span><button type="button" data-review="a">Review</button></div>');
  assert.match(String(reviewBannerHtml([{ id: 'a', rules_pending: 2 }, { id: 'b', rules_pending: 1 }], escapeHtml)), /<b>3 proposed rules<\/b> wait for your OK in 2 Idrels\..*data-review="a"/);
  assert.deepEqual([rulesPendingBadge({ rules_pending: 3 }), rulesPendingBadge({})], ['3', '']);
});

test('onboarding, about and activity texts', () => {
  assert.deepEqual(onboardingState(0, 2), { step1: false, step2: true, done: false });
  assert.deepEqual(onboardingState(1, 0), { step1: true, step2: false, done: true });
  assert.equal(String(aboutHtml('0.9.5', escapeHtml, aboutExtra(true))),
    '<div class="about"><img class="about-mark" src="brand/mark-256.png" alt="Velmar Idrel mark" width="56" height="56"><div><div class="about-name">Ulvane</div><div class="about-version">Version 0.9.5 · demo library · Updated in-app</div></div></div>');
  assert.equal(aboutExtra(false), 'Updated in-app');
  for (const [event, line] of [
    [{ bot: 'Claude', kind: 'read', idrel: 'comet' }, 'Claude · reading · comet'],
    [{ bot: 'Codex', kind: 'ingest' }, 'Codex · filing a chat'],
    [{ bot: 'Grok', kind: 'remote', idrel: null }, 'Grok · was turned away'],
    [{ bot: 'X', kind: 'organize' }, 'X · organize'],
  ]) assert.equal(orbLine(event), line);
  assert.equal(spaced('bot_connected'), 'bot connected');
  for (const [event, ids, changes, reloads] of [
    [{ kind: 'read', tool: 'idrel_create' }, ['a'], true, true],
    [{ kind: 'write', idrel: 'new-one', tool: 'idrel_log' }, ['a'], true, true],
    [{ kind: 'write', idrel: 'a', tool: 'idrel_log' }, ['a'], false, false],
    [{ kind: 'write', idrel: 'b', tool: 'idrel_log' }, [], false, false],
    [{ kind: 'write', idrel: 'a', tool: 'idrel_note' }, ['a'], false, true],
    [{ kind: 'write', idrel: 'a', tool: 'rules_review' }, ['a'], false, true],
    [{ kind: 'read', idrel: 'z', tool: 'idrel_note' }, ['a'], false, false],
  ]) {
    assert.equal(isListChangingEvent(event, ids), changes, JSON.stringify(event));
    assert.equal(reloadsList(event, ids), reloads, JSON.stringify(event));
  }
});

test('the coalescer keeps one call in flight and one after it', async () => {
  let calls = 0;
  let inFlight = 0;
  let most = 0;
  const gates = [];
  const reload = coalescer(async () => {
    calls++;
    inFlight++;
    most = Math.max(most, inFlight);
    await new Promise((ok) => gates.push(ok));
    inFlight--;
  });
  const first = reload();
  const waits = Array.from({ length: 50 }, () => reload());
  await new Promise((ok) => setImmediate(ok));
  assert.equal(calls, 1);
  gates.shift()();
  await first;
  await new Promise((ok) => setImmediate(ok));
  assert.equal(calls, 2);
  gates.shift()();
  await Promise.all(waits);
  assert.deepEqual([calls, most], [2, 1]);
  await Promise.all([reload(), new Promise((ok) => setImmediate(() => { gates.shift()(); ok(); }))]);
  assert.equal(calls, 3);
});
