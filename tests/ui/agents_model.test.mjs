import { test } from 'node:test';
import assert from 'node:assert/strict';
import { agentsModel, clientConfiguration, parsePort } from '../../ui/shared/agents_model.js';

test('the port field takes only ports the server accepts', () => {
  const cases = [
    ['19527', 19527], [' 1025 ', 1025], ['65534', 65534],
    ['1024', null], ['65535', null], ['80', null], ['', null], ['19527x', null], ['1e4', null], ['-2000', null],
    ['0019527', null], [undefined, null],
  ];
  for (const [text, port] of cases) assert.equal(parsePort(text), port, JSON.stringify(text));
});

test('the status says whether the server listens, is off, or found no port', () => {
  assert.equal(agentsModel({}).status, 'off');
  assert.equal(agentsModel({ mcp: { enabled: true, running: true, port: 19528 } }).status, 'running');
  assert.equal(agentsModel({ mcp: { enabled: true, running: false } }).status, 'unbound');
  assert.equal(agentsModel({ mcp: { enabled: 'yes', running: true } }).status, 'off');
});

test('the copied configuration starts the bridge and points at the token without holding it', () => {
  const model = agentsModel({
    mcp: {
      enabled: true, running: true, port: 19530, httpUrl: 'http://127.0.0.1:19530/mcp',
      sseUrl: 'http://127.0.0.1:19530/sse', executablePath: '/opt/tarvok/tarvok', configPath: '/home/u/.config/tarvok/mcp.json',
      token: 'f'.repeat(64),
    },
  });
  const text = clientConfiguration(model, (key, args) => `${key} ${JSON.stringify(args || {})}`);
  const block = text.split('\n\n')[0];
  const entry = JSON.parse(block.slice(block.indexOf('\n') + 1));
  assert.deepEqual(entry, { mcpServers: { tarvok: { command: '/opt/tarvok/tarvok', args: ['--mcp'] } } });
  assert.match(text, /http:\/\/127\.0\.0\.1:19530\/mcp/);
  assert.match(text, /\/home\/u\/\.config\/tarvok\/mcp\.json/);
  assert.equal(text.includes('f'.repeat(64)), false);
});
