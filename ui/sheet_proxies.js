// The proxy sheets: the "proxies" section of the settings sheet (nodes with
// their region flag, type and latency, and a latency test of them all;
// subscriptions with their traffic, expiry and last error, added by address,
// refreshed and removed; adding and editing a node; importing
// pasted text or a file; copying a node's share link; the kill switch and the
// default route) and the route picker ("proxy" sheet) that the toolbar's
// route badge and the space and folder sheets open. The sheet page hosts both
// through `proxySheetView`, giving it the page's own helpers.

import { query, send } from './shared/bridge.js';
import {
  coreNotice, nodeUsers, importMessage, kCoreName, kNodeTypes, latencyProgress, latencyText, nodeDraft, nodeRows, pickerTarget, proxyState,
  routeOptions, subscriptionFacts, subscriptionRows, upsertRequest,
} from './shared/proxies_model.js';
import { bool, str } from './shared/values.js';
import { h } from './shared/vdom.js';

// What the section keeps between draws: the open form, the import box and
// the last messages. Reset whenever a proxy sheet opens.
let ui = null;

export function resetProxySheet() {
  ui = {
    draft: null, formError: '', importText: '', importResult: null, copied: '', notShareable: '',
    subUrl: '', subName: '', subResult: null, testStartedAt: 0, detecting: false, detectResult: '',
    confirmRemove: '', corePath: null, coreResult: null, formShown: null,
  };
}

function optionLabel(option, t) {
  if (option.labelKey) return t(option.labelKey, option.args);
  return option.label;
}

function routeSelect(state, kind, current, onPick, t, id) {
  const options = routeOptions(state, kind);
  const known = options.some((o) => o.value === current);
  const all = known ? options : options.concat([{ value: current, label: current }]);
  return h('select', {
    class: 'select', id, 'aria-label': t('proxies.defaultRoute'),
    onChange: (event) => onPick(event.target.value),
  }, all.map((option) => h('option', {
    key: option.value || 'inherit', value: option.value, selected: option.value === current ? 'selected' : null,
  }, optionLabel(option, t))));
}

function field(label, control, extraClass = '') {
  return h('label', { class: `field ${extraClass}`.trim() }, h('span', { class: 'field-label' }, label), control);
}

function input(name, value, onInput, extra = {}) {
  return h('input', Object.assign({
    class: 'text-input', type: 'text', name, value, onInput: (event) => onInput(event.target.value),
  }, extra));
}

async function saveDraft(ctx) {
  const reply = await query('proxy.nodeUpsert', upsertRequest(ui.draft)).catch(() => null);
  if (reply && reply.ok) {
    ui.draft = null;
    ui.formError = '';
  } else {
    ui.formError = ctx.t(str(reply && reply.code, 'proxy.invalidNode'));
  }
  ctx.draw();
}

function nodeForm(ctx) {
  const { t, draw } = ctx;
  const draft = ui.draft;
  const set = (key) => (value) => { draft[key] = value; };
  // Inside the panel's own form: Enter in a field saves through the panel.
  // A form that opens below the fold is brought into view, Save included.
  const reveal = (el) => {
    if (!el || ui.formShown === draft) return;
    ui.formShown = draft;
    requestAnimationFrame(() => el.scrollIntoView({ block: 'nearest' }));
  };
  return h('div', {
    key: 'node-form', class: 'node-form', id: 'node-form', role: 'group', ref: reveal,
    'aria-label': t(draft.editing ? 'proxies.editNode' : 'proxies.addNode'),
  },
    h('h2', null, t(draft.editing ? 'proxies.editNode' : 'proxies.addNode')),
    field(t('proxies.name'), input('name', draft.name, set('name'))),
    field(t('proxies.type'), h('select', {
      class: 'select', name: 'type', onChange: (event) => { draft.type = event.target.value; draw(); },
    }, kNodeTypes.map((type) => h('option', { key: type, value: type, selected: type === draft.type ? 'selected' : null }, type)))),
    h('div', { class: 'field-row' },
      field(t('proxies.server'), input('server', draft.server, set('server'), { autocomplete: 'off', spellcheck: 'false' })),
      field(t('proxies.port'), input('port', draft.port, set('port'), { inputmode: 'numeric' }), 'narrow')),
    h('div', { class: 'field-row' },
      field(t('proxies.username'), input('username', draft.username, set('username'), { autocomplete: 'off' })),
      field(t('proxies.password'), input('password', draft.password, set('password'), {
        type: 'password', autocomplete: 'new-password',
        placeholder: draft.editing ? t('proxies.passwordKept') : '',
      }))),
    ['vmess', 'vless', 'tuic'].includes(draft.type)
      ? field(t('proxies.uuid'), input('uuid', draft.uuid, set('uuid'), { autocomplete: 'off', spellcheck: 'false' }))
      : null,
    ui.formError ? h('p', { class: 'error', role: 'alert' }, ui.formError) : null,
    h('footer', { class: 'actions' },
      h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', onClick: () => { ui.draft = null; ui.formError = ''; draw(); } }, t('sheet.cancel')),
      h('button', { type: 'button', class: 'button primary', id: 'node-save', onClick: () => saveDraft(ctx) }, t('sheet.save'))));
}

