// The proxies settings section and the route picker, without the DOM: the
// node list as rows, the node form's draft and the request it sends, import
// results as messages, the routes a space or folder can take, and what the
// section says when the proxy core is missing.

import { arr, bool, num, obj, str } from './values.js';

// The protocols a node can have, as the form offers them.
export const kNodeTypes = ['socks5', 'http', 'https', 'ss', 'vmess', 'vless', 'trojan', 'hysteria2', 'hysteria', 'tuic', 'anytls'];
// Those the browser can use without the proxy core.
export const kPlainTypes = ['socks5', 'http', 'https'];
// What the core's executable is called and how another one is named.
export const kCoreName = 'sing-box';
export const kCoreEnv = 'ZELTO_PROXY_CORE_BIN';

export function proxyState(state) {
  return obj(obj(state).proxy);
}

// One row per node, in the user's order.
export function nodeRows(state) {
  return arr(proxyState(state).nodes).filter((n) => n && typeof n.id === 'string' && n.id).map((n) => ({
    id: n.id,
    name: str(n.name) || `${str(n.server)}:${num(n.port)}`,
    flag: str(n.flag, '\u{1F310}'),
    type: str(n.type, 'socks5'),
    server: str(n.server),
    port: num(n.port),
    latency: num(n.latency, -1),
    needsCore: !kPlainTypes.includes(str(n.type, 'socks5')),
  }));
}

// "—" untested, "timeout" for a failed test, else the delay.
export function latencyText(latency, t) {
  if (latency < 0) return t('proxies.untested');
  if (latency === 0) return t('proxies.timeout');
  return t('proxies.latency', { ms: latency });
}

// The form's starting values: empty for a new node, the node's shown fields
// for an edit. A password is never shown, so its field starts empty and an
// empty one keeps the stored password.
export function nodeDraft(state, id) {
  const node = arr(proxyState(state).nodes).find((n) => n && n.id === id);
  if (!node) {
    return { id: '', name: '', type: 'socks5', server: '', port: '', username: '', password: '', uuid: '', editing: false };
  }
  return {
    id: node.id,
    name: str(node.name),
    type: str(node.type, 'socks5'),
    server: str(node.server),
    port: String(num(node.port) || ''),
    username: str(node.username),
    password: '',
    uuid: str(node.uuid),
    editing: true,
  };
}

// The "proxy.nodeUpsert" request for a draft. An edit sends only what the
// form shows, so the fields it has no control for keep their values.
export function upsertRequest(draft) {
  const request = {
    name: draft.name.trim(),
    type: draft.type,
    server: draft.server.trim(),
    port: /^\d+$/.test(String(draft.port).trim()) ? Number(String(draft.port).trim()) : 0,
    username: draft.username,
    uuid: draft.uuid.trim(),
  };
  if (draft.editing) request.id = draft.id;
  if (draft.password || !draft.editing) request.password = draft.password;
  return request;
}

// The line shown after an import: how many nodes came in and how many
// entries were passed over.
export function importMessage(reply, t) {
  const r = obj(reply);
  const added = num(r.added);
  const skipped = num(r.skipped);
  const code = str(r.code, 'proxy.importEmpty');
  return { ok: bool(r.ok), added, skipped, text: t(code, { added, skipped }) };
}

// What the section says about the proxy core: nothing while it is there;
// without it, which nodes still work and which program the others need.
// The rows of those others are marked too (`needsCore`).
export function coreNotice(state) {
  if (bool(proxyState(state).coreAvailable)) return null;
  return { key: 'proxies.coreMissing', args: { core: kCoreName, env: kCoreEnv } };
}

// What routes through a node now: the global default, and every space and
// folder whose own route names it or picked it. Removing such a node
// changes where their traffic goes, so the section asks first.
export function nodeUsers(state, id) {
  const s = obj(state);
  const users = { global: str(proxyState(s).defaultProxy) === id, names: [] };
  const picks = (item) => {
    const resolved = obj(item.resolvedProxy);
    return str(item.proxy) === id || (!bool(resolved.inherited) && str(obj(resolved.node).id) === id);
  };
  for (const space of arr(s.spaces)) if (space && picks(space)) users.names.push(str(space.name));
  for (const folder of arr(s.folders)) if (folder && picks(folder)) users.names.push(str(folder.name));
  return users.global || users.names.length ? users : null;
}

