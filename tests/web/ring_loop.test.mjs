// The ring's own drawing loop and its background style switches, under the browser's faked clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BOUNDED, useBrowser, checkClean, requireWebGL2, canvasPixels } from './support/harness.mjs';

const MODULES = "import * as ring from './ring/index.js'; window.ring = ring;";
const web = useBrowser();

// The faked clock runs animation frames on a 16 ms grid: a draw is due 1000 / fps − 1 ms after the last
// one and comes at the first frame after that, so a pace shows as gaps between those two bounds.
const FRAME_MS = 16;

// The loop reads document.hidden; headless pages never hide, so the page's own flag stands in.
const HIDING = `
let hidden = false;
Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
window.setHidden = (on) => { hidden = on; document.dispatchEvent(new Event('visibilitychange')); };
`;

async function loopPage() {
  const page = await web.load(`${HIDING}\n${MODULES}`, { clock: true });
  await requireWebGL2(page);
  return page;
}

// A fresh button drawing on its own: every draw's time goes to window.draws. A small canvas keeps a
// minute of frames cheap; pacing does not depend on size.
function freshButton(page) {
  return page.evaluate(() => {
    window.button?.destroy();
    const c = document.createElement('canvas');
    c.style.cssText = 'width:8px;height:8px';
    document.body.replaceChildren(c);
    window.draws = [];
    window.button = new window.ring.ChromaButton(c, { onDraw: () => window.draws.push(performance.now()) });
  });
}

// Gaps between the draws made in the next `ms` of page time.
async function gapsOver(page, ms) {
  await page.evaluate(() => { window.draws = []; });
  await page.clock.runFor(ms);
  return page.evaluate(() => window.draws.slice(1).map((t, i) => t - window.draws[i]));
}

function assertPace(gaps, fps, what) {
  if (fps === 0) {
    assert.deepEqual(gaps, [], `${what}: no draws expected`);
    return;
  }
  const low = 1000 / fps - 1, high = 1000 / fps + FRAME_MS;
  assert.ok(gaps.length >= 4, `${what}: only ${gaps.length + 1} draws`);
  const out = gaps.filter((g) => g < low || g > high);
  assert.deepEqual(out, [], `${what}: gaps outside ${low.toFixed(1)}..${high.toFixed(1)} ms (${fps} fps)`);
}

test('the loop paces itself: 15 fps at rest, 8 after a minute still, 5 paused, none reduced at rest or hidden', BOUNDED, async () => {
  const page = await loopPage();
  const act = (fn, arg) => page.evaluate(fn, arg);

  await freshButton(page);
  await page.clock.runFor(1000);
  assertPace(await gapsOver(page, 3000), 15, 'at rest');
  await page.clock.runFor(57000);
  assertPace(await gapsOver(page, 3000), 8, 'a minute without changes');
  await act(() => window.button.setHover(false));
  await page.clock.runFor(200);
  assertPace(await gapsOver(page, 2000), 15, 'after a change');
  await act(() => window.button.show('reading'));
  assertPace(await gapsOver(page, 1000), 60, 'while a transient state shows');
  await page.clock.runFor(2000);
  await act(() => window.button.setBase('needs'));
  await page.clock.runFor(2000);
  assertPace(await gapsOver(page, 2000), 30, 'needs');
  await act(() => window.button.setBase('paused'));
  await page.clock.runFor(2000);
  assertPace(await gapsOver(page, 3000), 5, 'paused');

  await act(() => window.button.setBase('idle'));
  await page.clock.runFor(2000);
  await act(() => window.button.setReducedMotion(true));
  await page.clock.runFor(500);
  assertPace(await gapsOver(page, 3000), 0, 'reduced motion at rest');
  // Woken while reduced, it draws the change and stops again.
  await act(() => { window.draws = []; window.button.setHue(200); });
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => window.draws.length), 1, 'one draw for the change');

  await freshButton(page);
  await page.clock.runFor(1000);
  await act(() => window.setHidden(true));
  assertPace(await gapsOver(page, 3000), 0, 'hidden');
  await act(() => window.button.show('ping'));
  assertPace(await gapsOver(page, 1000), 0, 'hidden, even with a transient state');
  await act(() => window.setHidden(false));
  assert.ok((await gapsOver(page, 500)).length > 0, 'drawing again once visible');
  checkClean(page);
});