function nodeRow(row, ctx) {
  const { t, draw, state } = ctx;
  const copied = ui.copied === row.id;
  return h('li', { key: row.id, class: 'node-row', 'data-node': row.id },
    h('span', { class: 'flag', 'aria-hidden': 'true' }, row.flag),
    h('span', { class: 'node-name' }, row.name),
    h('span', { class: `node-type${row.needsCore && !bool(proxyState(state).coreAvailable) ? ' needs-core' : ''}` }, row.type),
    h('span', { class: 'node-latency' }, latencyText(row.latency, t)),
    h('button', {
      type: 'button', class: 'button quiet', 'data-action': 'edit', 'aria-label': t('proxies.editNamed', { name: row.name }),
      onClick: () => { ui.draft = nodeDraft(state, row.id); ui.formError = ''; draw(); },
    }, t('proxies.edit')),
    h('button', {
      type: 'button', class: 'button quiet', 'data-action': 'copy', 'aria-label': t('proxies.copyNamed', { name: row.name }),
      onClick: async () => {
        const reply = await query('proxy.copyNodeLink', { id: row.id }).catch(() => null);
        if (!reply) return;
        ui.copied = reply.ok ? row.id : '';
        ui.notShareable = reply.code === 'proxy.notExportable' ? row.id : '';
        draw();
      },
    }, t(copied ? 'proxies.copied' : ui.notShareable === row.id ? 'proxies.notShareable' : 'proxies.copyLink')),
    h('button', {
      type: 'button', class: 'button quiet danger-text', 'data-action': 'remove', 'aria-label': t('proxies.removeNamed', { name: row.name }),
      onClick: () => {
        if (nodeUsers(state, row.id)) {
          ui.confirmRemove = row.id;
          draw();
        } else {
          send('proxy.nodeRemove', { id: row.id });
        }
      },
    }, t('proxies.remove')),
    ui.confirmRemove === row.id ? removeConfirm(row, ctx) : null);
}

// Asks before a node that routes traffic now goes: what uses it, and what
// their traffic does without it.
function removeConfirm(row, ctx) {
  const { t, draw, state } = ctx;
  const users = nodeUsers(state, row.id) || { global: false, names: [] };
  const who = (users.global ? [t('proxies.usedByDefault')] : []).concat(users.names).join(t('list.separator'));
  const after = bool(proxyState(state).killSwitch, true) ? 'proxies.removeInUseBlocked' : 'proxies.removeInUseDirect';
  return h('div', { class: 'node-confirm', role: 'alertdialog', 'aria-label': t('proxies.removeNamed', { name: row.name }) },
    h('p', { class: 'message' }, t('proxies.removeInUse', { name: row.name, users: who }), ' ', t(after)),
    h('footer', { class: 'actions' },
      h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button', 'data-action': 'keep', onClick: () => { ui.confirmRemove = ''; draw(); } },
        t('sheet.cancel')),
      h('button', {
        type: 'button', class: 'button danger', 'data-action': 'confirm-remove',
        onClick: () => { ui.confirmRemove = ''; send('proxy.nodeRemove', { id: row.id }); draw(); },
      }, t('proxies.remove'))));
}

