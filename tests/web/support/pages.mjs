// The built pages in a browser: a copy of the web build served with the pages' policy, a recording
// stand-in for the shell's bridge, and helpers to drive the pages.
import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { join, extname, normalize } from 'node:path';
import { tmpdir } from 'node:os';
import { build } from '../../../web/build.mjs';
import { launch, BOUNDED, POLICY, shot } from './harness.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.jpg': 'image/jpeg', '.json': 'application/json', '.ttf': 'font/ttf' };

// `handle` (req, res, headers), when given, answers first: it returns true when it has answered.
export async function startPagesServer(dir, handle) {
  // `demoData` (a text, or null for none) stands in for the build's demo-data.json.
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const headers = { 'Content-Security-Policy': POLICY, 'Cache-Control': 'no-store' };
    if (handle && (await handle(req, res, headers))) return;
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '');
    if (rel.startsWith('..')) return res.writeHead(404, headers).end();
    if (rel === 'demo-data.json' && server.demoData !== undefined) {
      if (server.demoData === null) return res.writeHead(404, headers).end('not found');
      return res.writeHead(200, { ...headers, 'Content-Type': TYPES['.json'] }).end(server.demoData);
    }
    try {
      const body = await readFile(join(dir, rel === '' ? 'index.html' : rel));
      res.writeHead(200, { ...headers, 'Content-Type': TYPES[extname(rel)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(rel === 'favicon.ico' ? 204 : 404, headers).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  server.origin = `http://127.0.0.1:${server.address().port}`;
  return server;
}

// The shell's side of the bridge, as an init script: every message is recorded in `window.__bridge.calls`;
// commands and ops answer from `answers` (by command name) and `ops` (by op name), after `delays` ms when
// asked; `fail` names those that reject with their text. Window messages answer from `label` and
// `maximized`. Tests change any of it through `window.__bridge` while the page runs.
export function installBridge(config) {
  const bridge = {
    calls: [],
    answers: config.answers ?? {},
    ops: config.ops ?? {},
    delays: config.delays ?? {},
    fail: config.fail ?? {},
    label: config.label ?? 'main',
    maximized: config.maximized ?? false,
    pending: [],
    // Answers not yet given, by key, and the most at once.
    inFlight: {},
    mostInFlight: {},
  };
  window.__bridge = bridge;
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const answer = (key, value) => new Promise((ok, fail) => {
    bridge.inFlight[key] = (bridge.inFlight[key] ?? 0) + 1;
    bridge.mostInFlight[key] = Math.max(bridge.mostInFlight[key] ?? 0, bridge.inFlight[key]);
    const settle = () => {
      bridge.inFlight[key]--;
      if (Object.hasOwn(bridge.fail, key)) fail(new Error(bridge.fail[key]));
      else ok(clone(typeof value === 'function' ? value() : value));
    };
    const ms = bridge.delays[key];
    if (ms === 'hold') bridge.pending.push(settle);
    else if (ms) setTimeout(settle, ms);
    else settle();
  });
  window.webkit = {
    messageHandlers: {
      ulvane: {
        postMessage(message) {
          bridge.calls.push(clone(message));
          if (message.window) {
            if (message.window === 'label') return Promise.resolve(bridge.label);
            if (message.window === 'is_maximized') return Promise.resolve(bridge.maximized);
            return Promise.resolve(null);
          }
          if (message.emit) return Promise.resolve(null);
          if (message.cmd === 'ulvane') {
            const name = message.args.name;
            if (!Object.hasOwn(bridge.ops, name) && !Object.hasOwn(bridge.fail, name)) return Promise.reject(new Error(`Unknown app command '${name}'.`));
            return answer(name, bridge.ops[name]);
          }
          return answer(message.cmd, Object.hasOwn(bridge.answers, message.cmd) ? bridge.answers[message.cmd] : null);
        },
      },
    },
  };
}

export const FLOAT_ANSWERS = {
  ui_state: { pinned: false, first_run_done: true, autostart: false, demo: false, ring_style: 'chroma', ring_hue: null, ui_scale: 100, click_sound: true, click_style: 'classic' },
  update_status: { phase: 'idle', current: '0.9.5', version: null, notes: null, date: null, error: null, progress: null, checked_at: null, keep_note: 'Keep.', dry_run: false, mcp_running: 0 },
  float_layout: { flip_x: false, flip_y: false, link: null, ui_scale: 100 },
  float_regions: null,
  ui_set: { pinned: false },
  ui_ready: null,
  float_hide: null,
  open_full: { opening: true },
  pop_info: { phase: 'info', gen: 1, side: null, offset: null, state: 'closed' },
  full_show: true,
  full_closing: 2,
  full_close: null,
};

// One built copy, one server and one browser per test file.
export function usePages(launchOptions) {
  const env = {};
  before(async () => {
    env.dir = await mkdtemp(join(tmpdir(), 'ulvane-pages-'));
    await build(env.dir);
    env.server = await startPagesServer(env.dir);
    env.browser = await launch(launchOptions);
  }, BOUNDED);
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
    if (env.dir) await rm(env.dir, { recursive: true, force: true });
  }, BOUNDED);
  // Opens a page (float.html or index.html with a query) in a fresh context; `bridge` installs the
  // recording bridge, without it the page runs as the browser preview.
  // With `clock` the page's timers are fake and stand still once it is ready: the test moves them with
  // page.clock.runFor.
  env.open = async (path, { bridge, viewport = { width: 520, height: 508 }, scale = 1, reducedMotion = 'no-preference', allow = [], clock = false } = {}) => {
    const context = await env.browser.newContext({ viewport, deviceScaleFactor: scale, reducedMotion });
    const page = await context.newPage();
    page.problems = [];
    page.on('console', (m) => {
      if (m.type() === 'error' && !allow.some((a) => m.text().includes(a))) page.problems.push(`console error: ${m.text()}`);
    });
    page.on('pageerror', (e) => page.problems.push(`uncaught: ${e.message}`));
    if (bridge) await page.addInitScript(installBridge, bridge);
    if (clock) await page.clock.install({ time: 0 });
    await page.goto(`${env.server.origin}/${path}`);
    await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 20000 });
    if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    return page;
  };
  env.shot = shot;
  return env;
}

export const calls = (page, filter = () => true) => page.evaluate(() => window.__bridge.calls).then((c) => c.filter(filter));
export const opCalls = (page, name) => calls(page, (c) => c.cmd === 'ulvane' && (!name || c.args.name === name));
export const cmdCalls = (page, cmd) => calls(page, (c) => c.cmd === cmd);
export const sendEvent = (page, name, payload) => page.evaluate(([n, p]) => window.__ulvaneEvent(n, JSON.stringify(p)), [name, payload]);
// Clicks a floating section's button and waits until its body is drawn.
export async function openSection(page, key) {
  await page.click(`#sections [data-section="${key}"]`);
  await page.waitForFunction((k) => document.getElementById('body').dataset.shown === k, key);
}
