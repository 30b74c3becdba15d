#!/usr/bin/env node
// Stands in for an agent program in a terminal cell: prints a banner,
// starts the MCP server that ".mcp.json" of its working folder names, as
// such a program does, asks it for its tools and prints how many it
// listed, then echoes each line it reads until its input ends.
const fs = require('fs');
const readline = require('readline');
const { spawn } = require('child_process');

process.stdout.write('fake-agent: ready\r\n');

function listTools() {
  return new Promise((resolve) => {
    let wiring;
    try {
      wiring = JSON.parse(fs.readFileSync('.mcp.json', 'utf8')).mcpServers.kavo;
    } catch (error) {
      resolve(`no MCP server (${error.message})`);
      return;
    }
    const server = spawn(wiring.command, wiring.args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let received = '';
    let errors = '';
    let answer = null;
    server.stderr.on('data', (d) => (errors += d));
    server.stdout.on('data', (d) => {
      received += d;
      for (const line of received.split('\n')) {
        if (line.trim() === '') continue;
        let message;
        try {
          message = JSON.parse(line);
        } catch {
          continue;
        }
        if (message.id === 2 && answer === null) {
          answer = message.result ? `${message.result.tools.length} tools` : `error ${JSON.stringify(message.error)}`;
          server.stdin.end();
        }
      }
    });
    server.on('error', (error) => resolve(`MCP server failed: ${error.message}`));
    // A server that ended before reading is told by its exit, with what it printed.
    server.stdin.on('error', () => {});
    server.on('exit', (code) => resolve(answer ?? `MCP server ended (${code}) ${errors.trim()}`));
    server.stdin.write(
      [
        { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'fake-agent', version: '1' } } },
        { jsonrpc: '2.0', method: 'notifications/initialized' },
        { jsonrpc: '2.0', id: 2, method: 'tools/list' },
      ]
        .map((m) => JSON.stringify(m))
        .join('\n') + '\n',
    );
  });
}

listTools().then((tools) => {
  process.stdout.write(`fake-agent: kavo lists ${tools}\r\n`);
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => process.stdout.write(`fake-agent heard: ${line}\r\n`));
});
