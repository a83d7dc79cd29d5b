// A Library lived in for a long time, on real ulvane-mcp programs driven by the SDK client, every part
// in one run and each measured against a figure taken in the same run:
//  (a) one bot, 2,000 one-line appends to one Idrel: idrel_log's p50 less a ping's over each 250,
//      against the durable floor for a file of the log's size (written, flushed, renamed over, folder
//      flushed, timed beside each call); undo.db against the Markdown at every checkpoint;
//  (b) four bots (four servers: one holds the Library, three forward), 3,000 writes without a pause:
//      committed changes still holding whole texts right after the last answer and after 10 s idle;
//  (c) 2,000 writes by four bots in turn on a Library made by a server run of its own: the history's
//      packs, its size against what `git gc` makes of a copy, the holder's open files;
//  (d) idrel_log on an Idrel with a workflow before and after 4,000 log lines on other Idrels;
//  (e) a Library of 300 Idrels aged by 20,000 writes beside a copy of it taken at 1,000: each call of
//      the table on an Idrel made fresh in both, and idrel_list against what it returns;
//  (f) 8,000 calls on one holder of the aged Library: its open files and RSS over the last 1,000
//      against those over the first 1,000 (the highest of ten samples in each).
// Beside them: `.ulvane/` bytes per Markdown byte at each checkpoint, the idle holder's CPU and how long
// a holder takes to exit, and `git fsck --full --strict` on every history at the end.
//
//   node aging_bench.mjs [--scale S] [--parts abcdef] [--bin <folder with ulvane-mcp>]
//
// --scale (or ULVANE_AGING_SCALE) multiplies every count, for a quicker run (0.1 takes a few minutes);
// the bounds stay. (f) runs on (e)'s Library. Exits 1 when a part fails.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { benchScratch, option } from '../scratch.mjs';
import { madeUpWord as word, requireUlvaneBin, startUlvane, stopUlvane } from './ulvane_client.mjs';

const scale = Number(option('--scale', process.env.ULVANE_AGING_SCALE ?? 1));
const parts = new Set(String(option('--parts', 'abcdef')).replace(/[^a-f]/g, ''));
if (parts.has('f')) parts.add('e');
const sized = (n, least) => Math.max(least, Math.round(n * scale));
requireUlvaneBin('aging_bench');
const { root, home, pipes } = benchScratch('aging-bench');
const started = performance.now();

