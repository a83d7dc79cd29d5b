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

// Elements that reach past the inner edge of the card they sit in: for every card under `cardSelector`,
// each shown descendant whose box lies further left or right than the card's border, and the card itself
// when anything inside it is wider than it.
export function spills(cardSelector) {
  const out = [];
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${(el.innerText || el.placeholder || '').trim().slice(0, 24)}"`;
  for (const card of document.querySelectorAll(cardSelector)) {
    const c = card.getBoundingClientRect();
    if (c.width === 0) continue;
    const s = getComputedStyle(card);
    const left = c.left + parseFloat(s.borderLeftWidth);
    const right = c.right - parseFloat(s.borderRightWidth);
    // Text that runs out of its element shows only in the card's scroll width.
    if (card.scrollWidth > card.clientWidth + 1) out.push(`${name(card)}: content ${card.scrollWidth} wide in ${card.clientWidth}`);
    for (const el of card.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
      if (r.right > right + 0.5 || r.left < left - 0.5) out.push(`${name(el)} in ${name(card)}: ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(left)}..${Math.round(right)}`);
    }
  }
  return out;
}

// Shown, empty fields under `rootSelector` whose placeholder is wider than the room for it.
export function cutPlaceholders(rootSelector) {
  const ctx = document.createElement('canvas').getContext('2d');
  const out = [];
  for (const el of document.querySelector(rootSelector).querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (el.value || el.offsetWidth === 0) continue;
    const s = getComputedStyle(el, '::placeholder');
    const own = getComputedStyle(el);
    ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const room = el.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
    const need = ctx.measureText(el.placeholder).width;
    if (need > room + 0.5) out.push(`${el.id || el.placeholder}: ${Math.ceil(need)} > ${Math.floor(room)}`);
  }
  return out;
}

// The text of each line `selector`'s element is drawn on, in order.
export function lineTexts(selector) {
  const el = document.querySelector(selector);
  const lines = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let top = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.data.length; i++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = [...range.getClientRects()].find((r) => r.width > 0);
      if (!rect) continue;
      if (top === null || Math.abs(rect.top - top) > 2) { lines.push(''); top = rect.top; }
      lines[lines.length - 1] += node.data[i];
    }
  }
  return lines;
}

// Elements under `selector` whose text runs over more than one line.
export function wrapped(selector) {
  const out = [];
  for (const el of document.querySelectorAll(selector)) {
    if (el.offsetWidth === 0) continue;
    const tops = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) if (r.width > 0 && !tops.some((t) => Math.abs(t - r.top) < 4)) tops.push(r.top);
    }
    if (tops.length > 1) out.push(el.innerText.trim());
  }
  return out;
}
