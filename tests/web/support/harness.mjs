// Browser harness for the web tests: a static server on 127.0.0.1 with the pages' security policy, the
// Debian Chromium driven by playwright-core (WebGL2 through SwiftShader, no browser download), and pixel
// helpers. A console error, an uncaught exception or a policy violation on a page fails the test.
import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { loaders } from '../../../web/build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..', '..');
// The tools come from web/'s own locked install.
const webRequire = createRequire(join(repoRoot, 'web', 'package.json'));
const esbuild = webRequire('esbuild');
const { chromium } = webRequire('playwright-core');
export const webSrc = join(repoRoot, 'web', 'src');
export const shotsDir = join(repoRoot, 'build', 'web-shots');

// Every browser test runs under this bound, so a page that never answers (a promise waiting on a faked
// timer that nobody runs, say) fails its test instead of stalling the suite.
export const BOUNDED = { timeout: 90_000 };

export const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self'";

// A 1 × 1 transparent PNG: Chromium asks for a favicon and a 404 would show as a console error.
const FAVICON = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);

async function bundle(source) {
  const out = await esbuild.build({
    stdin: { contents: source, resolveDir: webSrc, loader: 'js' },
    bundle: true,
    format: 'esm',
    write: false,
    loader: loaders,
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

// Serves `/` as an empty page that loads the bundled `script` (JS importing from web/src, paths relative to
// it) and exposes what it assigns to `window`. `body` is extra markup.
export async function startServer() {
  const pages = new Map();
  let next = 0;
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const headers = { 'Content-Security-Policy': POLICY, 'Cache-Control': 'no-store' };
    const page = pages.get(url.pathname.replace(/\.(html|js)$/, ''));
    if (url.pathname === '/favicon.ico') {
      res.writeHead(200, { ...headers, 'Content-Type': 'image/png' }).end(FAVICON);
    } else if (page && url.pathname.endsWith('.html')) {
      const html = `<!doctype html><html><head><meta charset="utf-8"><title>t</title></head><body style="margin:0;background:#202830">${page.body}<script type="module" src="${url.pathname.replace(/\.html$/, '.js')}"></script></body></html>`;
      res.writeHead(200, { ...headers, 'Content-Type': 'text/html; charset=utf-8' }).end(html);
    } else if (page && url.pathname.endsWith('.js')) {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/javascript' }).end(page.js);
    } else {
      res.writeHead(404, headers).end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    async page(script, body = '') {
      const name = `/p${next++}`;
      pages.set(name, { js: (await bundle(`${script}\nwindow.__loaded = true;`)), body });
      return `http://127.0.0.1:${port}${name}.html`;
    },
    close: () => new Promise((ok) => server.close(ok)),
  };
}

export function chromiumPath() {
  // The Debian wrapper may print a shell warning; only the path matters.
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

export async function launch({ gl = true } = {}) {
  const args = [
    '--no-sandbox',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
  ];
  args.push(...(gl ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : ['--disable-gpu', '--disable-webgl']));
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// Opens `url` in a fresh context and records every problem the page reports; `page.problems` lists them
// and `checkClean(page)` throws when there are any. Console errors named in `allow` are expected ones:
// `page.errors` keeps every console error, allowed or not, for the test to check.
export async function open(browser, url, { clock = false, viewport = { width: 400, height: 300 }, scale = 1, allow = [] } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: scale });
  const page = await context.newPage();
  page.problems = [];
  page.warnings = [];
  page.errors = [];
  page.on('console', (m) => {
    const text = m.text();
    if (m.type() === 'error') page.errors.push(text);
    if (m.type() === 'error' && !allow.some((a) => text.includes(a))) page.problems.push(`console error: ${text}`);
    if (m.type() === 'warning') page.warnings.push(text);
  });
  page.on('pageerror', (e) => page.problems.push(`uncaught: ${e.message}`));
  // The fake clock goes in before the page's first script, so every timer and animation frame the page asks
  // for is one of its own. It stands still after load: a test moves it with page.clock.runFor, and must not
  // await in page.evaluate a promise that only a faked timer settles (nothing would run that timer).
  if (clock) await page.clock.install({ time: 0 });
  await page.goto(url);
  await page.waitForFunction(() => window.__loaded === true);
  if (clock) await page.clock.pauseAt(30000);
  return page;
}

export function checkClean(page) {
  if (page.problems.length) throw new Error(page.problems.join('\n'));
}

// Fails (never skips) without WebGL2, naming the renderer the browser offers.
export async function requireWebGL2(page) {
  const info = await page.evaluate(() => {
    const c = document.createElement('canvas');
    const gl = c.getContext('webgl2');
    if (!gl) {
      const g1 = c.getContext('webgl');
      const ext = g1 && g1.getExtension('WEBGL_debug_renderer_info');
      return { ok: false, renderer: g1 ? g1.getParameter(ext ? ext.UNMASKED_RENDERER_WEBGL : g1.RENDERER) : 'no WebGL at all' };
    }
    const ext = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = gl.getParameter(ext ? ext.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return { ok: true, renderer };
  });
  if (!info.ok) throw new Error(`WebGL2 is not available; the renderer is ${info.renderer}`);
  return info.renderer;
}

// An element is shot through its box on the (unscrolled) page: the sheets are laid out once and never move, and the locator's
// own shot first waits for two equal animation frames, which a page of live WebGL icons may not give in its bound
// when the machine is loaded.
export async function shot(page, name, selector) {
  mkdirSync(shotsDir, { recursive: true });
  const path = join(shotsDir, `${name}.png`);
  if (!selector) return page.screenshot({ path, omitBackground: true });
  const box = await page.locator(selector).boundingBox();
  if (!box) throw new Error(`${selector} is not on the page`);
  await page.screenshot({ path, omitBackground: true, fullPage: true, clip: box });
}

// Pixels of a canvas (WebGL or 2D) as un-premultiplied RGBA 0..255, read through a 2D copy.
export async function canvasPixels(page, selector) {
  const { w, h, data } = await page.evaluate((sel) => {
    const src = document.querySelector(sel);
    const c = document.createElement('canvas');
    c.width = src.width;
    c.height = src.height;
    const g = c.getContext('2d');
    g.drawImage(src, 0, 0);
    const bytes = g.getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { w: c.width, h: c.height, data: btoa(text) };
  }, selector);
  return image(w, h, Buffer.from(data, 'base64'));
}

export function image(w, h, data) {
  return { w, h, data };
}

export function pixel(img, x, y) {
  const i = (Math.round(y) * img.w + Math.round(x)) * 4;
  return { r: img.data[i], g: img.data[i + 1], b: img.data[i + 2], a: img.data[i + 3] };
}

// Mean colour of a square of side 2 × half + 1 around (x, y), each channel weighted by alpha.
export function boxMean(img, x, y, half = 2) {
  let r = 0, g = 0, b = 0, a = 0, n = 0;
  for (let j = -half; j <= half; j++) {
    for (let i = -half; i <= half; i++) {
      const p = pixel(img, x + i, y + j);
      r += p.r * p.a; g += p.g * p.a; b += p.b * p.a; a += p.a; n++;
    }
  }
  return a ? { r: r / a, g: g / a, b: b / a, a: a / n } : { r: 0, g: 0, b: 0, a: 0 };
}

// Hue in degrees (0..360) and saturation (0..1) of an RGB colour.
export function hue({ r, g, b }) {
  const max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min;
  if (d === 0) return { h: 0, s: 0 };
  let h;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: (h * 60 + 360) % 360, s: max ? d / max : 0 };
}

export function hueDistance(a, b) {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

// True when the pixels are not all one value (a blank or failed drawing is flat).
export function notFlat(img) {
  for (let i = 4; i < img.data.length; i++) if (img.data[i] !== img.data[i % 4]) return true;
  return false;
}

// One server and one browser for a test file: `load(script, options)` opens a fresh page running `script`
// (options.body is extra markup; the rest go to open).
export function useBrowser(launchOptions) {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launch(launchOptions);
  }, BOUNDED);
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  }, BOUNDED);
  env.load = async (script, { body = '', ...options } = {}) => open(env.browser, await env.server.page(script, body), options);
  return env;
}
