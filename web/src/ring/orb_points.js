// The orb's 2,600 points (azimuth, inclination, radius, w), always the same ones.
export const ORB_POINTS = 2600;

export function orbPoints(count = ORB_POINTS) {
  let r = 20261124;
  const value = () => {
    r = (Math.imul(r, 1103515245) + 12345) & 0x7fffffff;
    return r / 2147483647;
  };
  const out = new Float32Array(count * 4);
  for (let i = 0; i < count; i++) {
    const azimuth = 2 * Math.PI * value();
    const inclination = Math.acos(2 * value() - 1);
    const radius = value() < 0.78 ? 0.95 * value() ** 1.35 : 0.72 + 0.26 * value();
    out.set([azimuth, inclination, radius, value()], i * 4);
  }
  return out;
}
