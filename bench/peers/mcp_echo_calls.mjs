// Calls server-everything's echo over stdio with the reference TypeScript SDK's own client (Client
// over StdioClientTransport), the same way mcp_call_bench calls it with ours.
//   node mcp_echo_calls.mjs SERVERS_DIR CALLS WARM_UP
// SERVERS_DIR is tests/fixtures/mcp/servers, where the SDK and the server are pinned and installed. Prints one
// JSON line: the SDK's version, the connect time, and for the timed calls the wall-clock microseconds
// of each call (sorted) and the CPU microseconds of this process (the server's are not counted).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [serversDir, callsText = '2000', warmUpText = '200'] = process.argv.slice(2);
const calls = Number(callsText);
const warmUp = Number(warmUpText);

// The SDK lives beside the servers, not beside this script.
const require = createRequire(join(serversDir, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const sdkVersion = JSON.parse(
  readFileSync(join(serversDir, 'node_modules/@modelcontextprotocol/sdk/package.json'), 'utf8')).version;

const server = join(serversDir, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const transport = new StdioClientTransport({ command: process.execPath, args: [server, 'stdio'], stderr: 'ignore' });
const client = new Client({ name: 'quorvel-bench-peer', version: '1.0.0' });

async function echo(i) {
  const message = `你好，MCP ${i}`;
  const result = await client.callTool({ name: 'echo', arguments: { message } });
  if (result.content?.[0]?.text !== `Echo: ${message}`) throw new Error(`unexpected answer: ${JSON.stringify(result)}`);
}

const connectStarted = process.hrtime.bigint();
await client.connect(transport);
const connectMs = Number(process.hrtime.bigint() - connectStarted) / 1e6;

for (let i = 0; i < warmUp; ++i) await echo(i);

const callUs = [];
const cpuStarted = process.cpuUsage();
for (let i = 0; i < calls; ++i) {
  const started = process.hrtime.bigint();
  await echo(i);
  callUs.push(Number(process.hrtime.bigint() - started) / 1e3);
}
const cpu = process.cpuUsage(cpuStarted);
callUs.sort((a, b) => a - b);

await client.close();
console.log(JSON.stringify({
  peer: `@modelcontextprotocol/sdk ${sdkVersion}`,
  node: process.versions.node,
  connect_ms: connectMs,
  cpu_us: cpu.user + cpu.system,
  call_us: callUs,
}));
