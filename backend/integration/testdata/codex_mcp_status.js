// What Codex's own MCP client makes of each server it is configured with,
// as its app server reports it: `codex mcp list` only shows whether a
// server is enabled. Starts `<codex> [args...] app-server`, asks for the
// servers' status and prints one line per server, in the shape of
// `claude mcp list`:
//   <name>: <server name> <version> - <n> tools
//   <name>: - - failed: <why>
//   node codex_mcp_status.js <codex> [args...]
// or its text given to `node -e` (nothing to read where the agent reads
// little): node -e "$(cat codex_mcp_status.js)" -- <codex> [args...]
const { spawn } = require('child_process');
const readline = require('readline');

const [program, ...args] = process.argv.slice(require.main ? 2 : 1);
const codex = spawn(program, [...args, 'app-server'], { stdio: ['pipe', 'pipe', 'inherit'] });
const send = (message) => codex.stdin.write(JSON.stringify(message) + '\n');
// The app server ends at the end of its input, answered or not: it is held
// open until the answer came.
readline.createInterface({ input: codex.stdout }).on('line', (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (message.id === 0) {
    send({ method: 'initialized' });
    send({ method: 'mcpServerStatus/list', id: 1, params: {} });
  } else if (message.id === 1) {
    if (message.error) {
      console.log(`error ${JSON.stringify(message.error)}`);
      process.exitCode = 1;
    } else {
      for (const server of message.result.data) {
        const info = server.serverInfo ? `${server.serverInfo.name} ${server.serverInfo.version}` : '- -';
        const state = server.toolsError
          ? `failed: ${String(server.toolsError).replace(/\s+/g, ' ')}`
          : `${Object.keys(server.tools || {}).length} tools`;
        console.log(`${server.name}: ${info} - ${state}`);
      }
    }
    codex.stdin.end();
  }
});
codex.on('exit', (code, signal) => {
  if (code !== 0 && process.exitCode === undefined) {
    console.log(`codex app-server ended with ${signal || code}`);
    process.exitCode = 1;
  }
});
send({ method: 'initialize', id: 0, params: { clientInfo: { name: 'kavo-test', version: '1.0.0' } } });
