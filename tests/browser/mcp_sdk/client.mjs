// Drives the browser's MCP server with the official MCP client and prints
// what it saw as one JSON object, for the browser tests to check.
//   node client.mjs sse|http <base URL> <token>
//   node client.mjs stdio <bridge executable> <user data directory>
//   node client.mjs calls <base URL or bridge> <token or user data directory> [http|sse|stdio]
// The "calls" mode connects (over streamable HTTP unless told otherwise),
// then reads one tool call per line ({"tool", "arguments"}) and prints one
// answer per line ({"isError", "result": the structured content, "content":
// the blocks) until its input ends.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { EmptyResultSchema } from '@modelcontextprotocol/sdk/types.js';

const [mode, target, secret, callsTransport] = process.argv.slice(2);

function makeTransport(transport) {
  const requestInit = { headers: { Authorization: `Bearer ${secret}` } };
  if (transport === 'sse') return new SSEClientTransport(new URL(`${target}/sse`), { requestInit });
  if (transport === 'http') return new StreamableHTTPClientTransport(new URL(`${target}/mcp`), { requestInit });
  return new StdioClientTransport({
    command: target,
    args: ['--mcp'],
    env: { ...process.env, ZELTO_USER_DATA_DIR: secret },
    stderr: 'inherit',
  });
}

if (mode === 'calls') {
  const { createInterface } = await import('node:readline');
  const client = new Client({ name: 'tarvok-test-agent', version: '1.0.0' });
  await client.connect(makeTransport(callsTransport ?? 'http'));
  console.log(JSON.stringify({ connected: true }));
  for await (const line of createInterface({ input: process.stdin })) {
    if (!line.trim()) continue;
    const { tool, arguments: args } = JSON.parse(line);
    try {
      const answer = await client.callTool({ name: tool, arguments: args ?? {} }, undefined, { timeout: 60000 });
      console.log(JSON.stringify({ isError: answer.isError === true, result: answer.structuredContent ?? null,
                                   content: answer.content ?? [] }));
    } catch (error) {
      console.log(JSON.stringify({ isError: true, rpcError: String(error?.message ?? error) }));
    }
  }
  await client.close().catch(() => {});
  process.exit(0);
}

setTimeout(() => {
  console.log(JSON.stringify({ error: 'timed out' }));
  process.exit(2);
}, 20000).unref();

const report = {};
const client = new Client({ name: 'tarvok-test-client', version: '1.0.0' });
try {
  await client.connect(makeTransport(mode));
  await fullSession();
} catch (error) {
  report.error = String(error?.stack ?? error);
}
await client.close().catch(() => {});
console.log(JSON.stringify(report));
process.exit(0);

async function fullSession() {
  report.serverInfo = client.getServerVersion();
  report.hasInstructions = typeof client.getInstructions() === 'string';
  report.tools = (await client.listTools()).tools.map((tool) => tool.name);
  report.resources = (await client.listResources()).resources.map((resource) => resource.uri);
  report.prompts = (await client.listPrompts()).prompts.map((prompt) => prompt.name);
  const prompt = await client.getPrompt({ name: 'multi_account_workflow', arguments: { siteUrl: 'https://mail.test' } });
  report.promptDescription = prompt.description;
  const tool = await client.callTool({ name: 'tarvok_no_such_tool', arguments: {} });
  report.unknownTool = { isError: tool.isError, error: tool.structuredContent?.error };
  const state = await client.readResource({ uri: 'tarvok://state' });
  report.stateResource = { uri: state.contents[0].uri, parsed: JSON.parse(state.contents[0].text) };
  try {
    await client.request({ method: 'no/such', params: {} }, EmptyResultSchema);
    report.unknownMethod = 'answered';
  } catch (error) {
    report.unknownMethod = { code: error.code, message: error.message };
  }
  await client.ping();
  report.ping = true;
}
