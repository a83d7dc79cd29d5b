// The about box.
import { html } from './html.js';

export function aboutHtml(version, escape, extra) {
  return html`<div class="about"><img class="about-mark" src="brand/mark-256.png" alt="Velmar Idrel mark" width="56" height="56"><div><div class="about-name">Ulvane</div><div class="about-version">Version ${version}${extra ? ` · ${extra}` : ''}</div></div></div>`;
}

export const aboutExtra = (demo) => (demo ? 'demo library · Updated in-app' : 'Updated in-app');
