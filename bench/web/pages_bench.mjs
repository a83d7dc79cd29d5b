// The pages in Chromium, one run: the floating page's Activity section under a burst of 1,000 events
// against one render of the section, and each page's first paint and the bytes it loads before it is
// ready. The bridge is the tests' recording stand-in; its `activity` answers 10,000 events 2 ms late.
import os from 'node:os';
import { mkdtemp, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { build } from '../../web/build.mjs';
import { launch } from '../../tests/web/support/harness.mjs';
import { startPagesServer, FLOAT_ANSWERS, installBridge } from '../../tests/web/support/pages.mjs';

const EVENTS = 10000;
const BURST = 1000;
const events = Array.from({ length: EVENTS }, (_, i) => ({
  kind: ['read', 'write', 'ping', 'focus'][i % 4], at: new Date(Date.UTC(2026, 4, 10, 12, 0, 0) - i * 1000).toISOString(),
  bot: `Bot ${i % 7}`, idrel: `idrel-${i % 50}`, tool: 'idrel_log', detail: `line ${i}`, remote: i % 9 === 0,
}));
const bridge = {
  answers: FLOAT_ANSWERS,
  ops: {
    status: { library: '/home/u/Documents/Ulvane', demo: false, mode: 'local', message: 'Library open.', version: '0.9.5' },
    settings: {}, remote_status: { enabled: false, paused: false, tokens: [] },
    idrels: { idrels: Array.from({ length: 50 }, (_, i) => ({ id: `idrel-${i}`, title: `Idrel ${i}`, updated: '2026-05-10T10:00:00Z', open_tasks: i, style: 'glass' })), default_style: 'glass', rules_pending: 0 },
    activity: { events },
  },
  delays: { activity: 2 },
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = await mkdtemp(join(tmpdir(), 'ulvane-pages-bench-'));
const bundle = await build(dir);
const server = await startPagesServer(dir);
const browser = await launch();
try {
  const loads = {};
  for (const [name, path, withBridge] of [['floating page', 'float.html', true], ['full view (browser preview)', 'index.html', false]]) {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    const page = await context.newPage();
    if (withBridge) await page.addInitScript(installBridge, bridge);
    await page.goto(`${server.origin}/${path}`);
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    loads[name] = await page.evaluate(async () => {
      // Paint entries can arrive a frame after the page says it is ready.
      const paint = await new Promise((ok) => {
        const seen = () => performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByName('first-paint')[0];
        if (seen()) return ok(seen());
        new PerformanceObserver(() => { if (seen()) ok(seen()); }).observe({ type: 'paint', buffered: true });
        setTimeout(() => ok(seen()), 2000);
      });
      const entries = [performance.getEntriesByType('navigation')[0], ...performance.getEntriesByType('resource')];
      return { paint: paint ? paint.startTime : NaN, ready: performance.now(), bytes: entries.reduce((n, e) => n + (e.encodedBodySize || 0), 0), files: entries.length };
    });
    await context.close();
  }

  const context = await browser.newContext({ viewport: { width: 520, height: 508 } });
  const page = await context.newPage();
  await page.addInitScript(installBridge, bridge);
  await page.goto(`${server.origin}/float.html?open=activity&capture=1`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  const renders = await page.evaluate(async () => {
    const times = [];
    for (let i = 0; i < 7; i++) {
      const t = performance.now();
      await window.ulvaneFloat.parts.renderSection();
      times.push(performance.now() - t);
    }
    return times;
  });
  const burst = await page.evaluate(async (n) => {
    const b = window.__bridge;
    b.mostInFlight.activity = 0;
    const before = b.calls.filter((c) => c.cmd === 'ulvane' && c.args.name === 'activity').length;
    const t = performance.now();
    for (let i = 0; i < n; i++) {
      window.__ulvaneEvent('ulvane-event', JSON.stringify({ kind: 'write', at: new Date().toISOString(), bot: `Burst ${i % 5}`, idrel: 'idrel-1', tool: 'idrel_log', detail: '', remote: false }));
    }
    // Settled: no answer outstanding on two turns in a row.
    let quiet = 0;
    while (quiet < 2) {
      await new Promise((ok) => setTimeout(ok, 0));
      quiet = (b.inFlight.activity ?? 0) === 0 ? quiet + 1 : 0;
    }
    const ms = performance.now() - t;
    return { ms, calls: b.calls.filter((c) => c.cmd === 'ulvane' && c.args.name === 'activity').length - before, most: b.mostInFlight.activity, rows: document.querySelectorAll('.activity li').length };
  }, BURST);
  await context.close();

  const one = median(renders);
  console.log(`web pages in Chromium, one run (${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(2)})`);
  console.log(`floating page, Activity open, activity answering ${EVENTS} events (2 ms late), ${burst.rows} rows shown`);
  console.log(`  one render of the section (median of ${renders.length}): ${one.toFixed(1)} ms`);
  console.log(`  ${BURST} events at once settle in ${burst.ms.toFixed(1)} ms = ${(burst.ms / one).toFixed(2)}x one render; ${burst.calls} activity calls, at most ${burst.most} in flight`);
  for (const [name, l] of Object.entries(loads)) {
    console.log(`${name}: first paint ${l.paint.toFixed(0)} ms, ready ${l.ready.toFixed(0)} ms, ${l.bytes} bytes in ${l.files} files before ready (uncompressed)`);
  }
  for (const page of ['float.html', 'index.html']) {
    const row = bundle.rows.find((r) => r.file === page);
    if (row) console.log(`  ${page}: ${row.raw} bytes, brotli ${row.brotli}`);
  }
  const goals = [
    [`${BURST} events settle within 3x one render`, burst.ms / one, 3],
    ['at most two activity calls in flight', burst.most, 2],
  ];
  let failed = false;
  for (const [what, got, limit] of goals) {
    const ok = got <= limit;
    failed ||= !ok;
    console.log(`${ok ? 'ok  ' : 'MISS'} ${what}: ${Number.isInteger(got) ? got : got.toFixed(2)} (limit ${limit})`);
  }
  if (failed) process.exitCode = 1;
} finally {
  await browser.close();
  await server.close();
  await rm(dir, { recursive: true, force: true });
}
