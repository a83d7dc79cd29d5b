#version 300 es
precision highp float;
// The glass disc with its orb core and the ring around it, one screen-covering triangle; RING picks the
// look (0 chroma, 1 halo). Output is premultiplied.
uniform vec2 size;
uniform float rad, phase, rtime, still, tint, hue, breath, rippleAge, press;
uniform float bright, sat, icy, gold, flash, pulse, flicker, multi, red, hover;
out vec4 outColor;

const float PI = 3.14159265;
const float TAU = 6.28318531;

float sq(float x) { return x * x; }

vec3 tinted(vec3 c, float x) {
  return mix(c, mix(spectrum(hue + 0.045 * sin(TAU * x)), vec3(1.0), 0.16 + 0.12 * sin(2.0 * TAU * x + 0.7)), tint);
}

float hash(float n) { return fract(sin(12.9898 * n) * 43758.5453); }

float vn(float x) {
  float i = floor(x), f = fract(x);
  return mix(hash(i), hash(i + 1.0), f * f * (3.0 - 2.0 * f));
}

vec3 stateColour(vec3 c, float hot, float whiten) {
  c = mix(c, mix(ICY, vec3(1.0), 0.35 + 0.65 * hot), 0.75 * icy);
  c = mix(c, mix(1.25 * GOLD, vec3(1.0, 0.95, 0.8), 0.5 * hot), 0.72 * gold);
  c = mix(c, vec3(1.0, 0.22, 0.18), red);
  return mix(c, vec3(1.0), whiten * hot * (1.0 - red));
}

