// Bundles the pages into dist/ for the desktop program's asset table and prints each file's size raw, gzip
// and brotli, since the program ships the brotli form.
import * as esbuild from 'esbuild';
import { readdirSync, readFileSync, rmSync, existsSync, writeFileSync, cpSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync, brotliCompressSync, constants } from 'node:zlib';

const root = dirname(fileURLToPath(import.meta.url));
const defaultOutdir = join(root, 'dist');

// Every module directly under src/entries/ is a page script; a page template in pages/ of the same name
// gets its hashed script and style sheet. The art entry keeps the button's art measurable on its own.
export const loaders = { '.glsl': 'text' };
export const PAGES = { float: 'float.html', full: 'index.html' };
// Files the pages load as they are.
const STATIC = ['brand', 'fonts', 'demo-data.json'];

function entries() {
  const dir = join(root, 'src', 'entries');
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((f) => f.endsWith('.js')).map((f) => join(dir, f));
}

function writePages(metafile, outdir) {
  // Both pages carry the same policy, title and title font.
  const head = readFileSync(join(root, 'pages', 'head.html'), 'utf8');
  for (const [entry, page] of Object.entries(PAGES)) {
    const template = join(root, 'pages', page);
    if (!existsSync(template)) continue;
    const [file, out] = Object.entries(metafile.outputs).find(([, o]) => o.entryPoint === `src/entries/${entry}.js`) ?? [];
    if (!file) throw new Error(`no script for ${page}`);
    const rel = (f) => relative(outdir, join(root, f));
    const style = out.cssBundle ? `<link rel="stylesheet" href="${rel(out.cssBundle)}">` : '';
    const text = readFileSync(template, 'utf8')
      .replace('<!--head-->', head.trimEnd())
      .replace('<!--style-->', style)
      .replace('<!--script-->', `<script type="module" src="${rel(file)}"></script>`);
    writeFileSync(join(outdir, page), text);
  }
}

// `out` lets the browser tests build a copy of their own beside a running build.
export async function build(out = defaultOutdir) {
  const outdir = out;
  rmSync(outdir, { recursive: true, force: true });
  const result = await esbuild.build({
    absWorkingDir: root,
    entryPoints: entries(),
    outdir,
    bundle: true,
    format: 'esm',
    splitting: true,
    minify: true,
    target: 'es2022',
    entryNames: 'assets/[name]-[hash]',
    chunkNames: 'assets/chunk-[hash]',
    assetNames: 'assets/[name]-[hash]',
    loader: loaders,
    metafile: true,
    logLevel: 'warning',
  });
  writePages(result.metafile, outdir);
  for (const name of STATIC) {
    if (existsSync(join(root, name))) cpSync(join(root, name), join(outdir, name), { recursive: true });
  }
  const files = [...Object.keys(result.metafile.outputs), ...Object.values(PAGES).filter((p) => existsSync(join(outdir, p))).map((p) => relative(root, join(outdir, p)))];
  const rows = files.sort().map((file) => {
    const bytes = readFileSync(join(root, file));
    return {
      file: relative(outdir, join(root, file)),
      raw: bytes.length,
      gzip: gzipSync(bytes, { level: 9 }).length,
      brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
    };
  });
  return { metafile: result.metafile, rows };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  // An optional folder to build into (the desktop program's build makes its own copy).
  const { rows } = await build(process.argv[2] || defaultOutdir);
  const width = Math.max(4, ...rows.map((r) => r.file.length));
  console.log(`${'file'.padEnd(width)}  ${'raw'.padStart(8)}  ${'gzip'.padStart(8)}  ${'brotli'.padStart(8)}`);
  for (const r of rows) {
    console.log(`${r.file.padEnd(width)}  ${String(r.raw).padStart(8)}  ${String(r.gzip).padStart(8)}  ${String(r.brotli).padStart(8)}`);
  }
}