// ---------------------------------------------------------------------------------------------------
// Measures

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const p50 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x >= 10 ? x.toFixed(1) : x.toFixed(2)} ms`;
const mb = (x) => `${(x / 1048576).toFixed(x >= 10 * 1048576 ? 1 : 2)} MB`;
const kb = (x) => `${(x / 1024).toFixed(0)} KB`;
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// Bytes of every file under `dir` (their lengths, not their blocks); a file gone while walked counts 0.
function treeBytes(dir, skipTop = null) {
  let total = 0;
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return 0;
  }
  for (const e of entries) {
    if (skipTop && e.name === skipTop) continue;
    const p = path.join(dir, e.name);
    if (e.isDirectory()) total += treeBytes(p);
    else {
      try {
        total += fs.lstatSync(p).size;
      } catch {}
    }
  }
  return total;
}
const fileBytes = (p) => {
  try {
    return fs.statSync(p).size;
  } catch {
    return 0;
  }
};
const historyOf = (lib) => path.join(lib, '.ulvane', 'history');
const packsOf = (gitDir) => {
  try {
    return fs.readdirSync(path.join(gitDir, 'objects', 'pack')).filter((f) => f.endsWith('.pack')).length;
  } catch {
    return 0;
  }
};

// What a Library holds on disk: its Markdown (everything outside .ulvane/) and its state.
function sizesOf(lib) {
  const state = path.join(lib, '.ulvane');
  const md = treeBytes(lib, '.ulvane');
  const ulvane = treeBytes(state);
  return {
    md, ulvane,
    undo: fileBytes(path.join(state, 'undo.db')),
    undoWal: fileBytes(path.join(state, 'undo.db-wal')),
    history: treeBytes(historyOf(lib)),
    index: fileBytes(path.join(state, 'index.db')) + fileBytes(path.join(state, 'index.db-wal')),
    packs: packsOf(historyOf(lib)),
  };
}
const undoBound = (s) => 4 * s.md + 8 * 1048576;
const undoWithin = (s) => s.undo <= undoBound(s);

// The journal read beside the running holder (read-only; the log makes that safe): changes of writes
// that have their commit and still hold a whole text, and the writes those belong to.
function wholeTexts(lib) {
  const db = path.join(lib, '.ulvane', 'undo.db');
  const sql =
    'SELECT count(*), count(DISTINCT c.undo_id) FROM changes c JOIN writes w ON w.undo_id = c.undo_id ' +
    'WHERE w.commit_id IS NOT NULL AND (c.before IS NOT NULL OR c.after IS NOT NULL);';
  const out = execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 10000', db, sql]).toString().trim();
  const [changes, writes] = out.split('|').map(Number);
  return { changes, writes };
}

// A server's process: open files (and those on pack files), resident memory, CPU seconds so far.
function procOf(pid) {
  const fdDir = `/proc/${pid}/fd`;
  let fds = 0, packFds = 0;
  for (const fd of fs.readdirSync(fdDir)) {
    ++fds;
    try {
      if (/\/objects\/pack\//.test(fs.readlinkSync(path.join(fdDir, fd)))) ++packFds;
    } catch {}
  }
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0) * 1024;
  // Mapped files (the history's packs, the databases) count in RSS beside the heap: shown apart.
  return { fds, packFds, rss: kib('VmRSS'), anon: kib('RssAnon'), file: kib('RssFile'), cpu: cpuSeconds(pid) };
}
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / CLK_TCK;  // utime + stime
}
// The cores a server used over each of `windows` idle spans of `seconds`.
async function idleCores(pid, windows = 2, seconds = 5) {
  const out = [];
  for (let i = 0; i < windows; ++i) {
    const c0 = cpuSeconds(pid), t0 = performance.now();
    await sleep(seconds * 1000);
    out.push((cpuSeconds(pid) - c0) / ((performance.now() - t0) / 1000));
  }
  return out;
}
const cores = (xs) => xs.map((x) => x.toFixed(2)).join(' / ');
// Waits until the holder has finished what a burst of writes left it (commits, compaction, a fold):
// half a second at under 2% of a core, 30 s at most. Answers the seconds it took.
async function quietHolder(pid) {
  const t0 = performance.now();
  while (performance.now() - t0 < 30000) {
    const c0 = cpuSeconds(pid), w0 = performance.now();
    await sleep(500);
    if ((cpuSeconds(pid) - c0) / ((performance.now() - w0) / 1000) < 0.02) break;
  }
  return (performance.now() - t0) / 1000;
}

// ---------------------------------------------------------------------------------------------------
// Calls

let failedCalls = 0;
const failures = [];
async function call(client, name, args) {
  const reply = await client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
  if (reply.isError) {
    ++failedCalls;
    if (failures.length < 8) failures.push(`${name}: ${JSON.stringify(reply.structuredContent ?? reply.content).slice(0, 300)}`);
  }
  return reply;
}
async function timed(client, name, args) {
  const t0 = performance.now();
  const reply = await call(client, name, args);
  return [performance.now() - t0, reply];
}
// `count` jobs over `lanes` calls in flight; `job(k, lane)` answers when its call does.
async function inFlight(lanes, count, job) {
  let next = 0;
  await Promise.all(Array.from({ length: lanes }, async (_, lane) => {
    while (next < count) await job(next++, lane);
  }));
}

const start = (library, bot) => startUlvane({ library, home, pipes, name: 'aging-bench', bot });
// Four servers on one Library: the first holds it (its first answer comes after it took the lock), the
// other three forward to it.
async function startBots(library, names = ['bot-a', 'bot-b', 'bot-c', 'bot-d']) {
  const bots = [];
  for (const name of names) {
    const c = await start(library, name);
    await call(c, 'idrel_ping', {});
    bots.push(c);
  }
  return bots;
}
// Forwarders first, then the holder; answers the holder's time to exit.
async function stopBots(bots) {
  for (const c of bots.slice(1)) await stopUlvane(c);
  return stopUlvane(bots[0]);
}

// Texts: words drawn from a seeded generator, so every line and title is its own and none looks alike
// to the duplicate checks, yet nothing looks like a secret.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const WORDS = ('harbour quay timber beam survey drain pump valve gate bridge crane barge rope anchor hull deck ' +
  'mast sail keel rudder paint primer rust bolt weld plate frame joist rafter tile slate gutter flashing ' +
  'mortar brick stone gravel sand cement concrete rebar shutter scaffold ladder hoist winch cable socket ' +
  'switch fuse meter boiler radiator pipe tap basin drainage culvert manhole kerb paving asphalt signage ' +
  'lamp mooring bollard fender buoy lock sluice weir channel dredge silt tide jetty pontoon slipway ' +
  'warehouse office canteen shed fence hedge lawn tree planter bench bin shelter cycle rack parking ' +
  'invoice order quote budget schedule permit drawing sketch report minutes review inspection snag ' +
  'handover warranty supplier contractor surveyor architect engineer planner council neighbour tenant ' +
  'morning afternoon evening monday tuesday wednesday thursday friday north south east west upper lower ' +
  'checked measured ordered fitted replaced cleaned painted sealed tested signed moved logged priced').split(' ');
function sentence(rand, lead, length = 160) {
  let s = lead;
  while (s.length < length) s += ` ${WORDS[Math.floor(rand() * WORDS.length)]}`;
  return `${s.slice(0, length - 1).trimEnd()}.`;
}
const taskTitle = (rand, k) => `Sort out the ${word(k)} ${WORDS[Math.floor(rand() * WORDS.length)]} ${word(k + 7919)}`;
const WORKFLOW = (name) => `# ${name}\n\n## When\nBefore the ${name.toLowerCase()} of a harbour section.\n\n` +
  `## Steps\n- check the survey\n- order the timber\n- book the crane\n- sign the handover\n`;

