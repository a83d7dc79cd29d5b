// Click synthesis: the classic click from its own formula, the other styles from their recipes, each of
// those scaled to the classic click's loudness so switching styles never changes the volume.
import { clickLength, normalizeClickStyle } from './click_styles.js';
import { noiseGenerator } from './noise.js';
import { RECIPES } from './recipes.js';
import { loudness } from './loudness.js';

const CLASSIC = {
  press: { f1: 820, decay: 95, seed: 20903, smoothing: 0.35 },
  release: { f1: 1350, decay: 140, seed: 11289, smoothing: 0.55 },
};

function classicClick(sound, sr) {
  const { f1, decay: A, seed, smoothing } = CLASSIC[sound];
  const f2 = 2.76 * f1;
  const n = clickLength('classic', sound, sr);
  const out = new Float32Array(n);
  const noise = noiseGenerator(seed);
  let ph1 = 0, ph2 = 0, c = 0;
  for (let u = 0; u < n; u++) {
    const t = u / sr;
    const env = Math.exp(-A * t);
    const attack = Math.min(1, t / 0.0012);
    const taper = Math.min(1, (n - u) / (0.004 * sr));
    const pitch = 1 - 0.06 * Math.min(1, t / 0.03);
    ph1 += (2 * Math.PI * f1 * pitch) / sr;
    ph2 += (2 * Math.PI * f2 * pitch) / sr;
    const tone = 0.75 * Math.sin(ph1) + 0.22 * Math.sin(ph2) * Math.exp(-1.8 * A * t);
    c += (noise() - c) * smoothing;
    const click = c * Math.exp(-900 * t) * 0.9;
    out[u] = (tone * env + click) * attack * taper * 0.16;
  }
  return out;
}

function recipeClick(style, sound, sr) {
  const recipe = RECIPES[style][sound];
  const n = clickLength(style, sound, sr);
  const out = new Float64Array(n);
  const attack = recipe.attack / 1000;
  for (const { f, a, decay, at, glide, glideMs } of recipe.partials) {
    let phase = 0;
    for (let u = Math.round((at / 1000) * sr); u < n; u++) {
      const t = (u - Math.round((at / 1000) * sr)) / sr;
      phase += (2 * Math.PI * f * (1 - glide * Math.min(1, t / (glideMs / 1000)))) / sr;
      out[u] += Math.sin(phase) * a * Math.exp(-decay * t) * Math.min(1, t / attack);
    }
  }
  const noise = noiseGenerator(recipe.seed);
  for (const { a, decay, lp, hp, at } of recipe.bursts) {
    const start = Math.round((at / 1000) * sr);
    let h = 0;
    for (let u = start; u < n; u++) {
      const t = (u - start) / sr;
      const prev = h;
      h += (noise() - h) * lp;
      const v = hp === null ? h : h - prev * hp;
      out[u] += v * a * Math.exp(-decay * t) * Math.min(1, t / 0.0004);
    }
  }
  const fade = Math.round(0.005 * sr);
  for (let u = Math.max(0, n - fade); u < n; u++) out[u] *= (n - 1 - u) / fade;
  return out;
}

function peak(x) {
  let m = 0;
  for (const v of x) m = Math.max(m, Math.abs(v));
  return m;
}

// The synthesised samples of one click; the same arguments always give the same samples.
export function renderClick(sound, sampleRate = 48000, style = 'classic') {
  const which = sound === 'release' ? 'release' : 'press';
  const chosen = normalizeClickStyle(style);
  if (chosen === 'classic') return classicClick(which, sampleRate);
  const raw = recipeClick(chosen, which, sampleRate);
  const own = loudness(raw, sampleRate);
  let factor = own > 0 ? loudness(classicClick(which, sampleRate), sampleRate) / own : 1;
  const top = peak(raw);
  if (top * factor > 0.5) factor = 0.5 / top;
  return Float32Array.from(raw, (v) => v * factor);
}
