// Seeded noise for the clicks, so every page synthesises the same sounds: a 32-bit linear congruential
// generator giving values from −1 to 1.
export function noiseGenerator(seed) {
  let n = seed >>> 0;
  return () => {
    n = (Math.imul(n, 1664525) + 1013904223) >>> 0;
    return n / 2147483648 - 1;
  };
}