// ---------------------------------------------------------------------------------------------------
// Results

const verdicts = [];  // [part, what, measured, bound, ok]
function verdict(part, what, measured, bound, ok) {
  verdicts.push([part, what, measured, bound, ok]);
}
const checkpoints = [];  // [part, label, sizes]
function checkpoint(part, label, lib) {
  const s = sizesOf(lib);
  checkpoints.push([part, label, s]);
  return s;
}
const libraries = [];  // every Library of the run, for the fsck at the end
const notes = [];
const log = (line) => console.log(line);
const section = (title) => log(`\n## ${title}  (${((performance.now() - started) / 60000).toFixed(1)} min in)`);

log(`aging_bench: ulvane-mcp (${os.cpus().length} CPUs, load ${os.loadavg()[0].toFixed(2)}), scale ${scale}, parts ${[...parts].join('')}`);

// ---------------------------------------------------------------------------------------------------
// (a) One bot appending to one Idrel

if (parts.has('a')) {
  const total = sized(2000, 80);
  const step = Math.max(10, Math.round(total / 8));
  section(`(a) one bot, ${total} one-line appends to one Idrel`);
  const lib = path.join(root, 'a');
  libraries.push(lib);
  const floorDir = path.join(root, 'a-floor');
  fs.mkdirSync(floorDir);
  // The durable floor: the log's bytes to a temporary file, flushed, renamed over, the folder flushed.
  const floorWrite = (bytes) => {
    const temp = path.join(floorDir, '.floor.tmp');
    const t0 = performance.now();
    const fd = fs.openSync(temp, 'w');
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fs.renameSync(temp, path.join(floorDir, 'floor.md'));
    const dir = fs.openSync(floorDir, 'r');
    fs.fsyncSync(dir);
    fs.closeSync(dir);
    return performance.now() - t0;
  };
  const bot = await start(lib, 'bot-a');
  const made = await call(bot, 'idrel_create', { title: 'Append Bench' });
  const idrel = made.structuredContent.idrel;
  const rand = rng(1);
  // The server's CPU per append beside them: it shows what grows with the file even when a busy disk
  // hides it in the times.
  log('| appends | log | Markdown | undo.db (+wal) | bound | .ulvane/ per MD byte | idrel_log p50 | ping p50 | floor p50 | (log - ping) / floor | server CPU per append |');
  log('|---|---|---|---|---|---|---|---|---|---|---|');
  let cpu0 = cpuSeconds(bot.pid), count0 = 0;
  let win = { log: [], ping: [], floor: [] };
  let lastRatio = null, undoOk = true;
  for (let i = 1; i <= total; ++i) {
    const [tp] = await timed(bot, 'idrel_ping', {});
    const [tl, reply] = await timed(bot, 'idrel_log', { idrel, text: sentence(rand, `Append ${i}:`) });
    const logFile = path.join(lib, 'projects', idrel, reply.structuredContent?.path ?? 'log/none.md');
    const tf = floorWrite(fs.readFileSync(logFile));
    win.ping.push(tp); win.log.push(tl); win.floor.push(tf);
    if (i % step === 0 || i === total) {
      const s = checkpoint('a', `${i} appends`, lib);
      undoOk &&= undoWithin(s);
      const [l, p, f] = [p50(win.log), p50(win.ping), p50(win.floor)];
      lastRatio = (l - p) / f;
      const cpu = cpuSeconds(bot.pid);
      const perAppend = ((cpu - cpu0) * 1000) / (i - count0);
      [cpu0, count0] = [cpu, i];
      log(`| ${i} | ${kb(fileBytes(logFile))} | ${kb(s.md)} | ${mb(s.undo)} (+${mb(s.undoWal)}) | ${mb(undoBound(s))} | ` +
        `${(s.ulvane / s.md).toFixed(1)} | ${ms(l)} | ${ms(p)} | ${ms(f)} | ${lastRatio.toFixed(2)}x | ${ms(perAppend)} |`);
      win = { log: [], ping: [], floor: [] };
    }
  }
  const jt = wholeTexts(lib);
  const exit = await stopBots([bot]);
  const s = checkpoint('a', 'after exit', lib);
  undoOk &&= undoWithin(s);
  log(`at the end: ${jt.changes} committed changes still hold whole texts; the server took ${ms(exit)} to exit; ` +
    `then undo.db ${mb(s.undo)}, .ulvane/ ${mb(s.ulvane)} for ${kb(s.md)} of Markdown`);
  verdict('a', `idrel_log p50 less ping, last ${step}, against the durable floor`, `${lastRatio.toFixed(2)}x`, '<= 1.5x', lastRatio <= 1.5);
  verdict('a', 'undo.db at every checkpoint', undoOk ? 'within' : 'over', '<= 4x MD + 8 MB', undoOk);
}

