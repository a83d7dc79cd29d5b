// The update box both pages show, from the shell's update status.
import { html, raw } from './html.js';

// The shell's own keep note, for a status that lacks it.
export const KEEP_NOTE = 'Your library (~/Documents/Ulvane), your settings and your AI tool connections stay as they are. Ulvane closes, updates itself and its server together, then opens again.';
const MCP_BUSY = " Your AI apps are using Ulvane's server right now; setup will ask you to close them first, so the server is never half-updated.";

const button = (action, label, disabled = false) => ({ action, label, disabled });

export function updateView(status) {
  const s = status ?? {};
  const current = s.current ?? '';
  const v = s.version ?? '';
  const none = { notes: null, dot: false };
  const withNotes = { notes: s.notes ?? null, dot: true };
  switch (s.phase) {
    case 'checking':
      return { line: 'Checking for updates…', detail: '', tone: 'muted', button: button(null, 'Checking…', true), ...none };
    case 'none':
      return { line: `You're up to date (${current}).`, detail: '', tone: 'green', button: button('check', 'Check for updates'), ...none };
    case 'available': {
      const date = s.date ? ` (${s.date})` : '';
      const detail = (s.error ? `${s.error} ` : '') + (s.keep_note || KEEP_NOTE) + ((s.mcp_running ?? 0) > 0 ? MCP_BUSY : '');
      return { line: `Ulvane ${v} is available${date}. You have ${current}.`, detail, tone: 'gold', button: button('install', 'Download and install'), ...withNotes };
    }
    case 'downloading': {
      const p = typeof s.progress === 'number' && Number.isFinite(s.progress) ? ` ${Math.round(s.progress * 100)}%` : '';
      return { line: `Downloading Ulvane ${v}…${p}`, detail: 'Checking its signature before anything is installed.', tone: 'muted', button: button(null, 'Downloading…', true), ...withNotes };
    }
    case 'verified':
      return {
        line: `Ulvane ${v} downloaded and verified.`,
        detail: s.dry_run ? 'Test mode: the signature checked out and nothing was installed.' : 'Starting the installer…',
        tone: 'green', button: button(null, 'Verified', true), ...withNotes,
      };
    case 'installing':
      return { line: `Installing Ulvane ${v}…`, detail: 'Ulvane closes now and opens again when the update is done.', tone: 'muted', button: button(null, 'Installing…', true), ...none };
    case 'unavailable':
      return {
        line: "Update checks aren't available yet.",
        detail: `No Ulvane update has been published yet. Nothing is wrong with your install${current ? ` (${current})` : ''}, and Ulvane keeps working as it is. Check again any time.`,
        tone: 'muted', button: button('check', 'Check again'), ...none,
      };
    case 'offline':
      return {
        line: "Couldn't reach the update server just now.",
        detail: 'This PC may be offline. Nothing is wrong with your install, and Ulvane keeps working as it is. Check again later.',
        tone: 'muted', button: button('check', 'Check again'), ...none,
      };
    case 'error':
      return { line: "Couldn't check for updates.", detail: s.error || 'Ulvane keeps working as it is; try again later.', tone: 'muted', button: button('check', 'Try again'), ...none };
    default:
      return {
        line: current ? `Version ${current}.` : '',
        detail: 'Check whenever you like; nothing downloads until you choose to install.',
        tone: 'none', button: button('check', 'Check for updates'), ...none,
      };
  }
}

export function updateWantsAttention(status) {
  return status?.phase === 'available' || status?.phase === 'verified';
}

// `html` escapes every interpolation itself; `escape` is kept so every renderer has one signature.
export function updateBoxHtml(status, escape, markdown, prefix) {
  const view = updateView(status);
  const disabled = view.button.disabled || !view.button.action;
  const notes = view.notes ? html`<div class="upd-notes"><div class="upd-notes-head">What's new</div>${raw(markdown(view.notes))}</div>` : '';
  const dot = view.dot ? raw('<span class="dot gold"></span>') : '';
  return html`<div id="${prefix}-upd" class="upd upd-${view.tone}"><div class="upd-line">${dot}${view.line}</div>${notes}<div class="upd-detail">${view.detail}</div><button id="${prefix}-upd-btn" type="button" data-action="${view.button.action ?? ''}"${raw(disabled ? ' disabled' : '')}>${view.button.label}</button></div>`;
}
