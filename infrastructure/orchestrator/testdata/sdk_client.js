// The MCP SDK's own Client over a small transport of ours (the handshake
// line first, then one JSON message per line): connects, lists the tools
// and calls one tool of each group, printing what it got.
//   node sdk_client.js <socket>
const net = require('net');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');

class SocketTransport {
  constructor(path) {
    this.path = path;
    this.buffer = '';
  }
  start() {
    return new Promise((resolve, reject) => {
      this.conn = net.createConnection(this.path, () => {
        this.conn.write('{}\n');
        resolve();
      });
      this.conn.on('error', (e) => (this.onerror ? this.onerror(e) : reject(e)));
      this.conn.on('close', () => this.onclose && this.onclose());
      this.conn.on('data', (d) => {
        this.buffer += d.toString('utf8');
        let at;
        while ((at = this.buffer.indexOf('\n')) >= 0) {
          const line = this.buffer.slice(0, at);
          this.buffer = this.buffer.slice(at + 1);
          if (line.trim() && this.onmessage) this.onmessage(JSON.parse(line));
        }
      });
    });
  }
  send(message) {
    this.conn.write(JSON.stringify(message) + '\n');
    return Promise.resolve();
  }
  close() {
    this.conn.end();
    return Promise.resolve();
  }
}

(async () => {
  const client = new Client({ name: 'kavo-test', version: '1.0.0' });
  await client.connect(new SocketTransport(process.argv[2]));
  const info = client.getServerVersion();
  console.log(`server ${info.name} ${info.version}`);
  const { tools } = await client.listTools();
  console.log(`tools ${tools.length} ${tools[0].name} ${tools[tools.length - 1].name}`);
  for (const name of ['kavo_ask_agent', 'kavo_ticket_read', 'kavo_template_list']) {
    try {
      const r = await client.callTool({ name, arguments: {} });
      console.log(`${name} ${r.isError} ${r.content[0].text}`);
    } catch (e) {
      console.log(`${name} error ${e.code}`);
    }
  }
  await client.close();
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
