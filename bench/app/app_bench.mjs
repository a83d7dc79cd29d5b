// The desktop program's start and bridge, one run under a private Xvfb and session bus:
// - start: 10 smoke runs of `ulvane_app --demo --smoke` (its ms_to_ready) against 10 starts of a bare
//   WebKitGTK window on the same scheme and pages (ms to the page's first message); the first start
//   of each is reported as cold, the median of the other nine as warm (target: warm <= 2.5x);
// - round trip: 10 starts each of the program on a timing page calling ui_state 600 times in a row
//   (timed in batches of ten), against the bare window echoing the same messages; the medians of the
//   runs' p50 (target <= 2x).
// Programs come from ULVANE_BIN_DIR (default build/release; `scripts/build release` builds them).
import { spawn } from 'node:child_process';
import { mkdtemp, rm, mkdir, chmod } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { join, resolve, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const bin = resolve(process.env.ULVANE_BIN_DIR ?? join(here, '../../build/release'));
const STARTS = 10;
const LIMIT_MS = 120000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The first line a long-running child prints, within LIMIT_MS.
function firstLine(child) {
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('no line in time')), LIMIT_MS);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      ok(line);
    });
    child.once('error', fail);
  });
}

// The whole output and exit code of one run, killed after LIMIT_MS.
function run(argv, env) {
  return new Promise((ok, fail) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), LIMIT_MS);
    child.once('error', fail);
    child.once('close', (code) => {
      clearTimeout(timer);
      ok({ code, out });
    });
  });
}

// The last JSON object of a program's output (the smoke report closes it).
function lastObject(out) {
  const at = out.lastIndexOf('{\n  "demo"');
  return JSON.parse(at >= 0 ? out.slice(at) : out.trim().split('\n').pop());
}

const dir = await mkdtemp(join(tmpdir(), 'ulvane-app-bench-'));
const started = [];
try {
  await mkdir(join(dir, 'run'));
  await chmod(join(dir, 'run'), 0o700);
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  started.push(xvfb);
  const display = `:${await firstLine(xvfb)}`;
  const env = {
    ...process.env, DISPLAY: display, HOME: join(dir, 'home'), XDG_RUNTIME_DIR: join(dir, 'run'),
    XDG_CONFIG_HOME: join(dir, 'home/.config'), XDG_STATE_HOME: join(dir, 'home/.local/state'),
    XDG_CACHE_HOME: join(dir, 'home/.cache'), ULVANE_PIPE_DIR: join(dir, 'pipes'), GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1',
  };
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  started.push(bus);
  env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus);

  const series = async (label, argv, figure) => {
    const values = [];
    for (let i = 0; i < STARTS; i += 1) {
      const r = await run(argv(i), env);
      if (r.code !== 0) throw new Error(`${label}: run ${i + 1} ended with ${r.code}:\n${r.out}`);
      values.push(figure(lastObject(r.out)));
    }
    return { cold: values[0], warm: median(values.slice(1)), all: values };
  };

  const app = await series('ulvane_app --demo --smoke',
    (i) => [join(bin, 'ulvane_app'), '--demo', '--demo-base', join(dir, `demo-${i}`), '--smoke'], (r) => r.ms_to_ready);
  const bare = await series('bare window', () => [join(bin, 'bare_webview'), '--until', 'first'], (r) => r.ms_to_first_message);
  const trip = await series('ui_state round trips',
    (i) => [join(bin, 'ulvane_app_benchpages'), '--library', join(dir, `library-${i}`), '--smoke'], (r) => JSON.parse(r.tab).p50);
  const echo = await series('echo round trips', () => [join(bin, 'bare_webview_roundtrip'), '--until', 'ui_ready'], (r) => r.p50);

  const fmt = (x) => x.toFixed(3);
  console.log(`start, ${STARTS} each (ms): ulvane_app --demo --smoke ms_to_ready cold ${app.cold}, warm median ${app.warm}; ` +
    `bare WebKitGTK window to its first message cold ${bare.cold}, warm median ${bare.warm}`);
  console.log(`  warm ratio ${(app.warm / bare.warm).toFixed(2)}x (target <= 2.5x); cold ratio ${(app.cold / bare.cold).toFixed(2)}x`);
  console.log(`  all: app [${app.all.join(', ')}], bare [${bare.all.join(', ')}]`);
  console.log(`round trip, 600 calls per start (batches of 10), median of ${STARTS} starts' p50 (ms): ui_state ${fmt(trip.warm)}, ` +
    `echo handler ${fmt(echo.warm)}; ratio ${(trip.warm / echo.warm).toFixed(2)}x (target <= 2x)`);
  console.log(`  all p50: ui_state [${trip.all.map(fmt).join(', ')}], echo [${echo.all.map(fmt).join(', ')}]`);
} finally {
  for (const child of started.reverse()) child.kill('SIGKILL');
  await rm(dir, { recursive: true, force: true });
}
