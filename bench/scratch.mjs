// The throw-away folders of one benchmark run: a Library, a home and a pipe folder of its own,
// removed when the run ends.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function benchScratch(name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `ulvane-${name}-`));
  // ULVANE_BENCH_KEEP=1 leaves the folders for a look after the run.
  if (process.env.ULVANE_BENCH_KEEP) console.error(`${name}: keeping ${root}`);
  else process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  const home = path.join(root, 'home');
  const pipes = path.join(root, 'pipes');
  fs.mkdirSync(home);
  fs.mkdirSync(pipes, { mode: 0o700 });
  return { root, home, pipes, library: path.join(root, 'Library') };
}

// `--name value` from the command line, else `fallback`.
export function option(name, fallback) {
  const args = process.argv.slice(2);
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

// The folder holding the programs under test: --bin, else ULVANE_BIN_DIR, else the checkout's release build.
export const binDir = path.resolve(
  option('--bin', process.env.ULVANE_BIN_DIR ?? path.join(import.meta.dirname, '../build/release')));
