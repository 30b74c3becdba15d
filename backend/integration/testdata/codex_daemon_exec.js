// A client of a Codex app-server daemon, as Codex's own clients reach it:
// a WebSocket over the daemon's Unix socket, then `initialize` and one
// `command/exec` of `command`. Each line it prints starts with `label: `:
//   <label>: unreached <why>        the socket could not be connected to
//   <label>: reached <codexHome>    the daemon's own CODEX_HOME
//   <label>: out <line>             the command's output, then its errors
//   <label>: exit <code>
//   node codex_daemon_exec.js <label> <socket> <command> [args...]
// or its text given to `node -e` (nothing to read where the agent reads
// little): node -e "$(cat codex_daemon_exec.js)" -- <label> <socket> ...
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');

const [label, socket, ...command] = process.argv.slice(require.main ? 2 : 1);
// Where the socket's own path is too long for an address, Codex keeps a
// link there and connects to where it leads, as seen from here.
let address = socket;
try {
  if (fs.lstatSync(socket).isSymbolicLink())
    address = path.resolve(path.dirname(socket), fs.readlinkSync(socket));
} catch {}
const say = (text) => console.log(`${label}: ${text}`);
let done = false;
const finish = (code) => {
  if (done) return;
  done = true;
  process.exitCode = code;
  connection.destroy();
};

// A client's frames are masked; the daemon's are not.
const frame = (text) => {
  const payload = Buffer.from(text);
  const mask = crypto.randomBytes(4);
  let head;
  if (payload.length < 126) {
    head = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    head = Buffer.from([0x81, 0x80 | 126, 0, 0]);
    head.writeUInt16BE(payload.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  return Buffer.concat([head, mask, payload.map((b, i) => b ^ mask[i % 4])]);
};

const connection = net.connect(address);
const send = (message) => connection.write(frame(JSON.stringify(message)));
// A daemon that takes the connection but never answers is not reached.
const silence = setTimeout(() => {
  say('unreached no answer');
  finish(1);
}, 60000);

connection.on('error', (error) => {
  say(`unreached ${error.code || error.message}`);
  finish(1);
});
connection.on('close', () => {
  clearTimeout(silence);
  if (!done) {
    say('unreached closed');
    finish(1);
  }
});
connection.on('connect', () => {
  connection.write(
    'GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\n` +
      'Sec-WebSocket-Version: 13\r\n\r\n',
  );
});

let buffer = Buffer.alloc(0);
let upgraded = false;
let fragments = [];
connection.on('data', (data) => {
  buffer = Buffer.concat([buffer, data]);
  if (!upgraded) {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const status = buffer.subarray(0, end).toString().split('\r\n')[0];
    if (!/^HTTP\/1\.1 101/.test(status)) {
      say(`unreached ${status}`);
      finish(1);
      return;
    }
    buffer = buffer.subarray(end + 4);
    upgraded = true;
    send({ method: 'initialize', id: 0, params: { clientInfo: { name: 'kavo-test', version: '1.0.0' } } });
  }
  while (buffer.length >= 2) {
    let length = buffer[1] & 0x7f;
    let offset = 2;
    if (length === 126) {
      if (buffer.length < 4) return;
      length = buffer.readUInt16BE(2);
      offset = 4;
    } else if (length === 127) {
      if (buffer.length < 10) return;
      length = Number(buffer.readBigUInt64BE(2));
      offset = 10;
    }
    const masked = (buffer[1] & 0x80) !== 0;
    const mask = masked ? buffer.subarray(offset, offset + 4) : null;
    if (masked) offset += 4;
    if (buffer.length < offset + length) return;
    const fin = (buffer[0] & 0x80) !== 0;
    const opcode = buffer[0] & 0x0f;
    let payload = Buffer.from(buffer.subarray(offset, offset + length));
    if (mask) payload = payload.map((b, i) => b ^ mask[i % 4]);
    buffer = buffer.subarray(offset + length);
    if (opcode === 8) {
      connection.end();
      return;
    }
    if (opcode !== 0 && opcode !== 1) continue;
    fragments.push(payload);
    if (!fin) continue;
    const text = Buffer.concat(fragments).toString();
    fragments = [];
    answered(JSON.parse(text));
  }
});

function answered(message) {
  if (message.id === 0) {
    if (message.error) {
      say(`unreached ${JSON.stringify(message.error)}`);
      finish(1);
      return;
    }
    say(`reached ${message.result.codexHome}`);
    send({ method: 'initialized' });
    send({ method: 'command/exec', id: 1, params: { command, timeoutMs: 30000 } });
  } else if (message.id === 1) {
    clearTimeout(silence);
    if (message.error) {
      say(`exit error ${JSON.stringify(message.error)}`);
      finish(1);
      return;
    }
    const { stdout, stderr, exitCode } = message.result;
    for (const line of `${stdout}${stderr}`.split('\n')) if (line !== '') say(`out ${line}`);
    say(`exit ${exitCode}`);
    finish(0);
  }
}
