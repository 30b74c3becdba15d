// The MCP SDK's own Client over its stdio transport, started from the
// command an agent program's configuration names (JSON of {command, args,
// cwd} as argv[2]): connects, compiles every tool's input schema with Ajv
// and calls each tool that needs no argument, or, given JSON of
// [{name, arguments}] as argv[3], makes those calls in their order. One
// line per finding:
//   server <name> <version>
//   tools <count>
//   schema <tool> ok | schema <tool> invalid <why>
//   call <tool> ok <text> | call <tool> error <text> | call <tool> protocol <code> <message>
//   node sdk_stdio_client.js '<json>' ['<calls>']
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const AjvModule = require('ajv');
const formatsModule = require('ajv-formats');

const Ajv = AjvModule.default || AjvModule;
const addFormats = formatsModule.default || formatsModule;

const oneLine = (text) => String(text).replace(/\s+/g, ' ').slice(0, 4000);

(async () => {
  const server = JSON.parse(process.argv[2]);
  const transport = new StdioClientTransport({
    command: server.command,
    args: server.args,
    cwd: server.cwd,
    env: process.env,
    stderr: 'inherit',
  });
  const client = new Client({ name: 'kavo-test', version: '1.0.0' });
  await client.connect(transport);
  const info = client.getServerVersion();
  console.log(`server ${info.name} ${info.version}`);
  const { tools } = await client.listTools();
  console.log(`tools ${tools.length}`);
  const ajv = new Ajv({ strict: true, allErrors: true });
  addFormats(ajv);
  const calls = [];
  for (const tool of tools) {
    let validate = null;
    try {
      validate = ajv.compile(tool.inputSchema);
      console.log(`schema ${tool.name} ok`);
    } catch (e) {
      console.log(`schema ${tool.name} invalid ${oneLine(e.message)}`);
    }
    const required = tool.inputSchema.required || [];
    if (validate && required.length === 0 && validate({}))
      calls.push({ name: tool.name, arguments: {} });
  }
  // An ask waits for another agent's whole turn: longer than the SDK's own
  // minute.
  for (const call of process.argv[3] ? JSON.parse(process.argv[3]) : calls) {
    try {
      const r = await client.callTool(call, undefined, { timeout: 240000 });
      const text = r.content && r.content[0] ? r.content[0].text : '';
      console.log(`call ${call.name} ${r.isError ? 'error' : 'ok'} ${oneLine(text)}`);
    } catch (e) {
      console.log(`call ${call.name} protocol ${e.code} ${oneLine(e.message)}`);
    }
  }
  await client.close();
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