// ---------------------------------------------------------------------------------------------------
// (b) Four bots writing without a pause

if (parts.has('b')) {
  const total = sized(3000, 120);
  section(`(b) four bots, ${total} writes without a pause on three Idrels`);
  const lib = path.join(root, 'b');
  libraries.push(lib);
  const bots = await startBots(lib);
  const ids = [];
  for (const t of ['Quay North', 'Quay South', 'Quay East']) ids.push((await call(bots[0], 'idrel_create', { title: t })).structuredContent.idrel);
  const t0 = performance.now();
  await Promise.all(bots.map(async (bot, k) => {
    const rand = rng(100 + k);
    for (let i = k; i < total; i += 4) await call(bot, 'idrel_log', { idrel: ids[i % 3], text: sentence(rand, `Bot ${k} line ${i}:`) });
  }));
  const seconds = (performance.now() - t0) / 1000;
  const now = wholeTexts(lib);
  const sNow = checkpoint('b', 'last answer', lib);
  await sleep(10000);
  const idle = wholeTexts(lib);
  const sIdle = checkpoint('b', '10 s idle', lib);
  const cpu = await idleCores(bots[0].pid, 1, 3);
  const exit = await stopBots(bots);
  const sEnd = checkpoint('b', 'after exit', lib);
  log('| moment | committed changes with whole texts (writes) | Markdown | undo.db (+wal) | bound | .ulvane/ per MD byte |\n|---|---|---|---|---|---|');
  for (const [label, jt, s] of [['right after the last answer', now, sNow], ['after 10 s idle', idle, sIdle], ['after the holder exited', null, sEnd]]) {
    log(`| ${label} | ${jt ? `${jt.changes} (${jt.writes})` : '-'} | ${kb(s.md)} | ${mb(s.undo)} (+${mb(s.undoWal)}) | ${mb(undoBound(s))} | ${(s.ulvane / s.md).toFixed(1)} |`);
  }
  log(`${(total / seconds).toFixed(0)} writes/s; the idle holder after that used ${cores(cpu)} cores; it took ${ms(exit)} to exit`);
  verdict('b', 'whole texts right after the last answer', String(now.changes), '<= 256', now.changes <= 256);
  verdict('b', 'whole texts after 10 s idle', String(idle.changes), '0', idle.changes === 0);
  const ok = [sNow, sIdle, sEnd].every(undoWithin);
  verdict('b', 'undo.db', mb(Math.max(sNow.undo, sIdle.undo, sEnd.undo)), '<= 4x MD + 8 MB', ok);
}

// ---------------------------------------------------------------------------------------------------
// (c) Four bots in turn on a Library made by a server run of its own

