// Whether this page runs inside a window of the desktop shell: the shell's script-message handler is
// present at load. Read once, so a page script cannot make itself "in the shell" later.
export const HANDLER = 'ulvane';

export const inShell = Boolean(globalThis.webkit?.messageHandlers?.[HANDLER]);
