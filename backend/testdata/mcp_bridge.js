#!/usr/bin/env node
// Stands in for the application's MCP bridge mode:
//   mcp_bridge.js mcp-server --endpoint E --project P --requester R
// connects to the socket E, writes the handshake line, then relays lines
// both ways until the server closes.
const net = require('net');
const args = process.argv.slice(2);
const arg = (name) => args[args.indexOf(name) + 1];
const conn = net.createConnection(arg('--endpoint'), () => {
  conn.write(JSON.stringify({ project: arg('--project'), requester: arg('--requester') }) + '\n');
  process.stdin.pipe(conn);
});
conn.pipe(process.stdout);
conn.on('error', (e) => {
  process.stderr.write(String(e) + '\n');
  process.exitCode = 3;
});