if (parts.has('c')) {
  const total = sized(2000, 80);
  section(`(c) ${total} writes by four bots in turn on a Library made by a server run of its own`);
  const lib = path.join(root, 'c');
  libraries.push(lib);
  const ids = [];
  {
    const maker = await start(lib, 'maker');
    for (const t of ['Dock One', 'Dock Two', 'Dock Three', 'Dock Four']) ids.push((await call(maker, 'idrel_create', { title: t })).structuredContent.idrel);
    await stopUlvane(maker);
  }
  const bots = await startBots(lib);
  const holder = bots[0].pid;
  const rand = rng(200);
  await call(bots[0], 'idrel_log', { idrel: ids[0], text: sentence(rand, 'First line:') });
  const first = procOf(holder);
  let maxPacks = packsOf(historyOf(lib)), maxFds = first.fds;
  log('| writes | packs | history | holder open files (on packs) |\n|---|---|---|---|');
  log(`| 1 | ${maxPacks} | ${mb(treeBytes(historyOf(lib)))} | ${first.fds} (${first.packFds}) |`);
  const step = Math.max(10, Math.round(total / 4));
  for (let i = 0; i < total; ++i) {
    const bot = bots[i % 4];
    const idrel = ids[Math.floor(i / 4) % 4];
    if (i % 3 === 2) await call(bot, 'task_add', { idrel, title: taskTitle(rand, 300000 + i) });
    else await call(bot, 'idrel_log', { idrel, text: sentence(rand, `Turn ${i}:`) });
    maxPacks = Math.max(maxPacks, packsOf(historyOf(lib)));
    if ((i + 1) % step === 0) {
      const p = procOf(holder);
      maxFds = Math.max(maxFds, p.fds);
      log(`| ${i + 1} | ${packsOf(historyOf(lib))} | ${mb(treeBytes(historyOf(lib)))} | ${p.fds} (${p.packFds}) |`);
    }
  }
  const last = procOf(holder);
  const exit = await stopBots(bots);
  const s = checkpoint('c', 'after exit', lib);
  const copy = path.join(root, 'c-history-gc');
  fs.cpSync(historyOf(lib), copy, { recursive: true });
  execFileSync('git', ['--git-dir', copy, 'gc', '--quiet']);
  const gcBytes = treeBytes(path.join(copy, 'objects'));
  const ownBytes = treeBytes(path.join(historyOf(lib), 'objects'));
  log(`after the holder exited (it took ${ms(exit)}): ${s.packs} packs, objects ${mb(ownBytes)}; ` +
    `\`git gc\` of a copy: ${mb(gcBytes)} (${(ownBytes / gcBytes).toFixed(2)}x); most packs at any moment ${maxPacks}`);
  verdict('c', 'packs, at every write and after exit', `${maxPacks} / ${s.packs}`, '<= 20', maxPacks <= 20 && s.packs <= 20);
  verdict('c', 'history objects against `git gc` of a copy', `${(ownBytes / gcBytes).toFixed(2)}x`, '<= 2x', ownBytes <= 2 * gcBytes);
  // Bounded whatever the packs: a holder keeps no file open per pack beyond a small fixed number.
  const grown = Math.max(maxFds, last.fds) - first.fds;
  verdict('c', 'holder open files, growth over the run (on packs at the end)', `+${grown} (${last.packFds})`, '<= +16', grown <= 16);
}

// ---------------------------------------------------------------------------------------------------
// (d) A workflow's Idrel after many log lines elsewhere

if (parts.has('d')) {
  const lines = sized(4000, 200);
  const rounds = 40;
  section(`(d) idrel_log on an Idrel with a workflow, before and after ${lines} log lines on other Idrels`);
  const lib = path.join(root, 'd');
  libraries.push(lib);
  const bot = await start(lib, 'bot-a');
  const flow = (await call(bot, 'idrel_create', { title: 'Crane Bookings' })).structuredContent.idrel;
  await call(bot, 'idrel_write', { idrel: flow, path: 'workflows/book-the-crane.md', content: WORKFLOW('Crane booking') });
  const plain = (await call(bot, 'idrel_create', { title: 'Fence Line' })).structuredContent.idrel;
  const others = [];
  for (const t of ['Pump House', 'Slipway', 'Canteen']) others.push((await call(bot, 'idrel_create', { title: t })).structuredContent.idrel);
  const rand = rng(300);
  // Each measure starts on a quiet holder, so it times the calls, not the maintenance a burst left.
  const measure = async (label) => {
    const waited = await quietHolder(bot.pid);
    log(`${label}: the holder was quiet after ${waited.toFixed(1)} s`);
    const t = { flow: [], plain: [] };
    for (let i = 0; i < rounds + 3; ++i) {
      for (const [key, idrel] of [['flow', flow], ['plain', plain]]) {
        const [dt] = await timed(bot, 'idrel_log', { idrel, text: `${label} ${i}: booked the crane for the quay timber and checked the survey.` });
        if (i >= 3) t[key].push(dt);
      }
    }
    return { flow: p50(t.flow), plain: p50(t.plain) };
  };
  const before = await measure('Before');
  await inFlight(4, lines, (k) => call(bot, 'idrel_log', { idrel: others[k % 3], text: sentence(rand, `Elsewhere ${k}:`) }));
  const after = await measure('After');
  const s = checkpoint('d', `${lines} lines elsewhere`, lib);
  await stopBots([bot]);
  log('| idrel_log on | before | after | ratio |\n|---|---|---|---|');
  log(`| an Idrel with a workflow | ${ms(before.flow)} | ${ms(after.flow)} | ${(after.flow / before.flow).toFixed(2)}x |`);
  log(`| an Idrel without one | ${ms(before.plain)} | ${ms(after.plain)} | ${(after.plain / before.plain).toFixed(2)}x |`);
  log(`index.db ${mb(s.index)}, .ulvane/ ${(s.ulvane / s.md).toFixed(1)} bytes per Markdown byte`);
  verdict('d', 'idrel_log with a workflow, after against before', `${(after.flow / before.flow).toFixed(2)}x`, '<= 1.3x', after.flow <= 1.3 * before.flow);
}