// Where the proxy core comes from: what works without it, and the program
// the browser uses (or the user names).
function coreBox(ctx) {
  const { t, state, draw } = ctx;
  const proxy = proxyState(state);
  const found = str(proxy.corePath);
  const value = ui.corePath === null ? found : ui.corePath;
  const use = async () => {
    const path = (ui.corePath === null ? found : ui.corePath).trim();
    const reply = await query('proxy.setCorePath', { path }).catch(() => null);
    ui.coreResult = reply && reply.ok ? null : str(reply && reply.code, 'proxy.coreSaveFailed');
    if (!ui.coreResult) ui.corePath = null;
    draw();
  };
  return h('section', { key: 'core', class: 'core-box', id: 'core-box' },
    h('h2', null, t('proxies.coreTitle')),
    h('p', { class: 'hint', id: 'core-notice' }, found ? t('proxies.coreFound') : t('proxies.coreMissing', { core: kCoreName })),
    h('div', { class: 'field-row' },
      field(t('proxies.corePath'), input('core-path', value, (text) => { ui.corePath = text; }, {
        id: 'core-path', autocomplete: 'off', spellcheck: 'false', placeholder: `/usr/bin/${kCoreName}`,
      })),
      h('button', { type: 'button', class: 'button', id: 'core-use', onClick: use }, t('proxies.coreUse'))),
    ui.coreResult ? h('p', { class: 'error', role: 'alert' }, t(ui.coreResult)) : null);
}

function importBox(ctx) {
  const { t, draw } = ctx;
  const run = async (text) => {
    const reply = await query('proxy.import', { input: text, group: '' }).catch(() => null);
    ui.importResult = importMessage(reply, t);
    if (ui.importResult.ok) ui.importText = '';
    draw();
  };
  const pick = (event) => {
    const file = event.target.files && event.target.files[0];
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => run(String(reader.result || ''));
    reader.readAsText(file);
    event.target.value = '';
  };
  return h('section', { key: 'import', class: 'import' },
    h('h2', null, t('proxies.import')),
    h('textarea', {
      class: 'text-input import-text', id: 'import-text', rows: '3', spellcheck: 'false',
      placeholder: t('proxies.importHint'), 'aria-label': t('proxies.import'), value: ui.importText,
      onInput: (event) => { ui.importText = event.target.value; },
    }),
    h('div', { class: 'actions' },
      ui.importResult
        ? h('p', { class: `import-result ${ui.importResult.ok ? 'ok' : 'error'}`, id: 'import-result', role: 'status' },
          ui.importResult.text)
        : h('span', { class: 'grow' }),
      h('label', { class: 'button' }, t('proxies.chooseFile'),
        h('input', { type: 'file', class: 'visually-hidden', accept: '.txt,.yaml,.yml,.json,.conf', onChange: pick })),
      h('button', { type: 'button', class: 'button primary', id: 'import-run', onClick: () => run(ui.importText) },
        t('proxies.importRun'))));
}

// The line shown after adding or refreshing a subscription.
function subscriptionMessage(reply, t) {
  const r = reply && typeof reply === 'object' ? reply : {};
  return { ok: bool(r.ok), text: t(str(r.code, 'proxy.subFetchFailed'), { added: r.added || 0, skipped: r.skipped || 0 }) };
}

async function subscriptionCall(ctx, cmd, request) {
  const reply = await query(cmd, request).catch(() => null);
  ui.subResult = subscriptionMessage(reply, ctx.t);
  ctx.draw();
  return reply;
}

function subscriptionRow(row, ctx) {
  const { t } = ctx;
  const facts = subscriptionFacts(row, t, Date.now() / 1000);
  return h('li', { key: row.id, class: 'sub-row', 'data-sub': row.id },
    h('div', { class: 'sub-main' },
      h('span', { class: 'sub-title' }, row.name),
      h('span', { class: 'sub-facts' }, facts.join(' · ')),
      row.lastError ? h('span', { class: 'sub-error error', role: 'note' }, t('proxies.subError', { error: row.lastError })) : null),
    h('button', {
      type: 'button', class: 'button quiet', 'data-action': 'refresh', disabled: row.refreshing,
      'aria-label': t('proxies.subRefreshNamed', { name: row.name }),
      onClick: () => subscriptionCall(ctx, 'proxy.subRefresh', { id: row.id }),
    }, t(row.refreshing ? 'proxies.subRefreshing' : 'proxies.subRefresh')),
    h('button', {
      type: 'button', class: 'button quiet danger-text', 'data-action': 'remove', 'aria-label': t('proxies.removeNamed', { name: row.name }),
      onClick: () => send('proxy.subRemove', { id: row.id, deleteNodes: true }),
    }, t('proxies.remove')));
}

