// The Connect section: the first-run guide, AI tools with preview, connect, test and undo, and the setup
// prompts for every other AI.
import { $, state, op, toast, parts, scrollIntoBody } from '../page.js';
import { command } from '../commands.js';
import { html, raw, pathText } from '../../shared/html.js';
import { orderedAgents } from '../../shared/setup_agents.js';
import { ONBOARDING } from '../../shared/onboarding.js';
import { copyWithToast as copyAndTell } from '../../shared/copy_text.js';

const KINDS = [['agent', 'AI that runs commands'], ['url', 'Bot that takes a URL'], ['chat', 'Chat-only bot']];
const NO_URL = "Turn Remote on first; Ulvane then fills in this PC's address.";

function stateTone(text) {
  const t = String(text ?? '').toLowerCase();
  if (t.includes('connected') && !t.includes('not')) return 'green';
  if (t.includes('missing') || t.includes('not installed')) return '';
  return 'gold';
}

export function promptKindFor(toolId) {
  const id = String(toolId ?? '').toLowerCase();
  if (id.includes('grok')) return { kind: 'url' };
  for (const agent of ['gemini', 'codex']) if (id.includes(agent)) return { kind: 'agent', agent };
  return { kind: 'chat' };
}

function guideHtml() {
  const hasIdrel = (state.idrelList?.idrels ?? []).length > 0;
  return html`<div class="guide" id="guide"><div class="guide-banner">VELMAR IDREL</div><p><b>${ONBOARDING.title}.</b> ${ONBOARDING.lede}</p>
    <p class="step">${hasIdrel ? html`<span class="tick">✓</span> Your first Idrel is ready.` : html`<button type="button" class="link" id="guide-create">Create your first Idrel</button> (or let a connected bot make one).`}</p>
    <p class="step">${ONBOARDING.step2} below. Each Connect makes a backup first; Undo puts the file back.</p>
    <div class="row"><button type="button" id="guide-done">Done</button><button type="button" id="guide-skip">Skip for now</button></div></div>`;
}

function promptText(prompts) {
  if (state.promptKind === 'agent') return prompts.agent?.[state.promptAgent]?.prompt ?? '';
  return prompts[state.promptKind] ?? '';
}

export async function renderConnect(body) {
  const [status, prompts] = await Promise.all([op('connect_status'), op('setup_prompts', { idrel: state.currentIdrel })]);
  if (status === undefined || prompts === undefined) return;
  const tools = status.tools ?? [];
  const agents = orderedAgents(prompts.agent);
  const text = promptText(prompts);
  const absentUrl = state.promptKind === 'url' && !text;
  body.innerHTML = String(html`${state.ui.first_run_done === false ? guideHtml() : ''}
    ${status.profile === 'fixture' ? html`<p><span class="badge gold">test profile</span> no real AI settings are touched</p>` : ''}
    <p class="meta">Detected tools: Preview shows the exact change, Connect applies it (with a backup), Test proves it, Undo reverts.</p>
    ${tools.map((t) => html`<div class="card tool"><div class="card-head"><span class="card-title">${t.name}</span><span class="badge ${stateTone(t.state)}">${t.state}</span></div><p class="meta">${t.detail ?? ''}</p>
      ${t.snippet ? html`<textarea class="tool-snippet" readonly rows="${Math.min(10, String(t.snippet).trim().split('\n').length + 1)}" aria-label="${t.name}: setup snippet">${t.snippet}</textarea>` : ''}
      <div class="row">${t.kind === 'one-click' ? html`<button type="button" data-act="connect_preview" data-target="${t.id}"${raw(t.installed ? '' : ' disabled')}>Preview</button><button type="button" data-act="connect" data-target="${t.id}"${raw(t.installed ? '' : ' disabled')}>Connect</button><button type="button" data-act="connect_test" data-target="${t.id}">Test</button><button type="button" data-act="connect_undo" data-target="${t.id}">Undo</button>`
        : html`<button type="button" data-prompt-for="${t.id}">Setup prompt</button>`}</div><div class="tool-out" data-out="${t.id}"></div></div>`)}
    <h3>Setup prompts for everything else</h3>
    <div class="row"><select id="prompt-kind" aria-label="Prompt kind">${KINDS.map(([k, l]) => html`<option value="${k}"${raw(k === state.promptKind ? ' selected' : '')}>${l}</option>`)}</select>
    ${state.promptKind === 'agent' ? html`<select id="prompt-agent" aria-label="Agent">${agents.map(([k, a]) => html`<option value="${k}"${raw(k === state.promptAgent ? ' selected' : '')}>${a.name}</option>`)}</select>` : ''}
    <button type="button" id="prompt-copy"${raw(text ? '' : ' disabled')}>Copy</button></div>
    ${absentUrl ? html`<p class="meta">${NO_URL}</p>` : html`<textarea id="prompt-text" readonly rows="7" aria-label="Setup prompt"></textarea>`}`);
  const box = $('prompt-text');
  if (box) box.value = text;

  const again = () => renderConnect(body);
  $('guide-create')?.addEventListener('click', () => parts.show('idrels'));
  for (const id of ['guide-done', 'guide-skip']) {
    $(id)?.addEventListener('click', async () => {
      try { await command('ui_set', { first_run_done: true }); } catch { /* the guide closes anyway */ }
      state.ui.first_run_done = true;
      parts.deriveRing?.();
      await again();
    });
  }
  for (const b of body.querySelectorAll('[data-act]')) {
    b.addEventListener('click', async () => {
      const target = b.dataset.target;
      const act = b.dataset.act;
      const r = await op(act, { target });
      // A failure may point at the snippet below: the fresh status shows it.
      if (r === undefined) return again();
      if (act === 'connect_preview') {
        const out = body.querySelector(`[data-out="${CSS.escape(target)}"]`);
        const changes = r.diff ? r.diff : (r.changes ?? []).length ? r.changes.join('\n') : 'No change needed.';
        out.innerHTML = String(html`<div class="mono">${pathText(r.file ?? '')}</div><pre class="diff">${changes}</pre>`);
        scrollIntoBody(out);
        return undefined;
      }
      if (act === 'connect_test') toast(r.pass ? `${r.tools ?? 0} tools reachable. The button says hi.` : `Test failed: ${r.message ?? ''}`);
      else if (act === 'connect') toast(`Connected. ${r.after ?? ''}`);
      else toast('Undone. The config is back to how it was.');
      await again();
    });
  }
  for (const b of body.querySelectorAll('[data-prompt-for]')) {
    b.addEventListener('click', async () => {
      const pick = promptKindFor(b.dataset.promptFor);
      state.promptKind = pick.kind;
      if (pick.agent) state.promptAgent = pick.agent;
      await again();
    });
  }
  $('prompt-kind').addEventListener('change', (e) => { state.promptKind = e.target.value; again(); });
  $('prompt-agent')?.addEventListener('change', (e) => { state.promptAgent = e.target.value; again(); });
  $('prompt-copy').addEventListener('click', () => copyAndTell(text, 'Setup prompt copied.', toast));
}
