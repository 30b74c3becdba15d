#!/usr/bin/env node
// Stands in for a Claude-like agent program in one ticket-assistant turn:
// starts the MCP server named by ".mcp.json" in its working folder, sends
// it the prompt's lines, waits for an answer to each request with an id,
// closes the server's input, waits for it to end, then ends the turn with
// a stream-json result holding the answers, one a line, by id.
const fs = require('fs');
const { spawn } = require('child_process');

const argv = process.argv.slice(2);
// The prompt as Claude Code reads it: what follows "--", else the one word
// left after the options.
const dashes = argv.indexOf('--');
const prompt = dashes >= 0 ? argv.slice(dashes + 1).join(' ') : argv[argv.length - 1];
const requests = prompt.split('\n').filter((l) => l.trim() !== '');
const expected = requests.filter((l) => JSON.parse(l).id !== undefined).length;
const wiring = JSON.parse(fs.readFileSync('.mcp.json', 'utf8')).mcpServers.kavo;

const server = spawn(wiring.command, wiring.args, { stdio: ['pipe', 'pipe', 'inherit'] });
let received = '';
const answers = () => received.split('\n').filter((l) => l.trim() !== '');
server.stdout.on('data', (d) => {
  received += d;
  if (answers().length >= expected) server.stdin.end();
});
server.on('exit', (code) => {
  const sorted = answers()
    .map((l) => JSON.parse(l))
    .sort((a, b) => a.id - b.id)
    .map((a) => JSON.stringify(a));
  console.log(JSON.stringify({ type: 'system', session_id: 'S-1' }));
  console.log(JSON.stringify({ type: 'result', result: sorted.join('\n'), session_id: 'S-1' }));
  process.exitCode = code === 0 ? 0 : 1;
});
server.stdin.write(requests.join('\n') + '\n');
