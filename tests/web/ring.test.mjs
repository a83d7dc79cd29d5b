import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BOUNDED, useBrowser, checkClean, requireWebGL2, shot, canvasPixels, pixel, boxMean, hue, hueDistance, notFlat } from './support/harness.mjs';

const MODULES = "import * as ring from './ring/index.js'; window.ring = ring;";
const CANVAS = '<canvas id="c" style="width:120px;height:120px;display:block"></canvas>';
const web = useBrowser();

async function ringPage(extra = '', options = {}) {
  const page = await web.load(`${extra}\n${MODULES}`, { ...options, body: `${CANVAS}${options.body ?? ''}` });
  await requireWebGL2(page);
  return page;
}

// Alpha-weighted mean colour and mean brightness of the pixels whose distance from the centre, in units of
// half the height, lies in [from, to].
function band(img, from, to) {
  const c = img.w / 2, half = img.h / 2;
  let r = 0, g = 0, b = 0, a = 0, n = 0, light = 0;
  for (let y = 0; y < img.h; y++) for (let x = 0; x < img.w; x++) {
    const d = Math.hypot(x + 0.5 - c, y + 0.5 - half) / half;
    if (d < from || d > to) continue;
    const p = pixel(img, x, y);
    r += p.r * p.a; g += p.g * p.a; b += p.b * p.a; a += p.a; n++;
    light += (p.r + p.g + p.b) / 3;
  }
  return { r: r / a, g: g / a, b: b / a, light: light / n };
}

// Share of pixels outside the disc, up to the corners, that are lit.
function litShare(img, threshold = 60) {
  const c = img.w / 2;
  let lit = 0, n = 0;
  for (let y = 0; y < img.h; y++) for (let x = 0; x < img.w; x++) {
    if (Math.hypot(x + 0.5 - c, y + 0.5 - c) / c < 0.62) continue;
    const p = pixel(img, x, y);
    n++;
    if (Math.max(p.r, p.g, p.b) > threshold) lit++;
  }
  return lit / n;
}

async function settled(page, setup, steps = 12) {
  await page.evaluate(({ setup, steps }) => {
    window.button?.destroy();
    const canvas = document.getElementById('c');
    const b = new window.ring.ChromaButton(canvas, { manual: true, ...setup.options });
    window.button = b;
    if (setup.hold) b.hold(setup.hold);
    if (setup.base) b.setBase(setup.base);
    if (setup.hue !== undefined) b.setHue(setup.hue);
    for (let i = 0; i < steps; i++) b.step(0.15);
  }, { setup, steps });
  return canvasPixels(page, '#c');
}

test('a settled frame: bright centre, coloured ring, clear corners', BOUNDED, async () => {
  const page = await ringPage();
  const img = await settled(page, {});
  assert.equal(img.w, 240);
  const centre = boxMean(img, 120, 120);
  assert.ok(centre.a > 240 && Math.min(centre.r, centre.g, centre.b) > 200, JSON.stringify(centre));
  for (const [x, y] of [[0, 0], [239, 0], [0, 239], [239, 239]]) assert.equal(pixel(img, x, y).a, 0);
  let coloured = 0;
  for (let k = 0; k < 360; k += 5) {
    const p = pixel(img, 120 + 72 * Math.cos((k * Math.PI) / 180), 120 + 72 * Math.sin((k * Math.PI) / 180));
    if (hue(p).s > 0.5 && p.a > 100) coloured++;
  }
  assert.ok(coloured > 20, `${coloured} coloured ring samples`);
  assert.ok(notFlat(img));
  checkClean(page);
});

test('states tint the ring, a hue steers it and halo spreads wider than chroma', BOUNDED, async () => {
  const page = await ringPage();
  const ringBand = [0.56, 0.66];
  const idle = band(await settled(page, {}), ...ringBand);
  for (const [state, wantHue] of [['writing', 45], ['reading', 200], ['error', 5]]) {
    const img = await settled(page, { hold: state });
    const m = band(img, ...ringBand);
    assert.ok(hueDistance(hue(m).h, wantHue) < 25, `${state}: hue ${hue(m).h.toFixed(0)}`);
  }
  const offline = band(await settled(page, { base: 'offline' }), 0, 0.7);
  const idleAll = band(await settled(page, {}), 0, 0.7);
  assert.ok(offline.light < idleAll.light * 0.7, `offline ${offline.light} idle ${idleAll.light}`);

  const tinted = band(await settled(page, { hue: 200 }), ...ringBand);
  assert.ok(hueDistance(hue(tinted).h, 200) < 25, `hue 200 gave ${hue(tinted).h.toFixed(0)}`);
  assert.ok(idle.light > 0);

  const chroma = litShare(await settled(page, {}));
  const halo = litShare(await settled(page, { options: { ring: 'halo' } }));
  assert.ok(halo > chroma * 1.3, `halo ${halo.toFixed(3)} chroma ${chroma.toFixed(3)}`);
  checkClean(page);
});

test('with reduced motion a settled ring stands still', BOUNDED, async () => {
  const page = await ringPage();
  await settled(page, { hold: 'writing' }, 1);
  const frames = [];
  await page.evaluate(() => {
    window.button.setReducedMotion(true);
    window.button.release();
    for (let i = 0; i < 15; i++) window.button.step(0.2);
  });
  frames.push(await canvasPixels(page, '#c'));
  await page.evaluate(() => { for (let i = 0; i < 3; i++) window.button.step(0.2); });
  frames.push(await canvasPixels(page, '#c'));
  assert.deepEqual(frames[1].data, frames[0].data);
  checkClean(page);
});

