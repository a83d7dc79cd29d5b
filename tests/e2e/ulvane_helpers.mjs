// Shared pieces of the `ulvane` end-to-end tests: the built program, a throw-away profile (home,
// config folder and Library under one temporary folder; HOME and XDG_CONFIG_HOME point there, never at
// the machine's own profile) and a run of the program to its end.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir, mcpBin } from './helpers.mjs';

export const ulvaneBin = path.join(binDir, 'ulvane');
export { mcpBin };
export const fakeServer = path.join(import.meta.dirname, 'fixtures', 'fake_server.mjs');
export const fixtures = path.resolve(import.meta.dirname, '../fixtures/cli');

export function profile(t) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'ulvane-cli-')));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const home = path.join(root, 'home');
  const appdata = path.join(home, '.config');
  const library = path.join(root, 'Library');
  const pipes = path.join(root, 'pipes');
  fs.mkdirSync(appdata, { recursive: true });
  fs.mkdirSync(pipes, { mode: 0o700 });
  const p = {
    root,
    home,
    appdata,
    library,
    // The profile as options, and the environment of every run.
    args: ['--home', home, '--appdata', appdata],
    env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: appdata, ULVANE_PIPE_DIR: pipes },
    line: `Profile: home ${home} | appdata ${appdata}\n`,
    file: (rel) => path.join(home, rel),
    write(rel, text) {
      const f = path.join(home, rel);
      fs.mkdirSync(path.dirname(f), { recursive: true });
      fs.writeFileSync(f, text);
      return f;
    },
    mkdir(rel) {
      fs.mkdirSync(path.join(home, rel), { recursive: true });
    },
    // Every file and folder under the temporary folder with its bytes: "nothing written" compares two.
    tree() {
      const out = {};
      const walk = (dir) => {
        for (const name of fs.readdirSync(dir).sort()) {
          const f = path.join(dir, name);
          const rel = path.relative(root, f);
          if (fs.lstatSync(f).isDirectory()) {
            out[`${rel}/`] = '';
            walk(f);
          } else {
            out[rel] = fs.readFileSync(f, 'latin1');
          }
        }
      };
      walk(root);
      return out;
    },
  };
  return p;
}

// Runs ulvane to its end; `ms` is how long it took.
export function run(args, { env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const child = spawn(ulvaneBin, args, { env: env ?? { PATH: process.env.PATH }, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal, stdout, stderr, ms: Date.now() - started }));
  });
}

export const sha12 = (text) => crypto.createHash('sha256').update(text).digest('hex').slice(0, 12);

export const unknownTool = (word) =>
  `ulvane: Unknown tool '${word}'. One-click tools: claude-code, cursor, claude-desktop. Others: ulvane connect snippet <tool>.\n`;
