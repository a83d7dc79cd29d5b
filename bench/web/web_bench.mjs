// The button's art in software GL (Chromium on SwiftShader), one page, one run: the p50 of a ring frame
// (both passes, writing with lightning, one-pixel read) against an empty WebGL2 frame (clear, one-pixel
// read) at 240 and 480 px backing, for chroma and halo; the frames the ring draws in ten minutes at rest
// under a faked clock; the synthesis of the 14 click buffers; the classic pyramid image; the bundle sizes.
//
//   node bench/web/web_bench.mjs [--frames N] [--minutes M]
import os from 'node:os';
import { option } from '../scratch.mjs';
import { startServer, launch, open, requireWebGL2 } from '../../tests/web/support/harness.mjs';
import { build } from '../../web/build.mjs';

const frames = Number(option('--frames', 300));
const minutes = Number(option('--minutes', 10));

const PAGE = `
import * as ring from './ring/index.js';
import { CLICK_STYLES, CLICK_SOUNDS } from './sound/click_styles.js';
import { renderClick } from './sound/synth.js';
import { classicPyramidImage } from './icons/classic_pyramid.js';

const ATTRS = { alpha: true, premultipliedAlpha: true, antialias: false, preserveDrawingBuffer: true };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

window.classicImage = () => {
  const t0 = performance.now();
  const url = classicPyramidImage();
  return { ms: performance.now() - t0, made: typeof url === 'string' };
};

// The 14 buffers the player makes at start, at the rate of the page's audio context.
window.synthesis = (rate, repeats) => {
  const once = () => {
    const t0 = performance.now();
    let n = 0;
    for (const style of CLICK_STYLES) for (const sound of CLICK_SOUNDS) { renderClick(sound, rate, style); n++; }
    return { ms: performance.now() - t0, n };
  };
  const first = once();
  const later = Array.from({ length: repeats }, once).map((r) => r.ms);
  return { first: first.ms, buffers: first.n, p50: median(later) };
};

function canvas(cssPx) {
  const c = document.createElement('canvas');
  c.style.cssText = 'width:' + cssPx + 'px;height:' + cssPx + 'px;display:block';
  document.body.append(c);
  return c;
}

// Frames interleaved (empty, chroma, halo, ...), so a busy machine slows all three alike.
window.frameTimes = (backing, n) => {
  const px = new Uint8Array(4);
  const emptyCanvas = canvas(backing / 2);
  emptyCanvas.width = backing;
  emptyCanvas.height = backing;
  const egl = emptyCanvas.getContext('webgl2', ATTRS);
  const runs = [['empty', () => {
    egl.clearColor(0, 0, 0, 0);
    egl.clear(egl.COLOR_BUFFER_BIT);
    egl.readPixels(0, 0, 1, 1, egl.RGBA, egl.UNSIGNED_BYTE, px);
  }]];
  const made = [];
  for (const look of ['chroma', 'halo']) {
    // Backing = 2 × the CSS size at scale 1.
    const c = canvas(backing / 2);
    const b = new ring.ChromaButton(c, { manual: true, ring: look });
    const gl = c.getContext('webgl2');
    b.hold('writing');
    b.setLightning(true);
    for (let i = 0; i < 30; i++) b.step(1 / 60);
    if (c.width !== backing || b.styles !== look) throw new Error(look + ': backing ' + c.width + ', style ' + b.styles);
    made.push([b, c]);
    runs.push([look, () => { b.step(1 / 60); gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px); }]);
  }
  const times = Object.fromEntries(runs.map(([k]) => [k, []]));
  for (let i = 0; i < 20; i++) for (const [, run] of runs) run();
  for (let i = 0; i < n; i++) {
    for (const [k, run] of runs) {
      const t0 = performance.now();
      run();
      times[k].push(performance.now() - t0);
    }
  }
  for (const [b, c] of made) { b.destroy(); c.getContext('webgl2').getExtension('WEBGL_lose_context').loseContext(); c.remove(); }
  egl.getExtension('WEBGL_lose_context').loseContext();
  emptyCanvas.remove();
  return Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
};

// A button left alone on the page, as the floating button is; every draw's (faked) time is kept.
window.restingButton = () => {
  window.draws = [];
  window.rest = new ring.ChromaButton(canvas(120), { onDraw: () => window.draws.push(performance.now()) });
  window.restStart = performance.now();
};
window.sampleRate = () => {
  const Ctx = globalThis.AudioContext;
  if (!Ctx) return 44100;
  const ctx = new Ctx();
  const rate = ctx.sampleRate;
  ctx.close();
  return rate;
};
`;

