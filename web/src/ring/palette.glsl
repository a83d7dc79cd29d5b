// Colours shared by the ring, the orb and the classic pyramid.
precision highp float;
const vec3 ICY = vec3(0.561, 0.827, 1.0);
const vec3 GOLD = vec3(0.831, 0.686, 0.216);
const vec3 SILVER = vec3(0.91, 0.925, 0.95);

// A hue wheel, x in turns.
vec3 spectrum(float x) {
  return clamp(abs(fract(x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
}

float lum(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// The orb's tint, shared by the glass core and the orb points.
vec3 orbTint(float hue, float tint, float icy, float gold, float red, float sat) {
  vec3 c = mix(SILVER, ICY, 0.22);
  c = mix(c, mix(spectrum(hue), vec3(1.0), 0.38), 0.55 * tint);
  c = mix(c, ICY, 0.8 * icy);
  c = mix(c, 1.15 * GOLD, 0.85 * gold);
  c = mix(c, vec3(1.0, 0.32, 0.26), 0.8 * red);
  return mix(vec3(lum(c)), c, clamp(sat, 0.0, 1.2));
}
