// A client of the MCP socket for the tests: reads the lines to send from
// standard input (all of it, before connecting), sends them in one write,
// closes its sending side and prints what the server answers, raw. Exits
// with 2 when the server reset the connection, 3 when it could not connect.
//   node mcp_client.js <socket> [uid]
const net = require('net');
const [socket, uid] = process.argv.slice(2);
const chunks = [];
process.stdin.on('data', (c) => chunks.push(c));
process.stdin.on('end', () => {
  if (uid) process.setuid(Number(uid));
  const conn = net.createConnection(socket, () => {
    conn.end(Buffer.concat(chunks));
  });
  conn.on('data', (d) => process.stdout.write(d));
  conn.on('error', (e) => {
    process.stderr.write(String(e) + '\n');
    process.exitCode = e.code === 'ECONNRESET' || e.code === 'EPIPE' ? 2 : 3;
  });
});