function subscriptionsBox(ctx) {
  const { t, state, draw } = ctx;
  const rows = subscriptionRows(state);
  const add = async () => {
    const url = ui.subUrl.trim();
    const reply = await subscriptionCall(ctx, 'proxy.subAdd', { url, name: ui.subName.trim() });
    // A refused address stays in the box to be corrected; any stored
    // subscription (a failed first download included) shows as a row.
    if (reply && str(reply.code) !== 'proxy.invalidSubUrl') {
      ui.subUrl = '';
      ui.subName = '';
      draw();
    }
  };
  return h('section', { key: 'subs', class: 'subscriptions', id: 'subscriptions' },
    h('h2', null, t('proxies.subscriptions')),
    rows.length
      ? h('ul', { class: 'sub-list', id: 'sub-list' }, rows.map((row) => subscriptionRow(row, ctx)))
      : h('p', { class: 'hint' }, t('proxies.noSubs')),
    h('div', { class: 'field-row sub-add' },
      field(t('proxies.subUrl'), input('sub-url', ui.subUrl, (value) => { ui.subUrl = value; }, {
        id: 'sub-url', type: 'url', autocomplete: 'off', spellcheck: 'false', placeholder: 'https://',
      })),
      field(t('proxies.subName'), input('sub-name', ui.subName, (value) => { ui.subName = value; }, { id: 'sub-name' }), 'narrow')),
    h('div', { class: 'actions' },
      ui.subResult
        ? h('p', { class: `import-result ${ui.subResult.ok ? 'ok' : 'error'}`, id: 'sub-result', role: 'status' }, ui.subResult.text)
        : h('span', { class: 'grow' }),
      h('button', { type: 'button', class: 'button primary', id: 'sub-add', onClick: add }, t('proxies.subAdd'))));
}

function latencyButton(ctx) {
  const { t, state } = ctx;
  const progress = latencyProgress(state, ui.testStartedAt);
  const running = progress.testing;
  const label = running && ui.testStartedAt
    ? t('proxies.testing', { done: progress.done, total: progress.total })
    : t('proxies.testLatency');
  return h('button', {
    type: 'button', class: 'button', id: 'latency-test', disabled: running || progress.total === 0,
    'aria-busy': running ? 'true' : 'false',
    onClick: () => {
      ui.testStartedAt = Math.floor(Date.now() / 1000);
      query('proxy.test', { id: '' }).catch(() => null).then(() => ctx.draw());
      ctx.draw();
    },
  }, label);
}

// Looks for proxy programs already running on this machine and adds those
// not yet listed as nodes.
function detectButton(ctx) {
  const { t } = ctx;
  return h('button', {
    type: 'button', class: 'button', id: 'detect-local', disabled: ui.detecting, 'aria-busy': ui.detecting ? 'true' : 'false',
    onClick: async () => {
      ui.detecting = true;
      ctx.draw();
      const reply = await query('proxy.detectLocal', { autoAdd: true }).catch(() => null);
      const found = reply && Array.isArray(reply.found) ? reply.found.length : 0;
      const added = reply && Number.isInteger(reply.added) ? reply.added : 0;
      ui.detecting = false;
      ui.detectResult = found ? t('proxies.detected', { found, added }) : t('proxies.detectedNone');
      ctx.draw();
    },
  }, t('proxies.detectLocal'));
}

// Removes every node, subscriptions' nodes too, once the confirmation
// sheet (which takes this sheet's place) says so.
function removeAllNodesButton(ctx, rows) {
  const { t } = ctx;
  return h('button', {
    type: 'button', class: 'button quiet danger-text', id: 'node-remove-all', disabled: rows.length ? null : true,
    onClick: () => send('sheet.show', { mode: 'confirm', payload: { action: 'clearNodes' } }),
  }, t('proxies.removeAll'));
}

