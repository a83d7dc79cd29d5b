// The per-Idrel seed and its generator: the same id gives the same icon on every page and every run.

// 32-bit FNV-1a over UTF-16 code units.
export function fnv1a(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

// xorshift32; each draw is in [0, 1) with five decimals.
export function xorshift32(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) % 100000 / 100000;
  };
}

// A given seed must be a non-negative integer (taken as unsigned 32-bit); otherwise the id is hashed.
export function iconSeed(id, seed) {
  if (typeof seed === 'number' && Number.isInteger(seed) && seed >= 0) return seed >>> 0;
  return fnv1a(String(id ?? ''));
}
