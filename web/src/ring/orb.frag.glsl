#version 300 es
precision highp float;
// A soft dot, or for a streak a short radial dash brighter at its outer end.
in vec3 vColour;
in float vOpacity;
in float vStreak;
in vec2 vDir;
out vec4 outColor;

void main() {
  vec2 pc = gl_PointCoord - 0.5;
  float cover;
  if (vStreak > 0.5) {
    float along = dot(pc, vDir);
    float across = abs(dot(pc, vec2(-vDir.y, vDir.x)));
    cover = smoothstep(0.075, 0.0, across) * smoothstep(0.5, 0.05, abs(along)) * (0.55 + 0.45 * smoothstep(-0.5, 0.5, along));
  } else {
    float c = smoothstep(0.5, 0.0, length(pc));
    cover = c * c;
  }
  outColor = vec4(vColour * cover * vOpacity, cover * vOpacity);
}