function settingsView(ctx) {
  const { t, state, panel } = ctx;
  if (!ui) resetProxySheet();
  const proxy = proxyState(state);
  const notice = coreNotice(state);
  const rows = nodeRows(state);
  const body = [
    notice ? coreBox(ctx) : null,
    h('div', { key: 'global', class: 'field-row global' },
      field(t('proxies.defaultRoute'), routeSelect(state, 'global', str(proxy.defaultProxy, 'direct'),
        (value) => send('proxy.setTarget', { kind: 'global', id: '', proxy: value }), t, 'default-route')),
      h('label', { class: 'toggle' },
        h('input', {
          type: 'checkbox', id: 'kill-switch', checked: bool(proxy.killSwitch, true),
          onChange: (event) => send('proxy.setConfig', { key: 'killSwitch', value: event.target.checked }),
        }),
        h('span', null, t('proxies.killSwitch')))),
    h('p', { key: 'kill-hint', class: 'hint' }, t('proxies.killSwitchHint')),
    subscriptionsBox(ctx),
    h('header', { key: 'nodes-head', class: 'section-head' },
      h('h2', null, t('proxy.nodesTitle')),
      h('span', { class: 'grow' }),
      detectButton(ctx),
      latencyButton(ctx),
      h('button', {
        type: 'button', class: 'button', id: 'node-add',
        onClick: () => { ui.draft = nodeDraft(state, ''); ui.formError = ''; ctx.draw(); },
      }, t('proxies.addNode')),
      removeAllNodesButton(ctx, rows)),
    ui.detectResult ? h('p', { key: 'detected', class: 'import-result', id: 'detect-result', role: 'status' }, ui.detectResult) : null,
    ui.draft ? nodeForm(ctx) : null,
    rows.length
      ? h('ul', { key: 'nodes', class: 'node-list', id: 'node-list' }, rows.map((row) => nodeRow(row, ctx)))
      : h('p', { key: 'empty', class: 'hint' }, t('proxies.noNodes')),
    importBox(ctx),
    notice ? null : coreBox(ctx),
  ];
  return panel(t('proxy.title'), body, { width: 640, onSubmit: () => { if (ui.draft) saveDraft(ctx); } });
}

// The picker's title says whose route it changes: a folder's, a space's or
// the default one.
function pickerTitle(target, t) {
  if (target.kind === 'folder') return t('proxies.routeForFolder', { name: target.name });
  if (target.kind === 'space') return t('proxies.routeForSpace', { name: target.name });
  return t('proxies.defaultRoute');
}

function pickerView(ctx) {
  const { t, state, payload, panel, close } = ctx;
  const target = pickerTarget(state, payload);
  const options = routeOptions(state, target.kind);
  const pick = (value) => {
    send('proxy.setTarget', { kind: target.kind, id: target.id, proxy: value });
    close();
  };
  const body = [
    h('ul', { key: 'routes', class: 'route-list', role: 'radiogroup', 'aria-label': t('proxies.routeFor', { name: target.name }) },
      options.map((option) => h('li', { key: option.value || 'inherit' },
        h('button', {
          type: 'button', class: 'route-option', role: 'radio', 'data-route': option.value,
          'aria-checked': option.value === target.current ? 'true' : 'false',
          onClick: () => pick(option.value),
        }, optionLabel(option, t), option.type ? h('span', { class: 'node-type' }, option.type) : null)))),
    h('footer', { key: 'manage', class: 'actions' },
      h('span', { class: 'grow' }),
      h('button', {
        type: 'button', class: 'button', id: 'manage-proxies',
        onClick: () => send('sheet.show', { mode: 'settings', payload: { section: 'proxies' } }),
      }, t('proxy.manageMenu'))),
  ];
  return panel(pickerTitle(target, t), body, { width: 380 });
}

// Whether the sheet named `mode` with `payload` is one of these.
export function isProxySheet(mode, payload) {
  return mode === 'proxy' || (mode === 'settings' && str(payload && payload.section) === 'proxies');
}

// The view of a proxy sheet, or null for a mode or section that is not one.
// `ctx` carries the state, the sheet's payload, the page's translation,
// redraw, panel and close helpers.
export function proxySheetView(mode, ctx) {
  if (!isProxySheet(mode, ctx.payload)) return null;
  return mode === 'proxy' ? pickerView(ctx) : settingsView(ctx);
}
