// Times `ui_state` round trips over the bridge, one after the other, and reports the figures in
// milliseconds as ui_ready's `tab` (where the shell answers ui_state, or a bare echo handler echoes).
// WebKit's clock is coarsened to about a millisecond, so the calls are timed in batches of ten and each
// batch gives its mean; the percentiles are over those means.
const handler = window.webkit.messageHandlers.ulvane;
const batches = 60;
const perBatch = 10;
const ask = () => handler.postMessage({ cmd: 'ui_state', args: {} });
for (let i = 0; i < 20; i += 1) await ask();
const means = [];
for (let b = 0; b < batches; b += 1) {
  const t0 = performance.now();
  for (let i = 0; i < perBatch; i += 1) await ask();
  means.push((performance.now() - t0) / perBatch);
}
means.sort((a, b) => a - b);
const at = (q) => means[Math.min(means.length - 1, Math.floor(q * means.length))];
const figures = { calls: batches * perBatch, p50: at(0.5), p90: at(0.9), max: means[means.length - 1] };
await handler.postMessage({ cmd: 'ui_ready', args: { tiles: 1, tab: JSON.stringify(figures) } });
