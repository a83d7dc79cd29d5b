// "[" and "]" mark the matches in a search snippet; the text between is shown escaped, highlighted. A
// match always holds a letter or digit, so a pair around blanks is a task's box ("- [ ] T-001 ...") and a
// box ticked "x" at the snippet's head is a done task: both stay text.
import { html } from './html.js';

const DONE_BOX = /^(\s*(?:[-*+]\s+)?)(\[[xX]\])(?=\s)/;

export function highlightHtml(snippet) {
  const text = String(snippet ?? '');
  const box = DONE_BOX.exec(text);
  const head = box ? box[0] : '';
  const parts = text.slice(head.length).split(/(\[[^\]]*\])/);
  const marked = (p) => p.startsWith('[') && p.endsWith(']') && /[\p{L}\p{N}]/u.test(p);
  return html`${head}${parts.map((p) => (marked(p) ? html`<mark>${p.slice(1, -1)}</mark>` : p))}`;
}
