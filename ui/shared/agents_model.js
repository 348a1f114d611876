// The agents section of the settings sheet without the DOM: what it shows of
// the agent server's status from the state document, the port the field
// holds, and the client configuration it copies.

import { num, obj, str } from './values.js';

export const kMinPort = 1025;
export const kMaxPort = 65534;

export function agentsModel(state) {
  const mcp = obj(obj(state).mcp);
  const enabled = mcp.enabled === true;
  const running = mcp.running === true;
  return {
    enabled,
    running,
    // "unbound": switched on, but no port of its range could be taken.
    status: !enabled ? 'off' : running ? 'running' : 'unbound',
    port: num(mcp.port),
    configuredPort: num(mcp.configuredPort),
    httpUrl: str(mcp.httpUrl),
    sseUrl: str(mcp.sseUrl),
    executablePath: str(mcp.executablePath),
    configPath: str(mcp.configPath),
    toolCount: num(mcp.toolCount),
  };
}

// The port typed into the field, or null when the server would refuse it.
export function parsePort(text) {
  const trimmed = String(text ?? '').trim();
  if (!/^[0-9]{1,5}$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= kMinPort && port <= kMaxPort ? port : null;
}

// What "copy the client configuration" puts on the clipboard: the entry an
// agent's configuration takes to start the stdio bridge, and the HTTP
// addresses with where the access token is to be read. The token itself is
// never part of it: it stays in the owner-only discovery file.
export function clientConfiguration(model, t) {
  const entry = { mcpServers: { tarvok: { command: model.executablePath, args: ['--mcp'] } } };
  return [
    t('agents.copyStdio'),
    JSON.stringify(entry, null, 2),
    '',
    t('agents.copyHttp', { url: model.httpUrl, sse: model.sseUrl }),
    t('agents.copyToken', { path: model.configPath }),
    '',
  ].join('\n');
}
