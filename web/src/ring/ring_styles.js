// Ring looks, the hue setting and the page colours that follow the hue.
export const RING_STYLES = ['chroma', 'halo'];
export const RING_LABELS = { chroma: 'Chroma', halo: 'Halo' };

export function normalizeRingStyle(style) {
  return RING_STYLES.includes(style) ? style : 'chroma';
}

// Degrees in 0..360 with one decimal, or null for the full-spectrum ring. The modulo after rounding keeps
// 359.96 at 0 rather than 360, as the desktop program stores it.
export function normalizeRingHue(value) {
  let h = value;
  if (typeof h === 'string') h = h.trim() === '' ? NaN : Number(h);
  if (typeof h !== 'number' || !Number.isFinite(h)) return null;
  const rounded = Math.round((((h % 360) + 360) % 360) * 10) / 10;
  return rounded % 360;
}

const oneDecimal = (x) => +x.toFixed(1);

// The page's link line and menu border colours for a hue.
export function ringPageColours(hue) {
  if (hue === null || hue === undefined) {
    return { solid: '#cfe3ff', glow: 'rgba(170, 205, 255, 0.85)', stops: '#ff6b6b, #ffd36b, #8fff9a, #8fd3ff, #b08fff, #ff8fd8' };
  }
  const h = oneDecimal(hue);
  return {
    solid: `hsl(${h} 95% 66%)`,
    glow: `hsl(${h} 100% 70% / 0.85)`,
    stops: `hsl(${h} 90% 80%), hsl(${h} 95% 62%), hsl(${oneDecimal((h + 18) % 360)} 95% 70%)`,
  };
}

// The text before the first comma outside parentheses.
export function firstColourStop(stops) {
  let depth = 0;
  for (let i = 0; i < stops.length; i++) {
    const c = stops[i];
    if (c === '(') depth++;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if (c === ',' && depth === 0) return stops.slice(0, i).trim();
  }
  return stops.trim();
}
