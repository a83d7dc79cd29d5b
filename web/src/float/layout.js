// Where the page draws the button, the bar and the menu, in CSS pixels, mirroring the shell's window
// layout so the hit areas it sends match what the shell thinks the window holds.
export const MENU_W = 372;
export const MENU_H = 470;
const JOIN_GAP = 28;

// Button size in percent: a multiple of 5 in 90..130; anything but a number is 100.
export function normalizeSize(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n)) return 100;
  return Math.min(130, Math.max(90, Math.round(n / 5) * 5));
}

export function openSize(u) {
  return { w: 520 - 120 + 120 * u, h: Math.max(508, 128 * u + 24) };
}

export function buttonPosition({ open, flipX, flipY, link, u }) {
  if (open) {
    const size = openSize(u);
    return { bx: flipX ? size.w - 120 * u : 0, by: flipY ? size.h - 128 * u : 0 };
  }
  return { bx: link === 'left' ? JOIN_GAP : 0, by: link === 'up' ? JOIN_GAP : 0 };
}

export function menuPosition({ flipX, flipY, u }, { bx }) {
  const size = openSize(u);
  return {
    left: flipX ? bx - MENU_W + 6 : bx + 120 * u - 6,
    top: flipY ? size.h - MENU_H - 24 : 8,
    // The corner the menu grows from: the one at the button.
    origin: `${flipY ? 'bottom' : 'top'} ${flipX ? 'right' : 'left'}`,
  };
}

const r2 = (x) => Math.round(x * 100) / 100;

export function barBox({ bx, by }, u) {
  return { x: bx + 14 * u, y: by + 102 * u, w: 92 * u, h: 24 * u };
}

export function hitRegions(layout) {
  const { u, bx, by, open, menu } = layout;
  const bar = barBox({ bx, by }, u);
  const regions = [
    { kind: 'circle', x: r2(bx + 60 * u), y: r2(by + 60 * u), r: r2(40 * u) },
    { kind: 'rect', x: r2(bar.x), y: r2(bar.y), w: r2(bar.w), h: r2(bar.h) },
  ];
  if (open) regions.push({ kind: 'rect', x: r2(menu.left), y: r2(menu.top), w: MENU_W, h: MENU_H });
  return regions;
}

// The link line's box for a joined side: c is the gap between the button's centre and the line's start.
export function linkLineBox(side, { bx, by }, u) {
  const cx = bx + 60 * u;
  const cy = by + 60 * u;
  const c = 36 * u;
  const thick = 10;
  switch (side) {
    case 'down': return { x: cx - thick / 2, y: cy + c, w: thick, h: by + 128 * u + JOIN_GAP - (cy + c), from: 'top' };
    case 'up': return { x: cx - thick / 2, y: 0, w: thick, h: cy - c, from: 'bottom' };
    case 'right': return { x: cx + c, y: cy - thick / 2, w: bx + 120 * u + JOIN_GAP - (cx + c), h: thick, from: 'left' };
    case 'left': return { x: 0, y: cy - thick / 2, w: cx - c, h: thick, from: 'right' };
    default: return null;
  }
}

export function layoutFor(state) {
  const u = state.size / 100;
  const flips = { flipX: state.open && state.flipX, flipY: state.open && state.flipY };
  const pos = buttonPosition({ open: state.open, ...flips, link: state.link, u });
  const menu = menuPosition({ ...flips, u }, pos);
  return { u, open: state.open, ...pos, menu, line: state.link ? linkLineBox(state.link, pos, u) : null };
}
