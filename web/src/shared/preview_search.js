// The preview's search when no canned answer fits: every recorded line matched literally, ignoring case.
const HEADING = /^#{2,3} (.*)$/;
const SNIPPET_MAX = 160;

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function previewSearch(perIdrel, query, onlyIdrel) {
  const q = String(query ?? '').trim();
  if (!q) return { ok: true, query: q, count: 0, results: [] };
  const pattern = new RegExp(escapeRegExp(q), 'gi');
  const hits = [];
  for (const [idrel, entry] of Object.entries(perIdrel ?? {})) {
    if (onlyIdrel && idrel !== onlyIdrel) continue;
    for (const [path, file] of Object.entries(entry?.contents ?? {})) {
      let section = null;
      for (const line of String(file?.content ?? '').split(/\r?\n/)) {
        const heading = HEADING.exec(line);
        if (heading) section = heading[1].trim();
        pattern.lastIndex = 0;
        if (!pattern.test(line)) continue;
        pattern.lastIndex = 0;
        const marked = line.replace(pattern, (m) => `[${m}]`).replace(/^\s*- /, '');
        const chars = [...marked];
        hits.push({
          idrel,
          path,
          section,
          location: section === null ? `${idrel}/${path}` : `${idrel}/${path}#${section}`,
          snippet: chars.length > SNIPPET_MAX ? chars.slice(0, SNIPPET_MAX).join('') : marked,
          score: 1,
        });
      }
    }
  }
  return { ok: true, query: q, count: hits.length, results: hits.slice(0, 30) };
}
