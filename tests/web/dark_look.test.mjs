// The pages' own dark look in Chromium: every control's text, placeholder and option against what lies
// behind it, selects drawn by the page rather than the platform, and the file editor's colours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDED } from './support/harness.mjs';
import { usePages, openSection } from './support/pages.mjs';
import { controlContrasts } from './support/measure.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = JSON.parse(readFileSync(join(here, 'fixtures', 'preview-data.json'), 'utf8'));
const demo = JSON.parse(readFileSync(join(here, '..', '..', 'web', 'demo-data.json'), 'utf8'));
const env = usePages({ gl: false });
const LEAST = 4.5;

function lowContrast(found) {
  return found.filter((f) => (f.appearance !== undefined ? f.appearance !== 'none' : f.ratio < LEAST))
    .map((f) => `${f.what}: ${f.appearance ?? f.ratio.toFixed(2)}`);
}

test('floating menu: every section\'s controls read at 4.5:1 and its selects are the page\'s own', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('float.html?open=idrels&demobots=1');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark');
  let selects = 0;
  for (const key of ['idrels', 'brief', 'tasks', 'log', 'decisions', 'workflows', 'files', 'inbox', 'search', 'activity', 'connect', 'remote', 'settings']) {
    await openSection(page, key);
    const found = await page.evaluate(controlContrasts, '#menu');
    selects += found.filter((f) => f.appearance !== undefined).length;
    assert.deepEqual(lowContrast(found), [], key);
  }
  // The Idrel picker, the style choices, the scope choices and the click style were all among them.
  assert.ok(selects >= 5, `${selects} selects`);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('full view: every tab\'s and Idrel page\'s controls read at 4.5:1 and its selects are the page\'s own', BOUNDED, async () => {
  env.server.demoData = JSON.stringify(data);
  const page = await env.open('index.html?demobots=1', { viewport: { width: 1100, height: 800 } });
  for (const tab of ['idrels', 'search', 'activity', 'connect', 'orb', 'settings']) {
    await page.click(`#tabs [data-tab="${tab}"]`);
    await page.waitForTimeout(150);
    assert.deepEqual(lowContrast(await page.evaluate(controlContrasts, '#app')), [], tab);
  }
  await page.goto(`${env.server.origin}/index.html?idrel=comet-cam&sub=brief`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  for (const sub of ['brief', 'tasks', 'log', 'decisions', 'workflows', 'files', 'inbox', 'compress']) {
    await page.click(`[data-sub="${sub}"]`);
    await page.waitForTimeout(150);
    assert.deepEqual(lowContrast(await page.evaluate(controlContrasts, '#app')), [], sub);
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

// Every highlighted stretch of the editor: its colour against the editor's ground and the active line's,
// and whether it is underlined or bold.
function editorTokens() {
  const parse = (c) => (/rgba?\(([^)]+)\)/.exec(c)?.[1].split(/[ ,/]+/).map(Number) ?? [0, 0, 0]);
  const lum = ([r, g, b]) => {
    const ch = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const editor = document.querySelector('.cm-editor');
  const grounds = [parse(getComputedStyle(editor).backgroundColor), parse(getComputedStyle(document.querySelector('.cm-activeLine') ?? editor).backgroundColor)];
  const out = [];
  for (const line of document.querySelectorAll('.cm-line')) {
    for (const el of [line, ...line.querySelectorAll('span')]) {
      const s = getComputedStyle(el);
      const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('').trim();
      if (!own) continue;
      out.push({
        text: own, line: line.textContent,
        ratio: Math.min(...grounds.map((g) => ratio(parse(s.color), g))),
        underline: s.textDecorationLine.includes('underline'),
        bold: Number(s.fontWeight) >= 600,
      });
    }
  }
  return out;
}

test('file editor: markers, headings and frontmatter read at 4.5:1, nothing underlined, frontmatter plain', BOUNDED, async () => {
  const file = '---\nid: home-lab\ntitle: Home Lab\n---\n# Home Lab\n> A quote\n\n## Steps\n1. Close *Blender* and **the editors**\n- [ ] Run `rsync -a`\n- See [the guide](https://example.org)\n<!-- a note -->\n### Notes\n---\nLast line\n';
  const copy = structuredClone(demo);
  copy.per_idrel['home-lab'].contents['idrel.md'].content = file;
  env.server.demoData = JSON.stringify(copy);
  const page = await env.open('index.html?idrel=home-lab&sub=files&file=idrel.md', { viewport: { width: 1100, height: 800 } });
  await page.waitForFunction(() => document.querySelectorAll('.cm-line').length > 10);
  const tokens = await page.evaluate(editorTokens);
  const faint = tokens.filter((t) => t.ratio < LEAST).map((t) => `${t.text} (${t.ratio.toFixed(2)}) in "${t.line}"`);
  assert.deepEqual(faint, []);
  assert.deepEqual(tokens.filter((t) => t.underline).map((t) => t.text), []);
  for (const marker of ['##', '#', '1.', '-', '>', '###']) assert.ok(tokens.some((t) => t.text === marker), `marker ${marker} measured`);
  const frontmatter = new Set(['---', 'id: home-lab', 'title: Home Lab']);
  assert.deepEqual(tokens.filter((t) => frontmatter.has(t.line) && t.bold).map((t) => t.text), []);
  // Headings still stand out from the text.
  assert.ok(tokens.some((t) => t.line === '## Steps' && t.text === 'Steps' && t.bold));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
