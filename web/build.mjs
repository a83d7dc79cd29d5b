// Bundles the pages into dist/ for the desktop program's asset table and prints each file's size raw, gzip
// and brotli, since the program ships the brotli form.
import * as esbuild from 'esbuild';
import { readdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync, brotliCompressSync, constants } from 'node:zlib';

const root = dirname(fileURLToPath(import.meta.url));
const outdir = join(root, 'dist');

// Every module directly under src/entries/ is a page script; until the pages exist the shared art
// modules stand in so the bundle and its sizes are known.
export const loaders = { '.glsl': 'text' };

function entries() {
  const dir = join(root, 'src', 'entries');
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((f) => f.endsWith('.js')).map((f) => join(dir, f));
}

export async function build() {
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
  const rows = Object.keys(result.metafile.outputs).sort().map((file) => {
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
  const { rows } = await build();
  const width = Math.max(4, ...rows.map((r) => r.file.length));
  console.log(`${'file'.padEnd(width)}  ${'raw'.padStart(8)}  ${'gzip'.padStart(8)}  ${'brotli'.padStart(8)}`);
  for (const r of rows) {
    console.log(`${r.file.padEnd(width)}  ${String(r.raw).padStart(8)}  ${String(r.gzip).padStart(8)}  ${String(r.brotli).padStart(8)}`);
  }
}
