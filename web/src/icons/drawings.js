// The eight drawn pyramid styles as SVG markup in a 100 × 100 view. Each takes the icon parameters and the
// drawing's id prefix; every id it defines starts with that prefix so two icons on a page never clash.
import { SILVER_WHITE, ICY, GOLD } from './art_styles.js';

const A = [50, 10], L = [12, 74], R = [88, 74], F = [55, 90];
const pts = (...ps) => ps.map(([x, y]) => `${+x.toFixed(2)},${+y.toFixed(2)}`).join(' ');
const LEFT = pts(A, L, F), RIGHT = pts(A, F, R), OUTLINE = pts(A, L, F, R);
const line = (p, q, attrs) => `<line x1="${p[0]}" y1="${p[1]}" x2="${q[0]}" y2="${q[1]}" ${attrs}/>`;
const toward = (p, q, k) => [p[0] + (q[0] - p[0]) * k, p[1] + (q[1] - p[1]) * k];

function retroCrt({ bands }, id) {
  let bars = '';
  for (let i = 0; i < bands; i++) {
    bars += `<rect x="0" y="${+(40 + (i * 46) / bands).toFixed(2)}" width="100" height="${+(18 / bands).toFixed(2)}" fill="#05060A" opacity="0.85"/>`;
  }
  return `<defs><linearGradient id="${id}-crt" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${GOLD}"/><stop offset="0.55" stop-color="#E9C46A"/><stop offset="1" stop-color="${ICY}"/></linearGradient>`
    + `<clipPath id="${id}-clip"><polygon points="${OUTLINE}"/></clipPath>`
    + `<pattern id="${id}-scan" width="2" height="2" patternUnits="userSpaceOnUse"><rect width="2" height="1" fill="#000" opacity="0.35"/></pattern></defs>`
    + `<polygon points="${OUTLINE}" fill="${GOLD}" opacity="0.35" filter="url(#${id}-soft)"/>`
    + `<g clip-path="url(#${id}-clip)"><rect width="100" height="100" fill="url(#${id}-crt)"/>${bars}<rect width="100" height="100" fill="url(#${id}-scan)"/></g>`
    + `<polygon points="${RIGHT}" fill="#000" opacity="0.28"/>`
    + `<polyline points="${pts(L, A, R)}" fill="none" stroke="#FFE9A8" stroke-width="0.8" filter="url(#${id}-glow)"/>`
    + `<polyline points="${pts(L, A)}" fill="none" stroke="#FF8FA0" stroke-width="0.4" opacity="0.5" transform="translate(-0.8 0)"/>`;
}

function engraved(_, id) {
  const hatch = (name, angle) => `<pattern id="${id}-${name}" width="3" height="3" patternUnits="userSpaceOnUse" patternTransform="rotate(${angle})"><line x1="0" y1="0" x2="0" y2="3" stroke="${SILVER_WHITE}" stroke-width="0.45"/></pattern>`;
  return `<defs>${hatch('h1', 35)}${hatch('h2', -35)}</defs>`
    + `<polygon points="${LEFT}" fill="url(#${id}-h1)" opacity="0.55"/>`
    + `<polygon points="${RIGHT}" fill="url(#${id}-h1)" opacity="0.8"/>`
    + `<polygon points="${RIGHT}" fill="url(#${id}-h2)" opacity="0.6"/>`
    + `<polygon points="${OUTLINE}" fill="none" stroke="${SILVER_WHITE}" stroke-width="0.9"/>`
    + line(A, F, `stroke="${SILVER_WHITE}" stroke-width="0.9"`);
}

function glass(_, id) {
  return `<defs><linearGradient id="${id}-glass" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${ICY}" stop-opacity="0.55"/><stop offset="1" stop-color="${ICY}" stop-opacity="0.08"/></linearGradient></defs>`
    + `<polygon points="${OUTLINE}" fill="${ICY}" opacity="0.18" filter="url(#${id}-soft)"/>`
    + `<polygon points="${LEFT}" fill="url(#${id}-glass)"/>`
    + `<polygon points="${RIGHT}" fill="${ICY}" opacity="0.12"/>`
    + `<polyline points="${pts(L, A, F)}" fill="none" stroke="#FFFFFF" stroke-width="1.1" opacity="0.9" filter="url(#${id}-glow)"/>`
    + `<polyline points="${pts(F, R, A)}" fill="none" stroke="${ICY}" stroke-width="0.7" opacity="0.8"/>`;
}