test('transient states last their time and ping flashes at once', BOUNDED, async () => {
  const page = await ringPage('', { clock: true });
  const state = () => page.evaluate(() => window.button.state);
  await settled(page, {}, 20);
  await page.evaluate(() => window.button.show('reading'));
  await page.clock.runFor(1000);
  await page.evaluate(() => window.button.show('reading'));
  await page.clock.runFor(1000);
  await page.evaluate(() => window.button.step(0.01));
  assert.equal(await state(), 'reading');
  await page.clock.runFor(700);
  await page.evaluate(() => window.button.step(0.01));
  assert.equal(await state(), 'idle');

  await page.evaluate(() => window.button.show('needs'));
  assert.equal(await state(), 'needs');
  const before = band(await canvasPixels(page, '#c'), 0.5, 0.75).light;
  await page.evaluate(() => { window.button.show('ping'); window.button.step(0); });
  assert.equal(await state(), 'ping');
  const flashed = band(await canvasPixels(page, '#c'), 0.5, 0.75).light;
  assert.ok(flashed > before * 1.3, `flash ${flashed} before ${before}`);
  await page.clock.runFor(1400);
  await page.evaluate(() => window.button.step(0.01));
  assert.equal(await state(), 'needs');

  await page.evaluate(() => window.button.hold('error'));
  await page.clock.runFor(10000);
  await page.evaluate(() => window.button.step(0.01));
  assert.equal(await state(), 'error');
  await page.evaluate(() => window.button.release());
  assert.equal(await state(), 'needs');
  checkClean(page);
});

test('a lost context stops drawing, and once restored the ring is rebuilt in the style asked for meanwhile', BOUNDED, async () => {
  const page = await ringPage();
  const frame = async () => (await canvasPixels(page, '#c')).data;
  // Reduced motion from the start keeps time at zero, so the same look gives the same pixels every frame.
  const styled = (style) => page.evaluate(async (style) => {
    const answer = await window.button.setStyles(style);
    window.button.step(0.1);
    return answer;
  }, style);
  await page.evaluate(() => {
    window.draws = 0;
    window.button = new window.ring.ChromaButton(document.getElementById('c'), { manual: true, onDraw: () => window.draws++ });
    window.button.setReducedMotion(true);
    window.button.step(0.1);
  });
  const chroma = await frame();
  assert.equal(await styled('halo'), true);
  const halo = await frame();
  assert.notDeepEqual(halo, chroma);
  assert.equal(await styled('chroma'), true);
  assert.deepEqual(await frame(), chroma);

  // The page waits for each event at most 5 s, so a context that never comes back fails with a reason. A lost
  // context hands out no extensions: the one taken before the loss restores it.
  await page.evaluate(() => {
    window.loser = document.getElementById('c').getContext('webgl2').getExtension('WEBGL_lose_context');
  });
  const event = (name, act) => page.evaluate(({ name, act }) => {
    const c = document.getElementById('c');
    const ext = window.loser;
    return new Promise((ok, fail) => {
      setTimeout(() => fail(new Error(`no ${name} within 5 s`)), 5000);
      c.addEventListener(name, () => ok(), { once: true });
      ext[act]();
    });
  }, { name, act });
  await event('webglcontextlost', 'loseContext');
  const whileLost = await page.evaluate(async () => {
    const before = window.draws;
    const answer = await window.button.setStyles('halo');
    window.button.step(0.1);
    return { answer, styles: window.button.styles, compiling: window.button.compiling, drawn: window.draws - before };
  });
  assert.deepEqual(whileLost, { answer: false, styles: 'halo', compiling: null, drawn: 0 });
  assert.deepEqual(page.warnings, ['chroma button: GPU context lost; waiting for it to come back']);

  await event('webglcontextrestored', 'restoreContext');
  await page.evaluate(() => window.button.step(0.1));
  assert.deepEqual(await frame(), halo);
  await shot(page, 'ring-restored-halo', '#c');
  assert.equal(await styled('chroma'), true);
  assert.deepEqual(await frame(), chroma);
  checkClean(page);
});

test('without WebGL2 nothing is drawn and style switches answer false', BOUNDED, async () => {
  const page = await web.load(`HTMLCanvasElement.prototype.getContext = function () { return null; };\n${MODULES}`, { body: CANVAS });
  const out = await page.evaluate(async () => {
    const b = new window.ring.ChromaButton(document.getElementById('c'));
    b.show('ping');
    b.step(0.05);
    return { answer: await b.setStyles('halo'), width: document.getElementById('c').width };
  });
  assert.deepEqual(out, { answer: false, width: 300 });
  checkClean(page);
});

test('contact sheet of every state in both looks', BOUNDED, async () => {
  const cells = '<div id="sheet" style="display:grid;grid-template-columns:repeat(9,90px);gap:4px;padding:6px;background:#141a22"></div>';
  const page = await ringPage('', { body: cells, viewport: { width: 860, height: 220 } });
  await page.evaluate(() => {
    const sheet = document.getElementById('sheet');
    for (const ring of ['chroma', 'halo']) {
      for (const state of window.ring.RING_STATES) {
        const c = document.createElement('canvas');
        c.style.cssText = 'width:90px;height:90px';
        sheet.append(c);
        const b = new window.ring.ChromaButton(c, { manual: true, ring });
        b.hold(state);
        for (let i = 0; i < 12; i++) b.step(0.15);
        // A page holds only so many live contexts: keep the picture, free the context.
        const img = document.createElement('img');
        img.src = c.toDataURL();
        img.style.cssText = c.style.cssText;
        c.replaceWith(img);
        b.destroy();
        c.getContext('webgl2').getExtension('WEBGL_lose_context').loseContext();
      }
    }
  });
  await shot(page, 'ring-states', '#sheet');
  checkClean(page);
});
