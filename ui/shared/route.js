// Route badges: how a space's, folder's or the active tab's proxy route is
// shown. The browser describes every route (rule, mode, source, selected
// node, blocked by the kill switch); this turns one description into what a
// badge needs.

import { bool, obj, str } from './values.js';

// Options:
//   inherited: also show routes that come from further up (the toolbar and
//              the space switcher do; folders show only their own routes)
//   direct:    also show a direct route (the toolbar does, so the active
//              tab's route is always readable)
export function routeBadge(description, options = {}) {
  const route = obj(description);
  if (!Object.keys(route).length) return null;
  const mode = str(route.mode, 'direct');
  const inherited = bool(route.inherited);
  const node = route.node && typeof route.node === 'object' ? route.node : null;
  const source = { kind: str(route.sourceKind), id: str(route.sourceId), name: str(route.sourceName), inherited };
  if (bool(route.blocked)) {
    return { kind: 'blocked', flag: '', name: '', labelKey: 'route.blocked', source, rule: str(route.rule) };
  }
  if (inherited && !options.inherited) return null;
  if (mode === 'direct') {
    return options.direct ? { kind: 'direct', flag: '', name: '', labelKey: 'route.direct', source, rule: 'direct' } : null;
  }
  // A route whose node is gone (or that found none) with the kill switch
  // off sends its traffic direct: the badge says so, not the node's id.
  if (!node || !bool(route.active)) {
    return { kind: 'unavailable', flag: '', name: '', labelKey: 'route.direct', source, rule: str(route.rule), latency: -1 };
  }
  const name = str(node.name);
  const flag = str(node.flag);
  const latency = typeof node.latency === 'number' ? node.latency : -1;
  // A latency of 0 records that the node's last test failed.
  const failed = latency === 0;
  if (mode === 'auto') {
    return { kind: 'auto', flag, name, labelKey: 'route.auto', source, rule: str(route.rule), latency, failed };
  }
  return { kind: 'node', flag: flag || '\u{1F310}', name: name || str(route.rule), labelKey: '', source, rule: str(route.rule), latency, failed };
}

// The badge's visible text: the node's name, "Auto" with the node it picked,
// or the state's own word.
export function routeLabel(badge, t) {
  if (!badge) return '';
  switch (badge.kind) {
    case 'blocked':
    case 'direct':
    case 'unavailable':
      return t(badge.labelKey);
    case 'auto':
      return badge.name ? t('route.autoNode', { name: badge.name }) : t('route.auto');
    default:
      return badge.name;
  }
}

// The longer description for tooltips and screen readers.
export function routeDescription(badge, t) {
  if (!badge) return '';
  const label = routeLabel(badge, t);
  let base = badge.kind === 'blocked' ? t('route.blockedLong') : t('route.via', { route: label });
  if (badge.kind === 'unavailable') base = t('route.nodeGone');
  if (badge.failed) base = `${base} · ${t('route.testFailed')}`;
  if (badge.source.inherited && badge.source.name) return `${base} · ${t('route.inheritedFrom', { name: badge.source.name })}`;
  if (badge.source.inherited && badge.source.kind === 'global') return `${base} · ${t('route.globalDefault')}`;
  return base;
}
