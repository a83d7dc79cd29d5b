// "[" and "]" mark the matches in a search snippet; the text between is shown escaped, highlighted.
import { html } from './html.js';

export function highlightHtml(snippet) {
  const parts = String(snippet ?? '').split(/(\[[^\]]*\])/);
  return html`${parts.map((p) => (p.startsWith('[') && p.endsWith(']') && p.length > 1 ? html`<mark>${p.slice(1, -1)}</mark>` : p))}`;
}