function wireframe(_, id) {
  return line(L, R, `stroke="${ICY}" stroke-width="0.7" stroke-dasharray="2 2" opacity="0.55"`)
    + `<polyline points="${pts(L, A, R, F, L)}" fill="none" stroke="${ICY}" stroke-width="1.1" filter="url(#${id}-glow)"/>`
    + line(A, F, `stroke="${ICY}" stroke-width="1.1" filter="url(#${id}-glow)"`);
}

function gold(_, id) {
  const cl = toward(A, L, 0.32), cf = toward(A, F, 0.32), cr = toward(A, R, 0.32);
  return `<defs><linearGradient id="${id}-silver" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${SILVER_WHITE}"/><stop offset="1" stop-color="#6D7688"/></linearGradient></defs>`
    + `<polygon points="${LEFT}" fill="url(#${id}-silver)" opacity="0.9"/>`
    + `<polygon points="${RIGHT}" fill="#8A93A5" opacity="0.85"/>`
    + `<polygon points="${pts(A, cl, cf, cr)}" fill="${GOLD}" opacity="0.6" filter="url(#${id}-soft)"/>`
    + `<polygon points="${pts(A, cl, cf)}" fill="#F1D67A"/>`
    + `<polygon points="${pts(A, cf, cr)}" fill="${GOLD}"/>`
    + `<polyline points="${pts(cl, cf, cr)}" fill="none" stroke="#FFF3C4" stroke-width="0.7" filter="url(#${id}-glow)"/>`;
}

function dither(_, id) {
  return `<defs><pattern id="${id}-d2" width="2" height="2" patternUnits="userSpaceOnUse"><rect width="1" height="1" fill="${SILVER_WHITE}"/><rect x="1" y="1" width="1" height="1" fill="${SILVER_WHITE}"/></pattern>`
    + `<pattern id="${id}-d3" width="3" height="3" patternUnits="userSpaceOnUse"><rect width="1" height="1" fill="${SILVER_WHITE}"/></pattern></defs>`
    + `<polygon points="${LEFT}" fill="url(#${id}-d2)"/>`
    + `<polygon points="${RIGHT}" fill="url(#${id}-d3)"/>`
    + `<polygon points="${OUTLINE}" fill="none" stroke="${SILVER_WHITE}" stroke-width="0.8"/>`;
}

function obsidian(_, id) {
  return `<defs><linearGradient id="${id}-obs" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#1A1F2E"/><stop offset="1" stop-color="#05060A"/></linearGradient></defs>`
    + `<polygon points="${LEFT}" fill="url(#${id}-obs)"/>`
    + `<polygon points="${RIGHT}" fill="#07080D"/>`
    + `<polygon points="${OUTLINE}" fill="none" stroke="${SILVER_WHITE}" stroke-width="0.8" opacity="0.85"/>`
    + line(A, R, `stroke="${ICY}" stroke-width="1.3" filter="url(#${id}-glow)"`)
    + line(A, F, `stroke="${SILVER_WHITE}" stroke-width="0.6" opacity="0.6"`);
}

const STARS = [A, L, F, R, [33, 44], [52, 50], [70, 44], [41, 74]];
const LINKS = [[0, 4], [4, 1], [0, 6], [6, 3], [1, 7], [7, 2], [2, 3], [4, 5], [5, 6], [5, 2], [0, 5]];

function constellation({ accent }, id) {
  const lines = LINKS.map(([i, j]) => line(STARS[i], STARS[j], `stroke="${SILVER_WHITE}" stroke-width="0.45" opacity="0.7"`)).join('');
  const dots = STARS.map(([x, y], i) => `<circle cx="${x}" cy="${y}" r="${i < 4 ? 1.9 : 1.2}" fill="${i === 0 ? accent : SILVER_WHITE}"/>`).join('');
  return `${lines}<g filter="url(#${id}-glow)">${dots}</g>`;
}

export const DRAWINGS = {
  'retro-crt': retroCrt,
  engraved,
  glass,
  wireframe,
  gold,
  dither,
  obsidian,
  constellation,
};