// ---------------------------------------------------------------------------------------------------
// (e) 300 Idrels aged by 20,000 writes beside the same at 1,000; (f) a long run on its holder

if (parts.has('e')) {
  const idrelCount = sized(300, 30);
  const young = sized(1000, 100);
  const aged = sized(20000, 1000);
  const lanes = 4;
  section(`(e) ${idrelCount} Idrels aged by ${aged} writes of four bots, beside a copy at ${young}`);
  const lib = path.join(root, 'e-aged');
  const youngLib = path.join(root, 'e-young');
  libraries.push(youngLib, lib);
  let bots = await startBots(lib);
  const ids = [];
  await inFlight(lanes * 4, idrelCount, async (k, lane) => {
    const bot = bots[lane % 4];
    const id = (await call(bot, 'idrel_create', { title: `Berth ${word(k)} ${k}` })).structuredContent.idrel;
    ids[k] = id;
    if (k % 10 === 0) await call(bot, 'idrel_write', { idrel: id, path: `workflows/${WORDS[k % WORDS.length]}-check.md`, content: WORKFLOW(`${WORDS[k % WORDS.length]} check`) });
  });
  // One write of a bot: log lines mostly, tasks added and completed, now and then a decision.
  const open = bots.map(() => []);  // per bot: [idrel, task_id]
  const rands = bots.map((_, k) => rng(400 + k));
  let written = 0;
  const write = async (n, k) => {
    const bot = bots[k], rand = rands[k];
    const r = rand();
    const idrel = ids[Math.floor(rand() * ids.length)];
    if (r < 0.6) await call(bot, 'idrel_log', { idrel, text: sentence(rand, `Aging ${n}:`) });
    else if (r < 0.8) {
      const reply = await call(bot, 'task_add', { idrel, title: taskTitle(rand, n) });
      if (reply.structuredContent?.task_id) open[k].push([idrel, reply.structuredContent.task_id]);
    } else if (r < 0.95 && open[k].length > 0) {
      const [tIdrel, task] = open[k].splice(Math.floor(rand() * open[k].length), 1)[0];
      await call(bot, 'task_complete', { idrel: tIdrel, task_id: task, result: sentence(rand, 'Done:', 60) });
    } else {
      await call(bot, 'idrel_decide', { idrel, title: `Choice ${word(n)}`, decision: sentence(rand, 'Use', 60), why: sentence(rand, 'Because', 80) });
    }
  };
  const ageTo = async (target) => {
    const t0 = performance.now(), from = written;
    await inFlight(lanes * 4, target - written, async (_, lane) => write(written++, lane % 4));
    return (target - from) / ((performance.now() - t0) / 1000);
  };
  log('| writes | writes/s | Markdown | .ulvane/ | per MD byte | undo.db | history (packs) | index.db | holder open files | holder RSS |');
  log('|---|---|---|---|---|---|---|---|---|---|');
  const row = (n, rate, s, p) => log(`| ${n} | ${rate.toFixed(0)} | ${mb(s.md)} | ${mb(s.ulvane)} | ${(s.ulvane / s.md).toFixed(1)} | ` +
    `${mb(s.undo)} | ${mb(s.history)} (${s.packs}) | ${mb(s.index)} | ${p.fds} | ${mb(p.rss)} |`);
  {
    const rate = await ageTo(young);
    row(young, rate, checkpoint('e', `${young} writes`, lib), procOf(bots[0].pid));
    await stopBots(bots);
    fs.cpSync(lib, youngLib, { recursive: true });
    bots = await startBots(lib);
  }
  for (const mark of [0.25, 0.5, 1].map((f) => Math.round(aged * f)).filter((m) => m > young)) {
    const rate = await ageTo(mark);
    row(mark, rate, checkpoint('e', `${mark} writes`, lib), procOf(bots[0].pid));
  }
  // Long enough to see idle maintenance start, and whether it ends.
  const agedIdle = await idleCores(bots[0].pid, 4, 5);
  log(`the aging holder, idle after its last answer: ${cores(agedIdle)} cores (each 5 s of 20 s)`);
  const agedExit = await stopBots(bots);
  log(`it took ${ms(agedExit)} to exit`);
  notes.push(`the aging holder idle: ${cores(agedIdle)} cores; its exit ${ms(agedExit)}`);

  // The two Libraries, one fresh holder each, an Idrel made fresh (with a workflow) in both.
  const servers = { young: await start(youngLib, 'bot-a'), aged: await start(lib, 'bot-a') };
  const fresh = {};
  for (const [key, c] of Object.entries(servers)) {
    fresh[key] = (await call(c, 'idrel_create', { title: 'Fresh Bench' })).structuredContent.idrel;
    await call(c, 'idrel_write', { idrel: fresh[key], path: 'workflows/book-the-crane.md', content: WORKFLOW('Crane booking') });
  }
  const openedIdle = await idleCores(servers.aged.pid, 1, 5);
  log(`a fresh holder of the aged Library, its first 5 s after a write: ${cores(openedIdle)} cores`);
  const rounds = 40;
  const table = [
    ['idrel_log', (id, i) => ({ idrel: id, text: `Fresh ${i}: booked the crane for the quay timber and checked the survey.` })],
    ['task_add', (id, i) => ({ idrel: id, title: `Fresh ${word(900000 + i)} quay timber` })],
    ['idrel_list', () => ({})],
    ['idrel_recall', (id) => ({ idrel: id, task: 'book the crane for the quay timber' })],
    ['idrel_focus', (id) => ({ intent: 'book the crane for the quay timber', bot: 'bot-a', project: id })],
  ];
  log(`\n| call (p50 of ${rounds}) | ${young} writes | ${aged} writes | ratio |\n|---|---|---|---|`);
  const listed = {};
  for (const [name, args] of table) {
    const t = { young: [], aged: [] };
    for (let i = 0; i < rounds + 3; ++i) {
      for (const key of ['young', 'aged']) {
        const [dt, reply] = await timed(servers[key], name, args(fresh[key], i));
        if (i >= 3) t[key].push(dt);
        if (name === 'idrel_list') listed[key] = reply.structuredContent?.count;
      }
    }
    const [a, b] = [p50(t.young), p50(t.aged)];
    log(`| \`${name}\` | ${ms(a)} | ${ms(b)} | ${(b / a).toFixed(2)}x |`);
    verdict('e', `\`${name}\`, aged against young`, `${(b / a).toFixed(2)}x`, '<= 1.3x', b <= 1.3 * a);
  }
  log(`idrel_list returned ${listed.young} Idrels on the young Library and ${listed.aged} on the aged one`);
  verdict('e', 'idrel_list returns the same Idrels on both', `${listed.young} / ${listed.aged}`, 'equal', listed.young === listed.aged);
  await stopUlvane(servers.young);

  if (parts.has('f')) {
    const calls = sized(8000, 400);
    const window = Math.round(calls / 8);
    section(`(f) ${calls} calls on one holder of the aged Library`);
    const c = servers.aged;
    const rand = rng(500);
    const tasks = [];
    let early = null;
    const mix = async (n) => {
      const idrel = ids[Math.floor(rand() * ids.length)];
      switch (n % 10) {
        case 0: case 1: case 2:
          return call(c, 'idrel_log', { idrel, text: sentence(rand, `Long run ${n}:`) });
        case 3: {
          const reply = await call(c, 'task_add', { idrel, title: taskTitle(rand, 1000000 + n) });
          if (reply.structuredContent?.task_id) tasks.push([idrel, reply.structuredContent.task_id]);
          return reply;
        }
        case 4: {
          const done = tasks.shift();
          if (done) return call(c, 'task_complete', { idrel: done[0], task_id: done[1], result: 'Finished in the long run.' });
          return call(c, 'idrel_read', { idrel, path: 'tasks.md' });
        }
        case 5: return call(c, 'idrel_list', {});
        case 6: return call(c, 'idrel_recall', { idrel, task: sentence(rand, 'check', 40) });
        case 7: return call(c, 'idrel_focus', { intent: sentence(rand, 'check', 40), bot: 'bot-a', project: idrel });
        case 8: return call(c, 'idrel_brief', { idrel });
        default: return call(c, 'idrel_search', { query: `${WORDS[Math.floor(rand() * WORDS.length)]} ${WORDS[Math.floor(rand() * WORDS.length)]}` });
      }
    };
    let done = 0;
    // A holder's open files and memory move with its folds (a History reopened after one has no pack
    // open yet): each window is sampled ten times and its highest figures compared.
    const peak = () => ({ fds: 0, rss: 0 });
    const raise = (m, p) => { m.fds = Math.max(m.fds, p.fds); m.rss = Math.max(m.rss, p.rss); };
    let windowPeak = peak(), late = null;
    log("| calls | holder open files (on packs) | holder RSS (heap + mapped files) | packs | the window's highest: open files, RSS |\n|---|---|---|---|---|");
    const t0 = performance.now();
    await inFlight(4, calls, async (n) => {
      await mix(n);
      ++done;
      if (done % Math.max(1, Math.round(window / 10)) === 0 || done % window === 0) raise(windowPeak, procOf(c.pid));
      if (done % window === 0) {
        const p = procOf(c.pid);
        log(`| ${done} | ${p.fds} (${p.packFds}) | ${mb(p.rss)} (${mb(p.anon)} + ${mb(p.file)}) | ${packsOf(historyOf(lib))} | ` +
          `${windowPeak.fds}, ${mb(windowPeak.rss)} |`);
        if (done === window) early = windowPeak;
        if (done === calls) late = windowPeak;
        windowPeak = peak();
      }
    });
    late ??= procOf(c.pid);
    log(`${(calls / ((performance.now() - t0) / 1000)).toFixed(0)} calls/s`);
    const s = checkpoint('f', `${calls} calls more`, lib);
    const idle = await idleCores(c.pid, 4, 5);
    log(`the holder, idle after the last answer: ${cores(idle)} cores (each 5 s of 20 s)`);
    const exit = await stopUlvane(c);
    log(`it took ${ms(exit)} to exit; .ulvane/ ${(s.ulvane / s.md).toFixed(1)} bytes per Markdown byte`);
    notes.push(`the long-run holder idle: ${cores(idle)} cores; its exit ${ms(exit)}`);
    verdict('f', `open files, highest over the last ${window} against the first`, `${late.fds} / ${early.fds}`, '<= 1.3x', late.fds <= 1.3 * early.fds);
    verdict('f', `RSS, highest over the last ${window} against the first`, `${mb(late.rss)} / ${mb(early.rss)}`, '<= 1.3x', late.rss <= 1.3 * early.rss);
  } else {
    await stopUlvane(servers.aged);
  }
}

