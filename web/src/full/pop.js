// Opening and closing the full view: start poses, the joint line and the Web Animations that move the
// panel; `gen` tells a stale opening or closing from the current one.
import { $, state, command } from './page.js';

const PREP_WAIT_MS = 34;
const OPEN_EASE = 'cubic-bezier(0.16, 0.84, 0.3, 1)';
const CLOSE_EASE = 'cubic-bezier(0.5, 0, 0.75, 0.2)';
const JOINT_LEN = 180;

export function startPose(side, reduced) {
  if (reduced) return { transform: 'none', opacity: 0 };
  switch (side) {
    case 'down': return { transform: 'translateY(-100%)', opacity: 1 };
    case 'up': return { transform: 'translateY(100%)', opacity: 1 };
    case 'right': return { transform: 'translateX(-100%)', opacity: 1 };
    case 'left': return { transform: 'translateX(100%)', opacity: 1 };
    default: return { transform: 'scale(0.97)', opacity: 0 };
  }
}

const REST = { transform: 'none', opacity: 1 };

function cancelAll() {
  for (const a of $('app').getAnimations()) a.cancel();
  for (const a of $('joint').getAnimations()) a.cancel();
}

function setPose(pose) {
  const app = $('app');
  app.style.transform = pose.transform;
  app.style.opacity = String(pose.opacity);
}

export function jointGeometry(side, offset, dpr) {
  const at = (offset ?? 0) / (dpr || 1);
  switch (side) {
    case 'down': return { left: at - JOINT_LEN / 2, top: 0, width: JOINT_LEN, height: 3 };
    case 'up': return { left: at - JOINT_LEN / 2, bottom: 0, width: JOINT_LEN, height: 3 };
    case 'right': return { left: 0, top: at - JOINT_LEN / 2, width: 3, height: JOINT_LEN };
    case 'left': return { right: 0, top: at - JOINT_LEN / 2, width: 3, height: JOINT_LEN };
    default: return null;
  }
}

function placeJoint() {
  const joint = $('joint');
  document.body.dataset.joined = state.pop.side ?? '';
  joint.className = state.pop.side ?? '';
  const g = jointGeometry(state.pop.side, state.pop.offset, window.devicePixelRatio);
  joint.removeAttribute('style');
  if (!g) return;
  for (const [k, v] of Object.entries(g)) joint.style[k] = `${v}px`;
  joint.style.opacity = '0';
}

function playOpening() {
  const joined = state.pop.side !== null;
  const reduced = state.reduced;
  if (joined && !reduced) {
    $('joint').animate([{ opacity: 0 }, { opacity: 1 }], { duration: 160, delay: 90, fill: 'forwards' });
  } else if (joined) {
    $('joint').style.opacity = '1';
  }
  const from = startPose(state.pop.side, reduced);
  const anim = $('app').animate([from, REST], {
    duration: reduced ? 200 : 300,
    delay: joined && !reduced ? 110 : 0,
    easing: OPEN_EASE,
    fill: 'both',
  });
  anim.finished.then(() => {
    setPose(REST);
    anim.cancel();
  }, () => {});
}

export async function onPop(message) {
  if (!message || typeof message !== 'object') return;
  const phase = message.phase;
  if (phase === 'prep' || phase === 'info') {
    state.pop.closing = false;
    if (typeof message.gen === 'number') state.pop.gen = message.gen;
    state.pop.side = ['down', 'up', 'right', 'left'].includes(message.side) ? message.side : null;
    state.pop.offset = typeof message.offset === 'number' ? message.offset : null;
    cancelAll();
    setPose(startPose(state.pop.side, state.reduced));
    placeJoint();
    const gen = state.pop.gen;
    await new Promise((ok) => setTimeout(ok, PREP_WAIT_MS));
    let show = false;
    try { show = await command('full_show', { gen }); } catch { show = false; }
    if (show === true && gen === state.pop.gen && !state.pop.closing) playOpening();
  } else if (phase === 'open-now') {
    cancelAll();
    setPose(REST);
    state.pop.closing = false;
  } else if (phase === 'close') {
    await closeAnimated(true);
  } else if (phase === 'undock') {
    state.pop.side = null;
    const joint = $('joint');
    joint.animate([{ opacity: getComputedStyle(joint).opacity }, { opacity: 0 }], { duration: 200, fill: 'forwards' });
    document.body.dataset.joined = '';
  }
}

export async function closeAnimated(fromShell) {
  if (!state.isFull || state.pop.closing) return;
  state.pop.closing = true;
  const gen = state.pop.gen;
  if (!fromShell) command('full_closing').catch(() => {});
  const joint = $('joint');
  joint.animate([{ opacity: getComputedStyle(joint).opacity }, { opacity: 0 }], { duration: 160, fill: 'forwards' });
  const to = startPose(state.pop.side, state.reduced);
  // An opening still under way gives way to the close.
  for (const a of $('app').getAnimations()) a.cancel();
  const anim = $('app').animate([REST, to], { duration: state.reduced ? 180 : 230, easing: CLOSE_EASE, fill: 'forwards' });
  try {
    await anim.finished;
  } catch {
    return;
  }
  if (!state.pop.closing || gen !== state.pop.gen) return;
  setPose(to);
  anim.cancel();
  command('full_close').catch(() => {});
  state.pop.closing = false;
}