// KHR_parallel_shader_compile is absent in SwiftShader, so the page fakes it: programs report completion
// only once the test says so, and the link status can be made to fail.
const PARALLEL = `
const real = {
  getExtension: WebGL2RenderingContext.prototype.getExtension,
  getProgramParameter: WebGL2RenderingContext.prototype.getProgramParameter,
  deleteProgram: WebGL2RenderingContext.prototype.deleteProgram,
};
window.fake = { done: false, failLink: false, polls: 0, deleted: 0 };
WebGL2RenderingContext.prototype.deleteProgram = function (program) {
  window.fake.deleted++;
  return real.deleteProgram.call(this, program);
};
WebGL2RenderingContext.prototype.getExtension = function (name) {
  if (name === 'KHR_parallel_shader_compile') return { COMPLETION_STATUS_KHR: 0x91b1, MAX_SHADER_COMPILER_THREADS_KHR: 0x91b0 };
  return real.getExtension.call(this, name);
};
WebGL2RenderingContext.prototype.getProgramParameter = function (program, pname) {
  if (pname === 0x91b1) { window.fake.polls++; return window.fake.done; }
  if (pname === this.LINK_STATUS && window.fake.failLink) return false;
  return real.getProgramParameter.call(this, program, pname);
};
`;

test('background style switches: waiters share one outcome, a failed link keeps chroma, a newer choice cancels', BOUNDED, async () => {
  const page = await web.load(`${PARALLEL}\n${MODULES}`, {
    clock: true,
    body: '<canvas id="c" style="width:60px;height:60px;display:block"></canvas>',
    allow: ['chroma button (halo):'],
  });
  await requireWebGL2(page);
  // The switches' promises are only settled by the 40 ms polls, which run on the faked clock: they are
  // recorded in the page and read after the clock moved, never awaited inside evaluate.
  const begin = (fake) => page.evaluate((fake) => {
    window.button?.destroy();
    Object.assign(window.fake, { done: false, failLink: false, polls: 0, deleted: 0 }, fake);
    window.button = new window.ring.ChromaButton(document.getElementById('c'), { manual: true });
    window.button.setReducedMotion(true);
    window.answers = [];
  }, fake);
  const ask = (style) => page.evaluate((style) => {
    const i = window.answers.push('pending') - 1;
    window.button.setStyles(style).then((ok) => { window.answers[i] = ok; });
  }, style);
  const status = () => page.evaluate(() => ({
    answers: [...window.answers], styles: window.button.styles, compiling: window.button.compiling, polls: window.fake.polls,
  }));
  const frame = async () => {
    await page.evaluate(() => window.button.step(0.1));
    return (await canvasPixels(page, '#c')).data;
  };

  for (const { failLink, answer, styles } of [
    { failLink: false, answer: true, styles: 'halo' },
    { failLink: true, answer: false, styles: 'chroma' },
  ]) {
    await begin({});
    const chroma = await frame();
    await ask('halo');
    await page.clock.runFor(100);
    await ask('halo');
    await page.clock.runFor(100);
    // Five polls in 200 ms, one every 40 ms, and nothing settled while the link is not complete.
    assert.deepEqual(await status(), { answers: ['pending', 'pending'], styles: 'chroma', compiling: 'halo', polls: 5 });
    await page.evaluate((failLink) => Object.assign(window.fake, { done: true, failLink }), failLink);
    await page.clock.runFor(40);
    assert.deepEqual(await status(), { answers: [answer, answer], styles, compiling: null, polls: 6 });
    await page.evaluate(() => { window.fake.failLink = false; });
    await page.clock.runFor(200);
    assert.equal((await status()).polls, 6, 'polling ends with the switch');
    if (failLink) {
      assert.deepEqual(await frame(), chroma, 'the old look stays in use');
      assert.deepEqual(page.errors, ['chroma button (halo): link failed']);
    } else {
      assert.notDeepEqual(await frame(), chroma);
    }
  }

  // A newer choice of a style already built answers at once and cancels the pending switch, whose
  // program is thrown away.
  await begin({});
  await ask('halo');
  await page.clock.runFor(80);
  await ask('chroma');
  await page.clock.runFor(200);
  assert.deepEqual(await status(), { answers: [false, true], styles: 'chroma', compiling: null, polls: 2 });
  assert.equal(await page.evaluate(() => window.fake.deleted), 1);

  // A lost context drops a pending switch too.
  await begin({});
  await ask('halo');
  await page.clock.runFor(40);
  // The loss is announced by the browser itself, not by a faked timer, so the page may wait for it.
  await page.evaluate(() => {
    const c = document.getElementById('c');
    const lost = new Promise((ok) => c.addEventListener('webglcontextlost', ok, { once: true }));
    c.getContext('webgl2').getExtension('WEBGL_lose_context').loseContext();
    return lost;
  });
  await page.clock.runFor(200);
  assert.deepEqual(await status(), { answers: [false], styles: 'chroma', compiling: null, polls: 1 });
  checkClean(page);
});
