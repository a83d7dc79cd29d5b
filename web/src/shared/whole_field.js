// A read-only text the user must see whole to copy or check by eye (the remote address): a text box that
// wraps and grows to its lines, so its end ("/mcp") never sits out of sight. It follows its own width,
// since the window and the menu can change it.
import { html } from './html.js';

export function wholeFieldHtml({ id, label, value }) {
  return html`<textarea class="whole-field" id="${id}" readonly rows="1" spellcheck="false" aria-label="${label}">${value ?? ''}</textarea>`;
}

export function fitWholeField(area) {
  if (!area) return;
  const fit = () => {
    const s = getComputedStyle(area);
    const edges = parseFloat(s.borderTopWidth) + parseFloat(s.borderBottomWidth);
    area.style.height = 'auto';
    area.style.height = `${area.scrollHeight + edges}px`;
  };
  fit();
  if (typeof ResizeObserver === 'function') {
    let width = area.clientWidth;
    const watch = new ResizeObserver(() => {
      if (!area.isConnected) return watch.disconnect();
      if (area.clientWidth !== width) { width = area.clientWidth; fit(); }
      return undefined;
    });
    watch.observe(area);
  }
}
