// Pieces of the remote endpoint tests: a Library with remote access on and tokens made by the real
// token store (tests/programs/remote_tokens), a real `ulvane-mcp --http` on a free port, and raw
// HTTP requests that set any Host, Origin and framing they like.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { binDir, mcpBin } from './helpers.mjs';

export const tokensBin = path.join(binDir, 'remote_tokens');

// One token-store command on the Library; its JSON line.
export function tokens(library, ...args) {
  const r = spawnSync(tokensBin, [library, ...args], { encoding: 'utf8' });
  assert.equal(r.status, 0, `remote_tokens ${args.join(' ')}: ${r.stdout}${r.stderr}`);
  return JSON.parse(r.stdout);
}

export const remoteFile = (library) => path.join(library, '.ulvane', 'remote.json');
export const auditFile = (library) => path.join(library, '.ulvane', 'remote-audit.log');

// Changes remote.json as the desktop app would: read, change, replace whole.
export function editRemote(library, change) {
  const file = remoteFile(library);
  const config = JSON.parse(fs.readFileSync(file, 'utf8'));
  change(config);
  fs.writeFileSync(`${file}.tmp`, JSON.stringify(config, null, 2), { mode: 0o600 });
  fs.renameSync(`${file}.tmp`, file);
}

export function auditLines(library) {
  if (!fs.existsSync(auditFile(library))) return [];
  return fs.readFileSync(auditFile(library), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// Starts `ulvane-mcp --http` and resolves once it serves (or ends): its port, url and standard error.
export function startHttp(s, { args = [] } = {}) {
  const child = spawn(mcpBin, ['--http', '--library', s.library, ...args], { env: s.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let stdout = '';
  child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  s.closers.push(async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
  });
  return new Promise((resolve) => {
    const done = (started) => resolve({ child, exited, started, ...started, stderr: () => stderr, stdout: () => stdout });
    child.stderr.setEncoding('utf8').on('data', (d) => {
      stderr += d;
      const m = /remote bridge on (http:\/\/127\.0\.0\.1:(\d+)\/mcp) \(this PC only\)\. Ctrl\+C stops it\.\n/.exec(stderr);
      if (m) done({ url: m[1], port: Number(m[2]) });
    });
    exited.then(() => done(null));
  });
}

// One request with exactly these headers (Host included, when given); the answer in full.
export function request(port, { method = 'POST', target = '/mcp', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, setHost: false, agent: false },
      (res) => {
        let text = '';
        res.setEncoding('utf8').on('data', (d) => { text += d; });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Raw bytes over one connection; everything the server sent until it closed (or `ms` passed).
export function rawExchange(port, chunks, { ms = 3000, between } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    const timer = setTimeout(() => socket.destroy(), ms);
    socket.setEncoding('utf8');
    socket.on('data', async (d) => {
      received += d;
      if (between) await between(received, socket);
    });
    socket.on('error', () => {});
    socket.on('close', () => { clearTimeout(timer); resolve(received); });
    socket.on('connect', () => { for (const c of chunks) socket.write(c); });
    socket.on('error', reject);
  });
}

export const rpcBody = (method, params, id = 1) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) });
