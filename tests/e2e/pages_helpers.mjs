// The desktop app's two pages on the real dispatcher: the built pages served on 127.0.0.1 with their
// policy, and in each page a stand-in for the shell's bridge that carries every `ulvane` command over a
// same-origin POST to tests/programs/app_ops on a fresh demo Library; the shell's other commands (window,
// button state, layout) are answered by the recording bridge of the browser tests.
import { before, after } from 'node:test';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { binDir, mcpBin } from './helpers.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
// The pages' tools (esbuild, playwright-core) come from web/'s own locked install, which scripts/build makes.
if (!fs.existsSync(path.join(repo, 'web', 'node_modules', 'playwright-core'))) {
  throw new Error('web/node_modules is missing: run scripts/build (or scripts/test), which installs it');
}
const { build } = await import('../../web/build.mjs');
const { launch } = await import('../web/support/harness.mjs');
const { startPagesServer, installBridge, FLOAT_ANSWERS } = await import('../web/support/pages.mjs');

export const BOUNDED = { timeout: 120_000 };
export const VIEW = { width: 1280, height: 820 };
export const FLOAT_VIEW = { width: 520, height: 508 };

// app_ops --demo: one {name, args} line in, one {ok}|{error} line out, answered in order.
function startAppOps(base, env) {
  const child = spawn(path.join(binDir, 'app_ops'), ['--demo', base, '--mcp-exe', mcpBin], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  const ended = new Promise((ok) => child.once('exit', (code, signal) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`app_ops ended (${code ?? signal}): ${stderr}`));
    ok(code);
  }));
  return {
    op: (name, args = {}) => new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${JSON.stringify({ name, args })}\n`);
    }),
    stderr: () => stderr,
    end: () => { child.stdin.end(); return ended; },
  };
}

// POST /bridge {name, args}: the operation's answer as app_ops gives it.
async function carry(ops, req, res, headers) {
  if (new URL(req.url, 'http://127.0.0.1').pathname !== '/bridge') return false;
  const chunks = [];
  for await (const c of req) chunks.push(c);
  let request;
  try {
    request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  } catch {
    request = null;
  }
  if (req.method !== 'POST' || typeof request?.name !== 'string') {
    res.writeHead(400, headers).end();
    return true;
  }
  const answer = await ops.op(request.name, request.args ?? {});
  res.writeHead(200, { ...headers, 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
  return true;
}

// Runs in the page after the recording bridge: `ulvane` goes to the dispatcher (and is still recorded),
// a failure rejecting with the dispatcher's text as the shell's bridge does.
function carryOps() {
  const handler = window.webkit.messageHandlers.ulvane;
  const inner = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    if (message?.cmd !== 'ulvane') return inner(message);
    window.__bridge.calls.push(JSON.parse(JSON.stringify(message)));
    return fetch('/bridge', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: message.args.name, args: message.args.args ?? {} }),
    }).then((r) => r.json()).then((a) => (Object.hasOwn(a, 'ok') ? a.ok : Promise.reject(new Error(a.error))));
  };
}

// One demo Library, app_ops on it, one built copy of the pages, one server and one browser per test file.
// `env.library` is the Library folder; `env.op(name, args)` asks the dispatcher directly (the test's own
// set-up and checks); `env.open(page, options)` opens a page in a fresh context on it.
export function useAppPages() {
  const env = {};
  before(async () => {
    env.root = fs.mkdtempSync(path.join(os.tmpdir(), 'ulvane-e2e-pages-'));
    const home = path.join(env.root, 'home');
    const pipes = path.join(env.root, 'pipes');
    fs.mkdirSync(home);
    fs.mkdirSync(pipes, { mode: 0o700 });
    env.ops = startAppOps(path.join(env.root, 'demo'), { PATH: process.env.PATH, HOME: home, ULVANE_PIPE_DIR: pipes });
    env.library = path.join(env.root, 'demo', 'demo-library');
    env.op = async (name, args = {}) => {
      const answer = await env.ops.op(name, args);
      if (!Object.hasOwn(answer, 'ok')) throw new Error(`${name}: ${answer.error}`);
      return answer.ok;
    };
    // The first answer waits for the demo build and the Library's opening.
    await env.op('status');
    env.dist = path.join(env.root, 'pages');
    await build(env.dist);
    env.server = await startPagesServer(env.dist, (req, res, headers) => carry(env.ops, req, res, headers));
    env.browser = await launch({ gl: false });
  }, BOUNDED);
  after(async () => {
    await env.browser?.close();
    await new Promise((ok) => (env.server ? env.server.close(ok) : ok()));
    const code = await env.ops?.end();
    if (env.root) fs.rmSync(env.root, { recursive: true, force: true });
    if (code !== undefined && code !== 0) throw new Error(`app_ops ended with code ${code}: ${env.ops.stderr()}`);
  }, BOUNDED);
  // `permissions` are granted to the page's origin (the clipboard, say); `consoleLines` collects every
  // console line of the page.
  env.open = async (page, { viewport = page.startsWith('float') ? FLOAT_VIEW : VIEW, permissions = [] } = {}) => {
    const context = await env.browser.newContext({ viewport });
    if (permissions.length) await context.grantPermissions(permissions, { origin: env.server.origin });
    const tab = await context.newPage();
    tab.problems = [];
    tab.consoleLines = [];
    tab.on('console', (m) => {
      tab.consoleLines.push(m.text());
      if (m.type() === 'error') tab.problems.push(`console error: ${m.text()}`);
    });
    tab.on('pageerror', (e) => tab.problems.push(`uncaught: ${e.message}`));
    const label = page.startsWith('float') ? 'main' : 'full';
    await tab.addInitScript(installBridge, { label, answers: FLOAT_ANSWERS });
    await tab.addInitScript(carryOps);
    await tab.goto(`${env.server.origin}/${page}`);
    await tab.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 30_000 });
    return tab;
  };
  env.file = (idrel, rel) => fs.readFileSync(path.join(env.library, 'projects', idrel, rel), 'utf8');
  env.writeFile = (idrel, rel, text) => fs.writeFileSync(path.join(env.library, 'projects', idrel, rel), text);
  return env;
}

// Every file under a folder, as [path, bytes].
export function allFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) {
      const p = path.join(entry.parentPath ?? entry.path, entry.name);
      out.push([p, fs.readFileSync(p)]);
    }
  }
  return out;
}

export const toastIs = (tab, text) => tab.waitForFunction((t) => document.getElementById('toast')?.textContent === t, text);
export const text = (tab, selector) => tab.locator(selector).innerText();
