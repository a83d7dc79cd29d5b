// Icon parameters, drawn in a fixed order from the Idrel's generator.
import { DRAWN_STYLES, ICY, GOLD, normalizeArtStyle } from './art_styles.js';
import { iconSeed, xorshift32 } from './seed.js';

export function artParams(style, id, seed) {
  const draw = xorshift32(iconSeed(id, seed));
  const wanted = normalizeArtStyle(style);
  let chosen = wanted;
  if (wanted === 'unique') chosen = DRAWN_STYLES[Math.floor(draw() * DRAWN_STYLES.length)];
  const accent = draw() < 0.5 ? ICY : GOLD;
  const bands = 3 + Math.floor(draw() * 4);
  const star = draw() < 0.6;
  const tilt = (draw() - 0.5) * 8;
  const base = draw() < 0.5;
  return { style: chosen, accent, bands, star, tilt, base };
}
