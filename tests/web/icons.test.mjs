import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BOUNDED, useBrowser, checkClean, requireWebGL2, shot, image, pixel, hue } from './support/harness.mjs';

const MODULES = "import * as icons from './icons/index.js'; window.icons = icons;";
const web = useBrowser();

test('every icon parses, keeps its ids to itself and holds no outside text', BOUNDED, async () => {
  const page = await web.load(MODULES);
  const report = await page.evaluate(() => {
    const { ART_STYLES, idrelIconHtml } = window.icons;
    const problems = [];
    const host = document.createElement('div');
    document.body.append(host);
    for (const style of [...ART_STYLES, 'bogus']) {
      for (const [id, live] of [['alpha', false], ['alpha', true], ['beta', false]]) {
        const html = idrelIconHtml(style, id, undefined, live);
        if (html.startsWith('<img')) continue;
        const doc = new DOMParser().parseFromString(html, 'image/svg+xml');
        if (doc.querySelector('parsererror')) problems.push(`${style} does not parse`);
        host.insertAdjacentHTML('beforeend', html);
      }
    }
    const ids = [...host.querySelectorAll('[id]')].map((e) => e.id);
    if (new Set(ids).size !== ids.length) problems.push('an id is used twice');
    for (const svg of host.querySelectorAll('svg')) {
      for (const el of svg.querySelectorAll('*')) {
        for (const attr of el.attributes) {
          for (const [, ref] of attr.value.matchAll(/url\(#([^)]+)\)/g)) {
            if (!svg.querySelector(`[id="${ref}"]`)) problems.push(`${svg.getAttribute('aria-label')}: #${ref} is not in its drawing`);
          }
        }
      }
    }
    const hostile = '"><script>window.owned = 1</script><b x="';
    const evil = ART_STYLES.map((s) => idrelIconHtml(s, hostile)).join('') + idrelIconHtml(hostile, hostile);
    return { problems, evilHasScript: /script|owned/i.test(evil), labels: [...host.querySelectorAll('svg')].slice(0, 3).map((s) => s.getAttribute('aria-label')) };
  });
  assert.deepEqual(report.problems, []);
  assert.equal(report.evilHasScript, false);
  assert.equal(report.labels[0], 'Unique pyramid');
  checkClean(page);
});

test('the star, the tilt and a live icon', BOUNDED, async () => {
  const page = await web.load(MODULES);
  const facts = await page.evaluate(() => {
    const { idrelIconHtml, artParams } = window.icons;
    const starPath = (html) => new DOMParser().parseFromString(html, 'image/svg+xml').querySelector('path[d^="M50 3"]');
    const tiltOf = (html) => new DOMParser().parseFromString(html, 'image/svg+xml').querySelector('svg > g').getAttribute('transform');
    let noStar = 0;
    while (artParams('unique', 'x', noStar).star || artParams('unique', 'x', noStar).accent !== '#8FD3FF') noStar++;
    const p = artParams('unique', 'x', noStar);
    return {
      plain: starPath(idrelIconHtml('unique', 'x', noStar)) !== null,
      live: starPath(idrelIconHtml('unique', 'x', noStar, true))?.getAttribute('fill'),
      uniqueTilt: tiltOf(idrelIconHtml('unique', 'x', noStar)),
      expectedTilt: `rotate(${p.tilt.toFixed(1)} 50 60)`,
      glassTilt: tiltOf(idrelIconHtml('glass', 'x', noStar)),
    };
  });
  assert.equal(facts.plain, false);
  assert.equal(facts.live, '#D4AF37');
  assert.equal(facts.uniqueTilt, facts.expectedTilt);
  assert.equal(facts.glassTilt, 'rotate(0.0 50 60)');
  checkClean(page);
});

test('the classic image is rendered once and looks like a lit crystal', BOUNDED, async () => {
  const page = await web.load(`${MODULES}
    let contexts = 0;
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (...a) { if (a[0] === 'webgl2') contexts++; return getContext.apply(this, a); };
    window.contexts = () => contexts;`);
  await requireWebGL2(page);
  const out = await page.evaluate(async () => {
    const { idrelIconHtml, classicPyramidImage } = window.icons;
    const before = window.contexts();
    const a = idrelIconHtml('classic', 'one');
    const b = idrelIconHtml('classic', 'two', undefined, true);
    const img = new Image();
    img.src = classicPyramidImage();
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return {
      made: window.contexts() - before, same: a.includes(classicPyramidImage()) && b.includes(classicPyramidImage()),
      w: img.width, h: img.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data),
    };
  });
  assert.equal(out.made, 1);
  assert.ok(out.same);
  assert.deepEqual([out.w, out.h], [128, 128]);
  const img = image(out.w, out.h, out.data);
  for (const [x, y] of [[0, 0], [127, 0], [0, 127], [127, 127]]) assert.equal(pixel(img, x, y).a, 0);
  assert.equal(pixel(img, 64, 64).a, 255);
  let vivid = 0;
  for (let y = 0; y < 128; y++) for (let x = 0; x < 128; x++) {
    const p = pixel(img, x, y);
    if (p.a === 255 && hue(p).s > 0.5 && Math.max(p.r, p.g, p.b) > 120) vivid++;
  }
  assert.ok(vivid > 20, `only ${vivid} strongly coloured pixels`);
  checkClean(page);
});

test('without WebGL2 classic icons are drawn as glass, with one warning', BOUNDED, async () => {
  const page = await web.load(`${MODULES}
    HTMLCanvasElement.prototype.getContext = function () { return null; };`);
  const out = await page.evaluate(() => [window.icons.idrelIconHtml('classic', 'a'), window.icons.idrelIconHtml('classic', 'b')]);
  for (const html of out) {
    assert.match(html, /^<svg/);
    assert.match(html, /aria-label="Classic pyramid"/);
    assert.match(html, /url\(#p\d+-glass\)/);
  }
  assert.deepEqual(page.warnings, ['classic pyramid: no WebGL, using the Glass style']);
  checkClean(page);
});

test('contact sheet of every style', BOUNDED, async () => {
  const page = await web.load(`${MODULES}
    const sheet = document.createElement('div');
    sheet.id = 'sheet';
    sheet.style.cssText = 'display:grid;grid-template-columns:repeat(6,64px);gap:6px;padding:8px;background:#0b0e14';
    for (const style of icons.ART_STYLES) for (const id of ['alpha', 'beta', 'gamma']) for (const live of [false, true]) {
      const cell = document.createElement('div');
      cell.style.cssText = 'width:64px;height:64px';
      cell.innerHTML = icons.idrelIconHtml(style, id, undefined, live);
      cell.firstElementChild.style.width = cell.firstElementChild.style.height = '64px';
      sheet.append(cell);
    }
    document.body.append(sheet);`, { viewport: { width: 460, height: 760 } });
  await shot(page, 'icons', '#sheet');
  checkClean(page);
});