void main() {
  vec2 p = (gl_FragCoord.xy - 0.5 * size) / (0.5 * size.y);
  float r = length(p);
  float a = atan(p.y, p.x);
  float R = rad;
  float t = phase;
  float rt = rtime * (1.0 - still);
  float edge = max(abs(p.x), abs(p.y));

  // Bezel.
  float halo = smoothstep(R + 0.20, R + 0.02, r);
  float alpha = 0.55 * halo * halo;
  vec3 colour = vec3(0.03, 0.035, 0.05) * alpha;

  // Glass disc and orb core.
  float disc = smoothstep(R - 0.004, R - 0.02, r);
  vec3 g = mix(vec3(0.060, 0.068, 0.090), vec3(0.016, 0.018, 0.026), smoothstep(-0.6, 0.6, -p.y));
  g *= 1.0 - 0.65 * sq(smoothstep(0.55 * R, R, r));
  g *= 1.0 - 0.35 * press * smoothstep(0.70 * R, R, r);
  float B = clamp(bright, 0.0, 1.7) * (1.0 + 0.6 * flash) * (1.0 + 0.12 * hover);
  float pl = 1.0 + 0.30 * pulse * sin(2.6 * rt) + 0.18 * multi * sin(7.0 * rt);
  float q = r / (0.80 * R * (1.0 + 0.035 * breath));
  float core = 0.80 * exp(-16.0 * q * q) + 0.26 * exp(-4.5 * q * q);
  float haze = 0.16 * exp(-1.6 * q * q);
  vec3 tc = orbTint(hue, tint, icy, gold, red, sat);
  g += (mix(tc, vec3(1.0), 0.55) * core + tc * haze) * B * pl;
  float L = length(((p - vec2(-0.18, 0.26) * R / 0.6) / vec2(0.42, 0.22)) * 0.6 / R);
  g += vec3(0.55, 0.6, 0.7) * 0.08 * exp(-2.2 * L * L);
  g += vec3(0.8, 0.85, 0.95) * 0.16 * exp(-sq((r - 0.90 * R) / 0.012)) * smoothstep(0.1, 0.9, p.y / R);
  colour = mix(colour, g, disc);
  alpha = mix(alpha, 0.96, disc);

  float da = abs(mod(a - t + PI, TAU) - PI);
  float db = abs(mod(a - t, TAU) - PI);
  float pl2 = 1.0 + 0.45 * pulse * sin(2.6 * rt) + 0.35 * multi * sin(7.0 * rt);
  float B2 = bright * pl2 * (1.0 + 0.25 * hover) * (1.0 + 1.6 * flash);
  vec3 ring;
  vec3 rc;
  float Rr;

#if RING == 1
  float lq = 1.0 - 0.6 * still;
  float wobble = (0.0105 * sin(2.0 * a + 0.85 * t) + 0.0075 * sin(3.0 * a - 1.25 * t + 1.7)
      + 0.0045 * sin(5.0 * a + 1.9 * t + 0.6) + 0.0025 * sin(8.0 * a - 2.6 * t)) * lq;
  Rr = R + 0.006 + wobble;
  float th = (0.019 + 0.006 * sin(4.0 * a - 1.1 * t + 0.4) * lq) * (1.0 + 0.6 * flash);
  float d = 0.015 + 0.009 * sin(2.0 * a - 0.7 * t);
  vec3 line = vec3(exp(-sq((r - (Rr + d)) / th)), exp(-sq((r - Rr) / th)), exp(-sq((r - (Rr - d)) / th)));
  float x = 2.0 * a / TAU - 0.10 * t + 0.16 * (r - Rr) / th + 0.9 * multi * rt;
  vec3 rainbow = mix(tinted(spectrum(x), x), vec3(1.0), 0.12);
  rainbow = mix(vec3(lum(rainbow)), rainbow, sat);
  float hot = exp(-2.6 * da * da);
  float hot2 = 0.40 * exp(-5.0 * db * db);
  rc = stateColour(1.2 * rainbow, hot, 0.42);
  float env = 0.48 + 0.55 * (hot + hot2);
  rc *= 1.0 - 0.55 * exp(-sq((r - (Rr - th - 0.02)) / 0.014));
  ring = line * rc * env * B2 * 1.30;
  float dd = abs(r - Rr);
  float bloom = exp(-dd / (0.075 + 0.06 * flash)) * (0.26 + 0.62 * hot + 0.30 * hot2) * B2;
  ring += mix(rc, vec3(1.0), 0.22) * 0.50 * bloom;
  float flare = exp(-dd / 0.16) * hot * hot * B2;
  ring += mix(vec3(1.0), rc, 0.55) * 0.15 * flare;
  vec3 over = max(ring - 0.7, 0.0);
  ring = mix(ring, 0.7 + 0.27 * (1.0 - exp(-over / 0.27)), step(0.7, ring));
  ring *= smoothstep(0.995, 0.80, edge);
#else
  float wobble = (0.0045 * sin(3.0 * a + 1.3 * t) + 0.0035 * sin(5.0 * a - 0.9 * t) + 0.002 * sin(9.0 * a + 2.1 * t))
      * (1.0 - 0.6 * still);
  Rr = R + wobble;
  float d = 0.008 + 0.007 * sin(2.0 * a - 0.7 * t);
  float w = 0.0095 * (1.0 + 0.8 * flash);
  vec3 line = vec3(exp(-sq((r - (Rr + d)) / w)), exp(-sq((r - Rr) / w)), exp(-sq((r - (Rr - d)) / w)));
  float x = 3.0 * a / TAU - 0.12 * t + 0.9 * multi * rt;
  vec3 rainbow = tinted(spectrum(x), x);
  rainbow = mix(vec3(lum(rainbow)), rainbow, sat);
  float hot = exp(-4.5 * da * da);
  float hot2 = 0.35 * exp(-7.0 * db * db);
  rc = stateColour(1.25 * rainbow, hot, 0.85);
  float env = 0.40 + 0.60 * (hot + hot2);
  ring = line * rc * env * B2 * 1.6;
  float bloom = exp(-abs(r - Rr) / (0.045 + 0.05 * flash)) * (0.18 + 0.9 * hot + 0.25 * hot2) * B2;
  ring += mix(rc, vec3(1.0), 0.3) * 0.55 * bloom;
#endif

  // Lightning while writing.
  if (flicker > 0.01) {
    float f = floor(22.0 * rtime);
    float gate = hash(f + 3.1) >= 0.42 ? 1.0 : 0.0;
    float rr = Rr + 0.07 * (vn(11.0 * a + 5.3 * f) - 0.5) + 0.025 * (vn(31.0 * a - 2.7 * f) - 0.5);
    float segment = smoothstep(0.45, 0.7, vn(2.2 * a + 1.7 * f));
    float bolt = exp(-sq((r - rr) / 0.0065)) * segment * gate;
    float glow = exp(-abs(r - rr) / 0.03) * segment * gate * 0.35;
    ring += mix(GOLD, vec3(1.0, 0.97, 0.85), 0.55) * (1.8 * bolt + glow) * flicker;
  }

  // Press ripple.
  if (rippleAge >= 0.0 && rippleAge <= 0.6) {
    float k = rippleAge / 0.6;
    float radius = Rr + 0.015 + 0.30 * k;
    float width = 0.010 + 0.02 * k;
    float ripple = exp(-sq((r - radius) / width)) * sq(1.0 - k) * 0.55 * smoothstep(0.995, 0.85, edge);
    ring += mix(rc, vec3(1.0), 0.35) * ripple;
  }

  colour += ring;
  alpha = clamp(max(alpha, clamp(max(ring.r, max(ring.g, ring.b)), 0.0, 1.0)), 0.0, 1.0);
  outColor = vec4(clamp(colour, 0.0, alpha), alpha);
}
