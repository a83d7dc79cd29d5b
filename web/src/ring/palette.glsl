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
