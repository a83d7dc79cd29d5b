// A new token's secret as both pages show it: masked unless revealed, Reveal for 30 s (kept across a
// re-rendering until the same instant), Hide, and Copy. A copy that fails reveals the secret, so the user
// can select it by hand.
import { html } from './html.js';
import { maskSecret, REVEAL_MS } from './tokens.js';
import { copyWithToast } from './copy_text.js';

// `view` is the caller's record of this secret: { secret, until } (until: the instant the reveal ends).
export const secretShown = (view, now = Date.now()) => Boolean(view?.until && now < view.until);

export function secretHtml(view, prefix, copyLabel = 'Copy token') {
  const shown = secretShown(view);
  return html`<div class="secret"><code class="mono" id="${prefix}-text">${shown ? view.secret : maskSecret(view.secret)}</code> <button type="button" id="${prefix}-reveal">${shown ? 'Hide' : 'Reveal'}</button> <button type="button" class="gold" id="${prefix}-copy">${copyLabel}</button></div>`;
}

// Wires the buttons inside `root`; the mask comes back by itself when the reveal ends.
export function wireSecret(root, view, prefix, { toast, copied }) {
  const text = root.querySelector(`#${prefix}-text`);
  const reveal = root.querySelector(`#${prefix}-reveal`);
  let timer = null;
  const paint = () => {
    const shown = secretShown(view);
    text.textContent = shown ? view.secret : maskSecret(view.secret);
    reveal.textContent = shown ? 'Hide' : 'Reveal';
  };
  const schedule = () => {
    clearTimeout(timer);
    if (secretShown(view)) timer = setTimeout(() => { paint(); }, view.until - Date.now());
  };
  const show = () => { view.until = Date.now() + REVEAL_MS; paint(); schedule(); };
  reveal.addEventListener('click', () => {
    if (secretShown(view)) { view.until = 0; clearTimeout(timer); paint(); } else show();
  });
  root.querySelector(`#${prefix}-copy`).addEventListener('click', async () => {
    if (!(await copyWithToast(view.secret, copied, toast))) show();
  });
  schedule();
  return { stop: () => clearTimeout(timer) };
}
