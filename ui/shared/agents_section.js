// The agents section of the settings sheet: switch the agent server on or
// off, choose its port, see the address clients use, copy the client
// configuration, issue a new access token, and check that the tools answer.
// Everything goes through "mcp.setConfig" and "mcp.call"; what the section
// shows comes from the state document, which the browser pushes after every
// change.

import { query, send } from './bridge.js';
import { t } from './l10n.js';
import { agentsModel, clientConfiguration, kMaxPort, kMinPort, parsePort } from './agents_model.js';
import { h } from './vdom.js';

// Transient: what the port field holds while it is edited, and the last
// notice of a control.
const draft = { portText: null, portError: false, notice: '' };

export function resetAgentsDraft() {
  draft.portText = null;
  draft.portError = false;
  draft.notice = '';
}

function statusText(model) {
  if (model.status === 'running') return t('agents.running', { port: String(model.port) });
  if (model.status === 'unbound') return t('agents.unbound', { port: String(model.configuredPort) });
  return t('agents.off');
}

async function setConfig(request, redraw, notice = '') {
  try {
    await query('mcp.setConfig', request);
    draft.notice = notice;
  } catch {
    draft.notice = t('agents.failed');
  }
  redraw();
}

function applyPort(redraw) {
  const port = parsePort(draft.portText);
  draft.portError = port === null;
  if (port === null) {
    redraw();
    return;
  }
  draft.portText = null;
  setConfig({ port }, redraw);
}

async function checkTools(redraw) {
  try {
    const answer = await query('mcp.call', { jsonrpc: '2.0', id: 'settings-check', method: 'tools/list' });
    const tools = answer && answer.result && Array.isArray(answer.result.tools) ? answer.result.tools : null;
    draft.notice = tools ? t('agents.checked', { count: tools.length }) : t('agents.failed');
  } catch {
    draft.notice = t('agents.failed');
  }
  redraw();
}

export function agentsSectionView(state, redraw) {
  const model = agentsModel(state);
  const portText = draft.portText ?? String(model.configuredPort || '');
  return h('section', { key: 'agents', class: 'settings-section', id: 'settings-agents', 'aria-labelledby': 'agents-title' },
    h('h2', { id: 'agents-title' }, t('agents.title')),
    h('p', { class: 'hint' }, t('agents.about')),
    h('label', { class: 'switch-row' },
      h('input', {
        type: 'checkbox', role: 'switch', id: 'agents-enabled', 'data-autofocus': '', checked: model.enabled,
        onChange: (event) => setConfig({ enabled: event.currentTarget.checked }, redraw),
      }),
      h('span', null, t('agents.enable'))),
    h('p', { class: `status status-${model.status}`, id: 'agents-status', role: 'status' }, statusText(model)),
    h('div', { class: 'field-row' },
      h('label', { for: 'agents-port' }, t('agents.port')),
      h('input', {
        id: 'agents-port', class: 'text-input', type: 'text', inputmode: 'numeric', value: portText,
        'aria-invalid': draft.portError ? 'true' : 'false', 'aria-describedby': 'agents-port-hint',
        onInput: (event) => { draft.portText = event.currentTarget.value; },
        onKeyDown: (event) => { if (event.key === 'Enter') { event.preventDefault(); applyPort(redraw); } },
      }),
      h('button', { type: 'button', class: 'button', id: 'agents-port-apply', onClick: () => applyPort(redraw) }, t('agents.apply'))),
    h('p', { class: draft.portError ? 'hint error' : 'hint', id: 'agents-port-hint' },
      t('agents.portRange', { min: String(kMinPort), max: String(kMaxPort) })),
    h('div', { class: 'field-row' },
      h('span', { class: 'label' }, t('agents.address')),
      h('code', { id: 'agents-address' }, model.httpUrl)),
    h('p', { class: 'hint', id: 'agents-token-place' }, t('agents.tokenPlace', { path: model.configPath })),
    h('div', { class: 'button-row' },
      h('button', {
        type: 'button', class: 'button', id: 'agents-copy',
        onClick: () => {
          send('app.copyText', { text: clientConfiguration(model, t) });
          draft.notice = t('agents.copied');
          redraw();
        },
      }, t('agents.copy')),
      h('button', {
        type: 'button', class: 'button', id: 'agents-reset-token',
        onClick: () => setConfig({ resetToken: true }, redraw, t('agents.tokenReset')),
      }, t('agents.resetToken')),
      h('button', { type: 'button', class: 'button', id: 'agents-check', onClick: () => checkTools(redraw) }, t('agents.check'))),
    h('p', { class: `notice ${draft.notice === t('agents.failed') ? 'error' : 'ok'}`, id: 'agents-notice', role: 'status' },
      draft.notice));
}
