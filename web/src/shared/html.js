// HTML built from text: every interpolation is escaped, text and attribute alike, unless it is our own
// markup wrapped by `raw` (icons, the Markdown renderer's output, other `html` results).
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

class Raw {
  constructor(text) { this.text = text; }
  toString() { return this.text; }
}

export function raw(markup) {
  return markup instanceof Raw ? markup : new Raw(String(markup ?? ''));
}

function part(value) {
  if (value instanceof Raw) return value.text;
  if (Array.isArray(value)) return value.map(part).join('');
  if (value === false || value === null || value === undefined) return '';
  return escapeHtml(value);
}

export function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += part(values[i]) + strings[i + 1];
  return new Raw(out);
}

// Text that may wrap between its words but never inside one ("read-write", "tok-de01" and
// "sample-project" otherwise break at their hyphens in a narrow table column).
export function wholeWords(text) {
  const words = String(text ?? '').split(/(\s+)/);
  return html`${words.map((w) => (/^\s*$/.test(w) ? w : html`<span class="nw">${w}</span>`))}`;
}

// A file path that may wrap only after its separators, so ".cursor/mcp.json" never splits inside a name.
export function pathText(path) {
  const parts = String(path ?? '').split(/(?<=[/\\])/);
  return html`<span class="path">${parts.map((p, i) => (i ? html`<wbr>${p}` : p))}</span>`;
}
