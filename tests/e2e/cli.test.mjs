// ulvane-mcp's command line: help, version and usage errors with their exact texts and codes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runMcp } from './helpers.mjs';

const usage = [
  'ulvane-mcp: Ulvane stdio MCP server',
  '',
  'Usage: ulvane-mcp [--library <folder>] [--bot <name>]',
  '       ulvane-mcp --http [--library <folder>]',
  '',
  '  --library <folder>  Library folder (else ULVANE_LIBRARY, else ~/Documents/Ulvane)',
  "  --bot <name>        Name this bot writes as (else the client's name)",
  '  --http              Headless remote bridge instead of stdio: serves',
  '                      http://127.0.0.1:<port>/mcp (loopback only) until Ctrl+C.',
  '                      Refuses unless the bridge was turned on in the app.',
  '  --version           Print the version',
  '  --help              Print this help',
  '',
].join('\n');

const cases = [
  { args: ['--version'], code: 0, stdout: 'ulvane-mcp 0.9.5\n', stderr: '' },
  { args: ['-V'], code: 0, stdout: 'ulvane-mcp 0.9.5\n', stderr: '' },
  { args: ['--version', '--bogus'], code: 0, stdout: 'ulvane-mcp 0.9.5\n', stderr: '' },
  { args: ['--help'], code: 0, stdout: usage, stderr: '' },
  { args: ['-l', '/x', '-h'], code: 0, stdout: usage, stderr: '' },
  { args: ['--bogus', '--version'], code: 2, stdout: '', stderr: "ulvane-mcp: Unknown argument '--bogus'. Try --help.\n" },
  { args: ['--Library', '/x'], code: 2, stdout: '', stderr: "ulvane-mcp: Unknown argument '--Library'. Try --help.\n" },
  { args: ['-l'], code: 2, stdout: '', stderr: 'ulvane-mcp: --library needs a folder\n' },
  { args: ['--library'], code: 2, stdout: '', stderr: 'ulvane-mcp: --library needs a folder\n' },
  { args: ['-b'], code: 2, stdout: '', stderr: 'ulvane-mcp: --bot needs a name\n' },
  { args: ['--bot=x', 'extra'], code: 2, stdout: '', stderr: "ulvane-mcp: Unknown argument 'extra'. Try --help.\n" },
];

for (const c of cases) {
  test(`ulvane-mcp ${c.args.join(' ')}`, async () => {
    const r = await runMcp(c.args);
    assert.equal(r.code, c.code);
    assert.equal(r.stdout, c.stdout);
    assert.equal(r.stderr, c.stderr);
  });
}
