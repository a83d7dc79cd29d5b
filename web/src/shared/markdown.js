// The small Markdown renderer of briefs, recall answers and release notes. Every line is escaped before
// any markup is added, and it makes no links, so Library text can never bring its own markup.
import { escapeHtml, raw } from './html.js';

function inline(escaped) {
  return escaped
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');
}

export function renderMarkdown(text) {
  const out = [];
  let inList = false;
  const endList = () => {
    if (inList) out.push('</ul>');
    inList = false;
  };
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const body = line.trimStart();
    if (body.startsWith('- ') || body.startsWith('* ')) {
      if (!inList) out.push('<ul>');
      inList = true;
      out.push(`<li>${inline(escapeHtml(body.slice(2)))}</li>`);
      continue;
    }
    if (body.trim() === '') {
      endList();
      continue;
    }
    endList();
    if (body.startsWith('# ')) out.push(`<h1>${inline(escapeHtml(body.slice(2)))}</h1>`);
    else if (body.startsWith('## ')) out.push(`<h2>${inline(escapeHtml(body.slice(3)))}</h2>`);
    else if (body.startsWith('### ')) out.push(`<h2>${inline(escapeHtml(body.slice(4)))}</h2>`);
    else if (body.startsWith('> ')) out.push(`<blockquote>${inline(escapeHtml(body.slice(2)))}</blockquote>`);
    else out.push(`<p>${inline(escapeHtml(body))}</p>`);
  }
  endList();
  return raw(`<div class="md">${out.join('')}</div>`);
}