// ---------------------------------------------------------------------------------------------------
// Every history, checked with every server gone

section('checks at the end');
for (const lib of libraries) {
  const gitDir = historyOf(lib);
  let clean = true, text = '';
  try {
    text = execFileSync('git', ['--git-dir', gitDir, 'fsck', '--full', '--strict'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (e) {
    clean = false;
    text = `${e.stdout ?? ''}${e.stderr ?? ''}`;
  }
  const counts = execFileSync('git', ['--git-dir', gitDir, 'count-objects', '-v']).toString();
  const field = (name) => new RegExp(`^${name}: (\\d+)`, 'm').exec(counts)?.[1];
  const dangling = (text.match(/^dangling /gm) ?? []).length;
  log(`${path.basename(lib)}: fsck ${clean ? 'clean' : 'FAILED'}${dangling ? ` (${dangling} dangling)` : ''}; ` +
    `${field('count')} loose objects, ${field('packs')} packs, garbage ${field('garbage')}` + (clean ? '' : `\n${text.trim().slice(0, 800)}`));
  verdict('end', `\`git fsck --full --strict\` of ${path.basename(lib)}`, clean ? 'clean' : 'errors', 'clean', clean);
}
log(`calls answered with an error: ${failedCalls}`);
for (const f of failures) log(`  ${f}`);
verdict('end', 'calls answered with an error', String(failedCalls), '0', failedCalls === 0);

log('\n| part | checkpoint | Markdown | .ulvane/ | per MD byte | undo.db | history | index.db |\n|---|---|---|---|---|---|---|---|');
for (const [part, label, s] of checkpoints) {
  log(`| ${part} | ${label} | ${mb(s.md)} | ${mb(s.ulvane)} | ${(s.ulvane / s.md).toFixed(1)} | ${mb(s.undo)} | ${mb(s.history)} | ${mb(s.index)} |`);
}
for (const n of notes) log(n);

log('\n| part | what | measured | bound | result |\n|---|---|---|---|---|');
for (const [part, what, measured, bound, ok] of verdicts) log(`| ${part} | ${what} | ${measured} | ${bound} | ${ok ? 'PASS' : 'FAIL'} |`);
const failed = verdicts.filter((v) => !v[4]).length;
log(`\n${failed === 0 ? 'PASS' : 'FAIL'}: ${verdicts.length - failed} of ${verdicts.length} held, in ${((performance.now() - started) / 60000).toFixed(1)} min`);
process.exitCode = failed === 0 ? 0 : 1;
