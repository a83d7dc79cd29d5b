// One Idrel's icon as an HTML fragment. Only our own names, numbers and colours reach the markup: the style
// is one of ART_STYLES and the id only seeds the generator.
import { ART_LABELS, GOLD, normalizeArtStyle } from './art_styles.js';
import { artParams } from './art_params.js';
import { DRAWINGS } from './drawings.js';
import { classicPyramidImage } from './classic_pyramid.js';

const STAR_PATH = 'M50 3 L51.2 8.6 L56 10 L51.2 11.4 L50 17 L48.8 11.4 L44 10 L48.8 8.6 Z';

// Grows for the page's life so every drawing has its own ids.
let drawingCount = 0;

function filters(id) {
  return `<filter id="${id}-glow" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="2.2" result="b"/><feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter>`
    + `<filter id="${id}-soft" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="5"/></filter>`;
}

export function idrelIconHtml(style, id, seed, live = false) {
  const wanted = normalizeArtStyle(style);
  const params = artParams(wanted, id, seed);
  let drawn = params.style;
  if (drawn === 'classic') {
    const src = classicPyramidImage();
    if (src) {
      const shadow = live ? ' style="filter: drop-shadow(0 0 4px rgba(212, 175, 55, 0.75))"' : '';
      return `<img class="idrel-icon" src="${src}" alt="Classic pyramid" draggable="false"${shadow}>`;
    }
    drawn = 'glass';
  }
  const prefix = `p${++drawingCount}`;
  const tilt = wanted === 'unique' ? params.tilt : 0;
  const base = params.base
    ? `<ellipse cx="51" cy="88" rx="38" ry="5" fill="${params.accent}" opacity="0.18" filter="url(#${prefix}-soft)"/>`
    : '';
  const star = params.star || live
    ? `<path d="${STAR_PATH}" fill="${live ? GOLD : params.accent}" filter="url(#${prefix}-glow)"/>`
    : '';
  return `<svg class="idrel-icon" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" role="img" aria-label="${ART_LABELS[wanted]} pyramid">`
    + `<defs>${filters(prefix)}</defs>`
    + `<g transform="rotate(${tilt.toFixed(1)} 50 60)">${base}${DRAWINGS[drawn](params, prefix)}${star}</g></svg>`;
}
