#version 300 es
precision highp float;
// A crystal pyramid cut by nine planes, ray traced with dispersion; 4 × 4 samples per pixel.
uniform vec2 size;
out vec4 outColor;

const int PLANES = 9;
vec3 pn[PLANES];
float pd[PLANES];
mat3 toWorld;

void makeSolid() {
  const float w = 0.60, a = 0.62, b = -0.46, H = a - b;
  for (int k = 0; k < 4; k++) {
    float phi = float(k) * 1.5707963 + 0.7853982;
    for (int j = 0; j < 2; j++) {
      float f = phi + (j == 0 ? -0.13 : 0.13);
      vec3 n = normalize(vec3(cos(f) * H, w, sin(f) * H));
      pn[k * 2 + j] = n;
      pd[k * 2 + j] = n.y * a;
    }
  }
  pn[8] = vec3(0.0, -1.0, 0.0);
  pd[8] = -b;
}

mat3 rotY(float t) { float c = cos(t), s = sin(t); return mat3(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c); }
mat3 rotX(float t) { float c = cos(t), s = sin(t); return mat3(1.0, 0.0, 0.0, 0.0, c, s, 0.0, -s, c); }

float fresnel(float c) { return 0.17 + 0.83 * pow(1.0 - clamp(c, 0.0, 1.0), 5.0); }

vec3 environment(vec3 dObj) {
  vec3 d = normalize(toWorld * dObj);
  vec3 c = vec3(0.05, 0.06, 0.09) + vec3(0.10, 0.13, 0.18) * max(d.y, 0.0);
  c += vec3(0.9, 0.95, 1.0) * pow(max(dot(d, normalize(vec3(0.1, 1.0, 0.25))), 0.0), 6.0) * 1.6;
  c += spectrum(atan(d.z, d.x) / 6.2831853 * 3.0) * exp(-pow((d.y - 0.15) / 0.10, 2.0)) * 0.9;
  c += vec3(pow(max(dot(d, normalize(vec3(0.25, 0.92, 0.35))), 0.0), 50.0) * 7.0);
  c += vec3(pow(max(dot(d, normalize(vec3(-0.15, -0.55, 0.85))), 0.0), 90.0) * 5.0);
  c += vec3(pow(max(dot(d, normalize(vec3(0.5, 0.35, -0.8))), 0.0), 40.0) * 3.0);
  c += mix(SILVER, ICY, 0.55) * pow(max(dot(d, normalize(vec3(-0.85, 0.25, 0.45))), 0.0), 18.0) * 3.2;
  c += GOLD * pow(max(dot(d, normalize(vec3(0.9, -0.05, 0.35))), 0.0), 16.0) * 2.4;
  return c;
}

// Nearest exit from inside: distance and plane.
float exitPlane(vec3 p, vec3 d, out int hitPlane) {
  float best = 1e9;
  hitPlane = 0;
  for (int i = 0; i < PLANES; i++) {
    float den = dot(pn[i], d);
    if (den > 0.0) {
      float t = (pd[i] - dot(pn[i], p)) / den;
      if (t > 0.0001 && t < best) { best = t; hitPlane = i; }
    }
  }
  return best;
}

vec4 trace(vec3 ro, vec3 rd) {
  float enter = -1e9, leave = 1e9;
  int entryPlane = 0;
  for (int i = 0; i < PLANES; i++) {
    float den = dot(pn[i], rd);
    float dist = pd[i] - dot(pn[i], ro);
    if (abs(den) < 1e-8) {
      if (dist < 0.0) return vec4(0.0);
      continue;
    }
    float t = dist / den;
    if (den < 0.0) { if (t > enter) { enter = t; entryPlane = i; } }
    else leave = min(leave, t);
  }
  if (!(enter < leave && enter > 0.0)) return vec4(0.0);

  vec3 hit = ro + rd * enter;
  vec3 n = pn[entryPlane];
  float F = fresnel(dot(-rd, n));
  vec3 colour = environment(reflect(rd, n)) * F;

  vec3 iors = vec3(2.24, 2.42, 2.64);
  for (int ch = 0; ch < 3; ch++) {
    float eta = iors[ch];
    vec3 d = refract(rd, n, 1.0 / eta);
    vec3 p = hit;
    float through = 1.0 - F;
    float sum = 0.0;
    for (int bounce = 0; bounce < 4; bounce++) {
      int k;
      float t = exitPlane(p, d, k);
      if (t > 1e8) break;
      p += d * t;
      vec3 ne = pn[k];
      vec3 out_ = refract(d, -ne, eta);
      if (dot(out_, out_) < 1e-8) { d = reflect(d, -ne); continue; }
      float Fe = fresnel(dot(out_, ne));
      sum += through * (1.0 - Fe) * environment(out_)[ch];
      through *= Fe * 0.92;
      d = reflect(d, -ne);
    }
    colour[ch] += sum + 0.15 * through;
  }

  colour *= vec3(0.93, 0.98, 1.06);
  float e = 1e9;
  for (int i = 0; i < PLANES; i++) {
    float dist = pd[i] - dot(pn[i], hit);
    if (dist > 0.0001) e = min(e, dist);
  }
  colour += vec3(0.88, 0.94, 1.0) * exp(-e / 0.006) * 0.75;
  return vec4(clamp(colour, 0.0, 1.0), 1.0);
}

void main() {
  makeSolid();
  toWorld = rotX(0.32) * rotY(0.62);
  mat3 toObject = transpose(toWorld);
  vec3 ro = toObject * vec3(0.0, 0.0, 2.4);
  vec4 acc = vec4(0.0);
  for (int j = 0; j < 4; j++) {
    for (int i = 0; i < 4; i++) {
      vec2 px = floor(gl_FragCoord.xy) + (vec2(float(i), float(j)) + 0.5) / 4.0;
      vec2 q = (px - 0.5 * size) / (0.5 * size.y) * 0.92 + vec2(0.0, 0.04);
      vec4 s = trace(ro, toObject * normalize(vec3(q, -2.4)));
      acc += vec4(s.rgb * s.a, s.a);
    }
  }
  outColor = acc / 16.0;
}