// The routes a space, folder or the global default can take: inheriting
// (not for the global default), direct, automatic, automatic by region and
// by group, and every node.
export function routeOptions(state, kind) {
  const proxy = proxyState(state);
  const options = [];
  if (kind === 'space') options.push({ value: '', labelKey: 'proxy.inheritGlobal', group: 'basic' });
  if (kind === 'folder') options.push({ value: '', labelKey: 'proxy.inherit', group: 'basic' });
  options.push({ value: 'direct', labelKey: 'proxy.direct', group: 'basic' });
  const rows = nodeRows(state);
  if (rows.length) options.push({ value: 'auto', labelKey: 'proxy.auto', group: 'basic' });
  const regions = new Map();
  for (const node of arr(proxy.nodes)) {
    const region = str(obj(node).region);
    if (region && !regions.has(region)) regions.set(region, str(node.flag));
  }
  for (const [region, flag] of regions) {
    options.push({ value: `auto:${region}`, labelKey: 'proxies.autoRegion', args: { region, flag }, group: 'auto' });
  }
  for (const sub of arr(proxy.subscriptions)) {
    if (!sub || !str(sub.id) || num(sub.nodeCount) === 0) continue;
    options.push({ value: `auto:sub:${sub.id}`, labelKey: 'proxies.autoGroup', args: { name: str(sub.name) }, group: 'auto' });
  }
  for (const row of rows) options.push({ value: row.id, label: `${row.flag} ${row.name}`, group: 'node', type: row.type });
  return options;
}

// Whose route the picker edits: the folder when one is named, else the
// space; its current own route and its kind.
export function pickerTarget(state, payload) {
  const doc = obj(state);
  const p = obj(payload);
  const folderId = str(p.folderId);
  const folder = folderId ? arr(doc.folders).find((f) => f && f.id === folderId) : null;
  if (folder) return { kind: 'folder', id: folder.id, name: str(folder.name), current: str(folder.proxy) };
  const spaceId = str(p.spaceId) || str(doc.activeSpaceId);
  const space = arr(doc.spaces).find((s) => s && s.id === spaceId);
  if (space) return { kind: 'space', id: space.id, name: str(space.name), current: str(space.proxy) };
  return { kind: 'global', id: '', name: '', current: str(proxyState(state).defaultProxy, 'direct') };
}

// One row per subscription with an address (groups of imported nodes have
// none and cannot be refreshed), in the stored order.
export function subscriptionRows(state) {
  return arr(proxyState(state).subscriptions)
    .filter((s) => s && typeof s.id === 'string' && s.id && str(s.url))
    .map((s) => ({
      id: s.id,
      name: str(s.name) || str(s.url),
      url: str(s.url),
      nodeCount: num(s.nodeCount),
      upload: num(s.uploadBytes),
      download: num(s.downloadBytes),
      total: num(s.totalBytes),
      expireAt: num(s.expireAt),
      updatedAt: num(s.updatedAt),
      refreshing: bool(s.refreshing),
      lastError: str(s.lastError),
    }));
}

// Bytes in binary units with one decimal from KiB up: "512 B", "1.5 GiB".
export function formatBytes(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
  let value = Math.max(0, num(bytes));
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}

// A Unix time as the calendar date, the same in every language.
export function formatDate(seconds) {
  return new Date(num(seconds) * 1000).toISOString().slice(0, 10);
}

// The facts a subscription row shows under its name: node count, traffic
// used out of the allowance, expiry, last update; `now` in Unix seconds.
export function subscriptionFacts(row, t, now) {
  const facts = [t('proxies.subNodes', { count: row.nodeCount })];
  const used = row.upload + row.download;
  if (row.total > 0) facts.push(t('proxies.subUsage', { used: formatBytes(used), total: formatBytes(row.total) }));
  else if (used > 0) facts.push(t('proxies.subUsageUnlimited', { used: formatBytes(used) }));
  if (row.expireAt > 0) {
    facts.push(t(row.expireAt < now ? 'proxies.subExpired' : 'proxies.subExpires', { date: formatDate(row.expireAt) }));
  }
  facts.push(row.updatedAt > 0 ? t('proxies.subUpdatedAt', { date: formatDate(row.updatedAt) }) : t('proxies.subNever'));
  return facts;
}

// How far a latency test started at `startedAt` (Unix seconds) has come:
// the nodes with a result from that moment on, out of all nodes.
export function latencyProgress(state, startedAt) {
  const nodes = arr(proxyState(state).nodes).filter((n) => n && typeof n.id === 'string');
  const done = nodes.filter((n) => num(n.testedAt) >= startedAt).length;
  return { testing: bool(proxyState(state).testing), done, total: nodes.length };
}
