// The link to the full view: the line grows from the button when the full view joins and shrinks when it
// leaves.
import { $, state } from './page.js';
import { layOut, askLayout, applyLayoutAnswer } from './frame.js';

let running = null;

function animateLine(grow) {
  running?.cancel();
  const line = $('link-line');
  const from = line.dataset.from ?? 'top';
  const axis = from === 'top' || from === 'bottom' ? 'scaleY' : 'scaleX';
  line.style.transformOrigin = from;
  const frames = state.reduced
    ? [{ opacity: 0 }, { opacity: 1 }]
    : [{ transform: `${axis}(0)`, opacity: 0.6 }, { transform: `${axis}(1)`, opacity: 1 }];
  const options = state.reduced
    ? { duration: 160, easing: 'linear' }
    : { duration: grow ? 170 : 150, easing: grow ? 'cubic-bezier(0.2, 0.8, 0.3, 1)' : 'cubic-bezier(0.5, 0, 0.8, 0.4)' };
  running = line.animate(grow ? frames : [...frames].reverse(), { ...options, fill: 'forwards' });
  return running;
}

export async function onLink(payload, closeMenuOnPage) {
  const phase = payload?.phase;
  if (phase === 'open') {
    if (state.open) closeMenuOnPage();
    state.link = ['down', 'up', 'right', 'left'].includes(payload.side) ? payload.side : null;
    document.body.classList.toggle('linked', state.link !== null);
    layOut();
    animateLine(true);
    return;
  }
  if ((phase === 'close' || phase === 'undock') && state.link) {
    const anim = animateLine(false);
    try { await anim.finished; } catch { /* replaced by a newer animation */ }
    if (running !== anim) return;
    running = null;
    state.link = null;
    document.body.classList.remove('linked');
    layOut();
    if (!state.open) {
      applyLayoutAnswer(await askLayout(false));
      layOut();
    }
  }
}
