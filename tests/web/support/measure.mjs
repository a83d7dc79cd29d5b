// Measures taken inside a page: the contrast of a control's text against what lies behind it, and words
// that a line break cut in two. Each is a function handed to page.evaluate, so it carries its own helpers.

// Every shown, enabled control under `root` (a selector) with its text colour, the colour behind it
// (its own and its ancestors' backgrounds laid over black, as the windows stand on the dark page) and
// the contrast ratio between them; for fields also the placeholder's, and for a <select> each option's.
export function controlContrasts(rootSelector) {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return [0, 0, 0, 0];
    const [r, g, b, a = '1'] = m[1].split(/[ ,/]+/).filter(Boolean);
    return [Number(r), Number(g), Number(b), Number(a)];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const lum = ([r, g, b]) => {
    const ch = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const behind = (el) => {
    const chain = [];
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) chain.push(parse(getComputedStyle(e).backgroundColor));
    return chain.reverse().reduce((under, top) => over(top, under), [0, 0, 0, 1]);
  };
  const effectiveOpacity = (el) => {
    let o = 1;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  const out = [];
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${(el.innerText || el.value || el.placeholder || el.getAttribute('aria-label') || '').trim().slice(0, 30)}"`;
  const root = document.querySelector(rootSelector) ?? document.body;
  for (const el of root.querySelectorAll('button, select, input, textarea')) {
    if (el.disabled || el.type === 'range' || el.type === 'checkbox' || el.type === 'hidden') continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    const hasText = (el.innerText || el.value || '').trim() !== '';
    const back = behind(el);
    const opacity = effectiveOpacity(el);
    const fg = (c) => { const p = parse(c); return over([p[0], p[1], p[2], p[3] * opacity], back); };
    if (hasText || el.tagName === 'SELECT') out.push({ what: name(el), ratio: ratio(fg(getComputedStyle(el).color), back) });
    if (el.placeholder && !el.value) out.push({ what: `${name(el)} placeholder`, ratio: ratio(fg(getComputedStyle(el, '::placeholder').color), back) });
    if (el.tagName === 'SELECT') {
      out.push({ what: `${name(el)} appearance`, appearance: getComputedStyle(el).appearance });
      for (const o of el.options) {
        const s = getComputedStyle(o);
        const ob = over(parse(s.backgroundColor), [0, 0, 0, 1]);
        out.push({ what: `${name(el)} option "${o.text}"`, ratio: ratio(over(parse(s.color), ob), ob) });
      }
    }
  }
  return out;
}

// Words under `rootSelector` whose letters lie on more than one line.
export function brokenWords(rootSelector) {
  const broken = [];
  for (const root of document.querySelectorAll(rootSelector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const re = /\S+/g;
      for (let m = re.exec(node.data); m; m = re.exec(node.data)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) broken.push(m[0]);
      }
    }
  }
  return broken;
}