const bundle = await build();
const server = await startServer();
const browser = await launch();
let page;
try {
  page = await open(browser, await server.page(PAGE));
  const renderer = await requireWebGL2(page);
  const classic = await page.evaluate(() => window.classicImage());
  const rate = await page.evaluate(() => window.sampleRate());
  const synth = await page.evaluate(([r]) => window.synthesis(r, 5), [rate]);
  const sizes = {};
  for (const backing of [240, 480]) sizes[backing] = await page.evaluate(([b, n]) => window.frameTimes(b, n), [backing, frames]);

  // The clock goes in before the resting button exists, so each of its timers and frames is a faked one.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(60000);
  await page.evaluate(() => window.restingButton());
  await page.clock.runFor(minutes * 60000);
  const rest = await page.evaluate(() => {
    const since = window.draws.map((t) => t - window.restStart);
    return { total: since.length, firstMinute: since.filter((t) => t <= 60000).length };
  });
  if (page.problems.length) throw new Error(page.problems.join('\n'));

  console.log(`web: the button's art in Chromium on ${renderer}, one page, one run ` +
    `(${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(2)})`);
  console.log(`frame p50 over ${frames} frames (ms), writing with lightning, both passes, one-pixel read`);
  console.log(`${'backing'.padEnd(10)}${'empty'.padStart(9)}${'chroma'.padStart(9)}${'halo'.padStart(9)}${'chroma/empty'.padStart(14)}${'halo/empty'.padStart(12)}`);
  for (const [backing, t] of Object.entries(sizes)) {
    console.log(`${`${backing} px`.padEnd(10)}${t.empty.toFixed(3).padStart(9)}${t.chroma.toFixed(3).padStart(9)}${t.halo.toFixed(3).padStart(9)}` +
      `${`${(t.chroma / t.empty).toFixed(1)}x`.padStart(14)}${`${(t.halo / t.empty).toFixed(1)}x`.padStart(12)}`);
  }
  console.log(`at rest for ${minutes} min (faked clock, 16 ms frames): ${rest.total} frames drawn, ${rest.firstMinute} in the first minute, ` +
    `${rest.total - rest.firstMinute} after (${(rest.total / (minutes * 60)).toFixed(2)} a second)`);
  console.log(`click buffers: ${synth.buffers} synthesised at ${rate} Hz in ${synth.first.toFixed(1)} ms the first time, p50 ${synth.p50.toFixed(1)} ms after`);
  console.log(`classic pyramid image: ${classic.ms.toFixed(1)} ms${classic.made ? '' : ' (failed: drawn as glass)'}`);
  console.log('bundle (bytes)');
  for (const r of bundle.rows) console.log(`  ${r.file.padEnd(32)} raw ${String(r.raw).padStart(7)}  gzip ${String(r.gzip).padStart(7)}  brotli ${String(r.brotli).padStart(7)}`);

  const goals = [
    ['chroma frame at 240 px at most 15x the empty frame', sizes[240].chroma / sizes[240].empty, 15],
    ['halo frame at 240 px at most 15x the empty frame', sizes[240].halo / sizes[240].empty, 15],
    ['chroma frame at 480 px at most 30x the empty frame', sizes[480].chroma / sizes[480].empty, 30],
    ['halo frame at 480 px at most 30x the empty frame', sizes[480].halo / sizes[480].empty, 30],
  ];
  for (const [goal, ratio, limit] of goals) console.log(`${ratio <= limit ? 'met   ' : 'MISSED'} ${goal}: ${ratio.toFixed(2)}x (p50)`);
} finally {
  await browser.close();
  await server.close();
}
