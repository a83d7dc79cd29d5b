// Assembles a fragment or vertex program: the version line, the caller's defines, the shared palette, the body.
import palette from './palette.glsl';

export function shaderSource(body, defines = '') {
  const nl = body.indexOf('\n');
  const version = body.slice(0, nl + 1);
  if (!version.startsWith('#version')) throw new Error('a program starts with its version line');
  return `${version}${defines}${palette}\n${body.slice(nl + 1)}`;
}
