// A shell command by name with one object of named arguments.
import { post } from './protocol.js';

export function invoke(cmd, args = {}) {
  return post({ cmd, args });
}

export function emit(name, payload, target) {
  return post(target ? { emit: name, target, payload } : { emit: name, payload });
}
