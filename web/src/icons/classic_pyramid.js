// The classic icon: a crystal pyramid ray traced once per page with WebGL2 into a 128 × 128 PNG. A failure
// is kept too, and classic icons are then drawn as glass.
import fragment from './classic_pyramid.glsl';
import fullscreen from '../ring/fullscreen.glsl';
import { shaderSource } from '../ring/shader_source.js';

const SIZE = 128;
let made; // undefined until tried; then the data address or null

function compile(gl, type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    console.error('classic pyramid:', gl.getShaderInfoLog(shader));
    return null;
  }
  return shader;
}

function render() {
  let gl;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = SIZE;
    canvas.height = SIZE;
    gl = canvas.getContext('webgl2', { alpha: true, premultipliedAlpha: true, antialias: false, preserveDrawingBuffer: true });
    if (!gl) throw new Error('no WebGL2');
    const vs = compile(gl, gl.VERTEX_SHADER, fullscreen);
    const fs = compile(gl, gl.FRAGMENT_SHADER, shaderSource(fragment));
    if (!vs || !fs) return null;
    const program = gl.createProgram();
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
    gl.viewport(0, 0, SIZE, SIZE);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.useProgram(program);
    gl.uniform2f(gl.getUniformLocation(program, 'size'), SIZE, SIZE);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    return canvas.toDataURL('image/png');
  } catch {
    console.warn('classic pyramid: no WebGL, using the Glass style');
    return null;
  } finally {
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
  }
}

export function classicPyramidImage() {
  if (made === undefined) made = render();
  return made;
}
