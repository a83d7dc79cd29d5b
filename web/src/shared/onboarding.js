// The first-run texts and the two onboarding steps.
import { html, raw } from './html.js';

export const ONBOARDING = {
  title: 'Welcome to Ulvane',
  lede: "One project memory for every AI you use. Two steps and you're set; you can do them in either order.",
  step1: 'Create your first Idrel',
  step1Hint: "An Idrel is one project's memory: its goal, rules, state, tasks, decisions and log, kept as plain Markdown on this PC.",
  step2: 'Connect a bot',
  step2Hint: 'Connect Claude Code, Cursor or Claude Desktop in one click, or copy a setup prompt for any other AI. Connected bots can also create Idrels themselves.',
  namePlaceholder: 'Project name, e.g. Comet Cam',
  goalPlaceholder: 'One-line goal (optional)',
};

export function onboardingState(idrelCount, botCount) {
  const step1 = idrelCount > 0;
  const step2 = botCount > 0;
  return { step1, step2, done: step1 };
}

export function onboardingHtml(idrelCount, botCount, escape) {
  const st = onboardingState(idrelCount, botCount);
  const tick = (done) => raw(done ? '<span class="tick" aria-label="done">✓</span>' : '<span class="tick open"></span>');
  return raw(html`<div class="onboarding"><h2 class="ob-title">${ONBOARDING.title}</h2><p class="ob-lede">${ONBOARDING.lede}</p>`
    + html`<div class="ob-step${raw(st.step1 ? ' done' : '')}">${tick(st.step1)}<h3>${ONBOARDING.step1}</h3><p>${ONBOARDING.step1Hint}</p>`
    + html`<input id="ob-name" type="text" maxlength="80" placeholder="${ONBOARDING.namePlaceholder}" aria-label="${ONBOARDING.namePlaceholder}">`
    + html`<input id="ob-goal" type="text" maxlength="200" placeholder="${ONBOARDING.goalPlaceholder}" aria-label="${ONBOARDING.goalPlaceholder}">`
    + html`<button id="ob-create" type="button">Create Idrel</button></div>`
    + html`<div class="ob-step${raw(st.step2 ? ' done' : '')}">${tick(st.step2)}<h3>${ONBOARDING.step2}</h3><p>${ONBOARDING.step2Hint}</p><button id="ob-connect" type="button">Open Connect</button></div></div>`);
}
