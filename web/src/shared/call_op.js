// Every Library and service operation goes through the shell's one command `ulvane`; in the browser
// preview the recorded data answers instead. Neither path catches: a failure rejects with its text.
import { inShell } from './in_shell.js';
import { shellInvoke } from './shell.js';
import { previewOp } from './preview.js';

export async function callOp(name, args = {}) {
  if (!inShell) return previewOp(name, args);
  const { invoke } = await shellInvoke();
  return invoke('ulvane', { name, args });
}
