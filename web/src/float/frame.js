// Laying the page out: button, bar, menu and link line at the places the shell's window expects, then
// the hit areas to the shell.
import { $, state } from './page.js';
import { layoutFor, hitRegions } from './layout.js';
import { command } from './commands.js';
import { ringPageColours, firstColourStop } from '../ring/ring_styles.js';

let last = null;

export function currentLayout() {
  return last ?? layoutFor(state);
}

export function layOut() {
  const l = layoutFor(state);
  last = l;
  const root = document.documentElement.style;
  root.setProperty('--u', String(l.u));
  const dock = $('dock');
  dock.style.left = `${l.bx}px`;
  dock.style.top = `${l.by}px`;
  const canvas = $('orb');
  const px = Math.round(120 * l.u);
  if (canvas.style.width !== `${px}px`) {
    canvas.style.width = `${px}px`;
    canvas.style.height = `${px}px`;
  }
  const menu = $('menu');
  menu.style.left = `${l.menu.left}px`;
  menu.style.top = `${l.menu.top}px`;
  menu.style.transformOrigin = l.menu.origin;
  drawLinkLine(l);
  sendRegions();
}

function drawLinkLine(l) {
  const box = $('link-line');
  if (!l.line) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  box.className = `side-${state.link}`;
  Object.assign(box.style, { left: `${l.line.x}px`, top: `${l.line.y}px`, width: `${l.line.w}px`, height: `${l.line.h}px` });
  box.dataset.from = l.line.from;
}

export function sendRegions() {
  const regions = hitRegions(currentLayout());
  command('float_regions', { regions, dpr: window.devicePixelRatio || 1 }).catch(() => {});
}

// A `float_layout` answer: flips and the joined side.
export function applyLayoutAnswer(answer) {
  state.flipX = Boolean(answer?.flip_x);
  state.flipY = Boolean(answer?.flip_y);
  state.link = ['down', 'up', 'right', 'left'].includes(answer?.link) ? answer.link : null;
  document.body.classList.toggle('linked', state.link !== null);
}

export async function askLayout(open) {
  try {
    return await command('float_layout', { open });
  } catch {
    return { flip_x: false, flip_y: false, link: state.link };
  }
}

export function applyRingColours(hue) {
  const c = ringPageColours(hue);
  const root = document.documentElement.style;
  root.setProperty('--ring-solid', c.solid);
  root.setProperty('--ring-glow', c.glow);
  root.setProperty('--ring-stops', c.stops);
  root.setProperty('--ring-first', firstColourStop(c.stops));
}

// Resizes and device-pixel-ratio changes move what the shell hit-tests.
export function watchResolution() {
  window.addEventListener('resize', sendRegions);
  const watch = () => {
    const mq = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    mq.addEventListener('change', () => { sendRegions(); watch(); }, { once: true });
  };
  watch();
}
