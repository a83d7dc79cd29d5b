// The full view's tabs in Chromium, one run: the Activity tab rendering an answer of 10,000 events against
// one of 120 (only 120 rows are drawn either way), a gallery of 200 Idrels against one of 20, and the first
// opening of the file editor (its chunk and a 1 MB file) with the chunk sizes of the build.
import { mkdtemp, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { build } from '../../web/build.mjs';
import { launch } from '../../tests/web/support/harness.mjs';
import { startPagesServer, FLOAT_ANSWERS, installBridge } from '../../tests/web/support/pages.mjs';

const STATUS = { library: '/home/u/Documents/Ulvane', demo: false, mode: 'local', message: 'Library open.', version: '0.9.5' };
const events = (n) => Array.from({ length: n }, (_, i) => ({ kind: ['read', 'write', 'ping', 'focus'][i % 4], at: '2026-05-10T10:00:00Z', bot: `Bot ${i % 7}`, idrel: `idrel-${i % 50}`, tool: 'idrel_log', detail: `line ${i}`, remote: i % 9 === 0 }));
const idrels = (n) => ({ idrels: Array.from({ length: n }, (_, i) => ({ id: `idrel-${i}`, title: `Idrel ${i}`, one_liner: 'x', updated: '2026-05-10T10:00:00Z', open_tasks: i, style: ['glass', 'gold', 'wireframe', 'dither'][i % 4], style_override: null, seed: i, rules_pending: i % 5 === 0 ? 1 : 0 })), default_style: 'glass', rules_pending: 0 });
const BIG = `${'A line of Markdown text that goes on for a while. '.repeat(20)}\n`.repeat(1000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const RUNS = 9;

const dir = await mkdtemp(join(tmpdir(), 'ulvane-views-bench-'));
const { rows } = await build(dir);
const server = await startPagesServer(dir);
const browser = await launch({ gl: false });

async function page(ops, path) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const p = await context.newPage();
  await p.addInitScript(installBridge, { label: 'full', answers: FLOAT_ANSWERS, ops: { status: STATUS, settings: {}, ...ops } });
  await p.goto(`${server.origin}/${path}`);
  await p.waitForFunction(() => document.body.dataset.ready === '1');
  return p;
}

async function tabTimes(ops, tab) {
  const p = await page(ops, `index.html?tab=${tab}`);
  const times = await p.evaluate(async ([key, runs]) => {
    const out = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      await window.ulvaneFull.setTab(key);
      await new Promise((ok) => requestAnimationFrame(() => ok()));
      out.push(performance.now() - t);
    }
    return out;
  }, [tab, RUNS]);
  await p.context().close();
  return median(times);
}

try {
  const act120 = await tabTimes({ activity: { events: events(120) }, idrels: idrels(2) }, 'activity');
  const act10k = await tabTimes({ activity: { events: events(10000) }, idrels: idrels(2) }, 'activity');
  const gal20 = await tabTimes({ idrels: idrels(20) }, 'idrels');
  const gal200 = await tabTimes({ idrels: idrels(200) }, 'idrels');

  const p = await page({ idrels: idrels(2), files: { files: [{ path: 'big.md', group: 'Other', words: 200000, cap: 1000 }] }, read_file: { content: BIG, hash: 'h' } }, 'index.html?idrel=idrel-0&sub=files');
  const open = await p.evaluate(async () => {
    const t = performance.now();
    document.querySelector('[data-path="big.md"]').click();
    while (!document.querySelector('.cm-content')) await new Promise((ok) => setTimeout(ok, 1));
    await new Promise((ok) => requestAnimationFrame(() => ok()));
    return performance.now() - t;
  });
  await p.context().close();

  const ms = (x) => `${x.toFixed(1)} ms`;
  console.log(`Activity tab, 120 events:       ${ms(act120)}`);
  console.log(`Activity tab, 10,000 events:    ${ms(act10k)}  (${(act10k / act120).toFixed(2)}x; target within 1.5x)`);
  console.log(`Gallery, 20 Idrels:             ${ms(gal20)}`);
  console.log(`Gallery, 200 Idrels:            ${ms(gal200)}  (${(gal200 / gal20).toFixed(2)}x; target within 12x)`);
  console.log(`First editor open, 1 MB file:   ${ms(open)} (chunk load included)`);
  for (const r of rows.filter((x) => x.file.endsWith('.js') && x.raw > 20000)) console.log(`${r.file.padEnd(28)} raw ${r.raw}  gzip ${r.gzip}  brotli ${r.brotli}`);
} finally {
  await browser.close();
  await server.close();
  await rm(dir, { recursive: true, force: true });
}
