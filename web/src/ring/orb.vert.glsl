#version 300 es
precision highp float;
// The orb's points: each turns on its sphere, breathes and bursts, tilted toward the viewer.
layout(location = 0) in vec4 seed;
uniform float t, scale, pointSize, swirl, burst, streaks, aspect, still, breath, flash, bright;
uniform float hue, tint, icy, gold, red, sat;
uniform vec2 parallax;
out vec3 vColour;
out float vOpacity;
out float vStreak;
out vec2 vDir;

const float TAU = 6.28318531;

void main() {
  float rho = seed.z, w = seed.w;
  bool streak = w > 1.0 - streaks;
  float theta = seed.x + t * (0.16 + 0.10 * rho) + swirl * (1.0 - rho) * sin(1.3 * t + TAU * w) * 0.9;
  float phi = seed.y + sin(0.35 * t + TAU * w) * 0.06 * (1.0 - still);
  float bp = burst * (0.5 + 0.5 * sin(5.0 * t - 3.0 * rho));
  float rr = rho * (1.0 + 0.035 * breath + 0.22 * bp * rho);
  vec3 pos = vec3(sin(phi) * cos(theta), cos(phi), sin(phi) * sin(theta)) * rr;
  float y = cos(0.38) * pos.y + sin(0.38) * pos.z;
  float z = -sin(0.38) * pos.y + cos(0.38) * pos.z;
  float depth = (z + 1.0) / 2.0;
  vec2 xy = vec2(pos.x, y) + parallax * z * 0.07;
  gl_Position = vec4(xy.x * scale / aspect, xy.y * scale, 0.0, 1.0);
  gl_PointSize = pointSize * (0.55 + 0.9 * depth) * (streak ? 4.2 : 1.0) * (1.0 + 0.3 * flash);
  vColour = mix(orbTint(hue, tint, icy, gold, red, sat), vec3(1.0), 0.35 + 0.45 * exp(-5.0 * rr * rr));
  float twinkle = 0.75 + 0.25 * sin(3.1 * t + 41.0 * w) * (1.0 - still);
  vOpacity = (0.22 + 0.78 * depth) * (1.0 + 0.8 * exp(-9.0 * rr * rr)) * twinkle * clamp(bright, 0.0, 1.7)
      * (1.0 + 0.8 * flash) * (streak ? 0.85 : 0.62);
  vStreak = streak ? 1.0 : 0.0;
  vec2 dir = vec2(xy.x, -xy.y);
  vDir = length(dir) > 1e-5 ? normalize(dir) : vec2(1.0, 0.0);
}
