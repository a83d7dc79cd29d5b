// The floor of the HTTP blocks: a server that does nothing but answer. Each POST gets at once what
// ulvane-mcp --http answers to idrel_ping (initialize and notifications too), so the SDK client's
// own cost per call over HTTP is measured in the same run as the real server. Prints "port <n>".
import http from 'node:http';

const ping = { content: [{ type: 'text', text: '{"ok":true}' }], isError: false, structuredContent: { ok: true } };

http.createServer((req, res) => {
  // As the endpoint: no event stream.
  if (req.method !== 'POST') {
    res.writeHead(405, { allow: 'POST' }).end();
    return;
  }
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    let message;
    try {
      message = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (!('id' in message)) {
      res.writeHead(202).end();
      return;
    }
    const result = message.method === 'initialize'
      ? { protocolVersion: message.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: 'floor', version: '0' } }
      : ping;
    res.writeHead(200, { 'content-type': 'application/json' })
      .end(JSON.stringify({ id: message.id, jsonrpc: '2.0', result }));
  });
}).listen(0, '127.0.0.1', function listening() {
  console.log(`port ${this.address().port}`);
});
