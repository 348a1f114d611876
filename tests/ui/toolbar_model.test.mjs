import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildToolbar, downloadSummary } from '../../ui/shared/toolbar_model.js';
import { forwardedKey, restingText, securityOf, splitAddress } from '../../ui/shared/omnibox.js';
import { routeBadge, routeDescription, routeLabel } from '../../ui/shared/route.js';
import { fixtureState } from './fixture.mjs';

const english = (key, args) => ({
  'route.direct': 'Direct', 'route.auto': 'Auto', 'route.autoNode': `Auto · ${args && args.name}`, 'route.blocked': 'Blocked',
  'route.blockedLong': 'Blocked long', 'route.via': `via ${args && args.route}`, 'route.inheritedFrom': `from ${args && args.name}`,
  'route.globalDefault': 'global',
})[key] || key;

test('the toolbar reflects the active page', () => {
  const vm = buildToolbar(fixtureState());
  assert.equal(vm.hasTab, true);
  assert.equal(vm.canBack, true);
  assert.equal(vm.canForward, false);
  assert.equal(vm.loading, true);
  assert.equal(vm.progress, 0.62);
  assert.equal(vm.security, 'secure');
  assert.equal(vm.resting, 'github.com/tarvok/browser/pulls');
  assert.equal(vm.bookmarked, true);
  assert.equal(vm.zoom, 110);
  assert.equal(vm.route.kind, 'direct', 'the toolbar always names the route, even a direct one');
  assert.equal(vm.login.account, false);
  assert.equal(vm.updateReady, true);
  assert.equal(vm.downloads.running, 1);
  assert.equal(vm.downloads.fraction, 0.42);
});

test('a tab in an account shows the account and its route', () => {
  const state = fixtureState();
  const folder = state.folders.find((f) => f.id === 'f-shop');
  Object.assign(state.active, { id: 't-shop1', session: 'f-shop', folderId: 'f-shop', proxy: folder.resolvedProxy });
  const vm = buildToolbar(state);
  assert.deepEqual(vm.login, { id: 'f-shop', name: 'Shopping', color: '#E36397', account: true });
  assert.equal(vm.route.name, 'Tokyo 02');
  // The picker behind the badge changes the account's own route, not its space's.
  assert.deepEqual(vm.routeTarget, { folderId: 'f-shop' });
  // The exit-address check asks for the tab's own network context.
  state.active.networkContext = 'f-shop';
  assert.deepEqual(buildToolbar(state).exitContext, { spaceId: state.active.spaceId, folderId: 'f-shop', key: 'f-shop' });
});

test('without an active tab the toolbar is a search field with nothing to go back to', () => {
  const state = fixtureState();
  state.active = {};
  const vm = buildToolbar(state);
  assert.equal(vm.hasTab, false);
  assert.equal(vm.newtab, true);
  assert.equal(vm.canBookmark, false);
  assert.equal(vm.security, 'search');
  assert.equal(vm.route, null);
  assert.equal(vm.exitContext, null);
  assert.equal(vm.progress, 1);
  assert.equal(buildToolbar(null).hasTab, false);
});

test('downloads: running count and overall fraction, unknown sizes spin', () => {
  assert.deepEqual(downloadSummary([]), { running: 0, finished: 0, count: 0, fraction: 0 });
  const mixed = downloadSummary([
    { state: 'in_progress', received: 50, total: 100 },
    { state: 'in_progress', received: 25, total: 100 },
    { state: 'complete', received: 10, total: 10 },
    { state: 'canceled' },
  ]);
  assert.equal(mixed.running, 2);
  assert.equal(mixed.finished, 1);
  assert.equal(mixed.fraction, 0.375);
  assert.equal(downloadSummary([{ state: 'in_progress', received: 9, total: -1 }]).fraction, -1);
});

test('omnibox: security, resting text and the address split', () => {
  assert.equal(securityOf({ url: 'http://a.test/' }), 'insecure');
  // The lock follows the certificate check of a committed page, not the scheme.
  assert.equal(securityOf({ url: 'https://a.test/', secure: true }), 'secure');
  assert.equal(securityOf({ url: 'https://a.test/', secure: false }), 'insecure', 'a refused certificate or a failed load');
  assert.equal(securityOf({ url: 'https://a.test/', secure: false, loading: true }), 'pending');
  assert.equal(securityOf({ url: 'https://a.test/' }), 'insecure');
  assert.equal(securityOf({ url: 'file:///tmp/x' }), 'internal');
  assert.equal(securityOf({ url: 'https://a.test/', newtab: true }), 'search');
  assert.equal(restingText({ url: 'https://a.test/' }), 'a.test');
  assert.equal(restingText({ url: 'https://a.test/b/' }), 'a.test/b/');
  assert.equal(restingText({ url: 'http://a.test/' }), 'http://a.test/', 'an insecure scheme stays visible');
  assert.equal(restingText({ url: 'x', newtab: true }), '');
  assert.deepEqual(splitAddress('https://a.test:8/p?q#f'), { prefix: 'https://', host: 'a.test:8', suffix: '/p?q#f' });
  assert.deepEqual(splitAddress('about:blank'), { prefix: '', host: 'about:blank', suffix: '' });
});

test('omnibox: which keys go to the suggestion list', () => {
  const cases = [
    [{ key: 'ArrowDown' }, false, 'ArrowDown'],
    [{ key: 'ArrowDown', shiftKey: true }, true, ''],
    [{ key: 'Enter' }, false, 'Enter'],
    [{ key: 'Enter', isComposing: true }, true, ''],
    [{ key: 'Escape' }, false, 'Escape'],
    [{ key: 'Tab' }, false, ''],
    [{ key: 'Tab' }, true, 'Tab'],
    [{ key: 'a' }, true, ''],
    [{ key: 'PageDown' }, true, 'PageDown'],
  ];
  for (const [event, open, expected] of cases) assert.equal(forwardedKey(event, open), expected, JSON.stringify([event, open]));
});

test('route badges and their texts', () => {
  const node = { id: 'n', name: 'Tokyo', flag: 'JP', latency: 40 };
  const cases = [
    [{ mode: 'direct', inherited: false }, {}, null],
    [{ mode: 'direct', inherited: true }, { inherited: true, direct: true }, 'Direct'],
    [{ mode: 'node', inherited: false, active: true, node }, {}, 'Tokyo'],
    [{ mode: 'node', inherited: true, active: true, node }, {}, null],
    // A removed node with the kill switch off: its traffic goes direct.
    [{ mode: 'node', rule: 'db97bff8cd94', inherited: false, active: false }, {}, 'Direct'],
    [{ mode: 'auto', inherited: false, active: true, node }, {}, 'Auto · Tokyo'],
    [{ mode: 'auto', inherited: false, active: false }, {}, 'Direct'],
    [{ mode: 'node', inherited: true, blocked: true }, {}, 'Blocked'],
    [null, { direct: true }, null],
  ];
  for (const [route, options, label] of cases) {
    const badge = routeBadge(route, options);
    assert.equal(badge ? routeLabel(badge, english) : null, label, JSON.stringify(route));
  }
  assert.equal(routeBadge({ mode: 'node', rule: 'x', active: false }).kind, 'unavailable');
  assert.equal(routeDescription(routeBadge({ mode: 'node', rule: 'x', active: false }), english), 'route.nodeGone');
  // A node whose last test failed is still the route, marked.
  const failed = routeBadge({ mode: 'node', active: true, node: { ...node, latency: 0 } });
  assert.deepEqual([routeLabel(failed, english), failed.failed], ['Tokyo', true]);
  assert.equal(routeDescription(failed, english), 'via Tokyo · route.testFailed');
  assert.equal(routeBadge({ mode: 'node', active: true, node: { ...node, latency: -1 } }).failed, false, 'an untested node');
  const inherited = routeBadge({ mode: 'node', inherited: true, active: true, node, sourceName: 'Work' }, { inherited: true });
  assert.equal(routeDescription(inherited, english), 'via Tokyo · from Work');
  const global = routeBadge({ mode: 'direct', inherited: true, sourceKind: 'global' }, { inherited: true, direct: true });
  assert.equal(routeDescription(global, english), 'via Direct · global');
});

test('text on palette colours picks the ink that reads', async () => {
  const { contrastRatio, inkOn } = await import('../../ui/shared/values.js');
  for (const color of ['#6E7BF2', '#F08A5D', '#3FB68B', '#E36397', '#9B7BEA', '#E2B33C', '#3AA8C9', '#7C8798']) {
    const ink = inkOn(color);
    const other = ink === '#000000' ? '#ffffff' : '#000000';
    assert.ok(contrastRatio(color, ink) >= contrastRatio(color, other), color);
  }
  assert.equal(inkOn('#E2B33C'), '#000000');
  assert.equal(inkOn('#1E1E20'), '#ffffff');
});

test('the window text colours keep 4.5:1 on both window backgrounds', async () => {
  const { contrastRatio } = await import('../../ui/shared/values.js');
  const { readFileSync } = await import('node:fs');
  const css = readFileSync(new URL('../../ui/shared/tokens.css', import.meta.url), 'utf8');
  const light = css.slice(0, css.indexOf('[data-appearance="dark"]'));
  const dark = css.slice(css.indexOf('[data-appearance="dark"]'));
  const value = (block, name) => block.match(new RegExp(`${name}: (#[0-9A-Fa-f]{6});`))[1];
  for (const block of [light, dark]) {
    for (const bg of ['--bg-window', '--bg-newtab']) {
      for (const fg of ['--fg', '--fg-muted', '--danger']) {
        const ratio = contrastRatio(value(block, fg), value(block, bg));
        assert.ok(ratio >= 4.5, `${fg} on ${bg}: ${ratio.toFixed(2)}`);
      }
    }
  }
});

test('pinned, enabled extensions get toolbar buttons; a store page offers its extension', () => {
  const state = fixtureState();
  state.extensions.push({ id: 'off', name: 'Off', enabled: false, pinned: true, icon: 'https://evil.test/i.png' });
  state.active.installableExtension = 'cfhdojbkjhnklbpkdaibdccddilifddb';
  const vm = buildToolbar(state);
  assert.deepEqual(vm.extensions, [{ id: 'abcdefghijklmnopabcdefghijklmnop', name: 'Translator', icon: '', popup: true,
    badge: '', badgeColor: '#d93025' }]);
  assert.deepEqual(vm.overflowExtensions.map((e) => e.name), ['Hidden']);
  // What the action API set: the title names the button, the badge is cut to
  // four characters; an unpinned extension waits in the overflow tray.
  state.extensions.push({ id: 'b', name: 'Counter', title: 'Counter: 3 new', enabled: true, pinned: false,
    badge: '12345', badgeColor: '#00ff00', popup: false });
  assert.deepEqual(buildToolbar(state).overflowExtensions.slice(1), [{ id: 'b', name: 'Counter: 3 new', icon: '', popup: false,
    badge: '1234', badgeColor: '#00ff00' }]);
  assert.equal(vm.installableExtension, 'cfhdojbkjhnklbpkdaibdccddilifddb');
  state.active = {};
  assert.equal(buildToolbar(state).installableExtension, '');
});

test('accent text and primary buttons keep 4.5:1 for every palette colour in both appearances', async () => {
  const { contrastRatio, inkOn, readableOn } = await import('../../ui/shared/values.js');
  for (const color of ['#6E7BF2', '#F08A5D', '#3FB68B', '#E36397', '#9B7BEA', '#E2B33C', '#3AA8C9', '#7C8798', '#4B7BEC', '#FFFFFF', '#000000']) {
    for (const background of ['#F4F4F2', '#1E1E20']) {
      const text = readableOn(color, background);
      assert.ok(contrastRatio(text, background) >= 4.5, `${color} text on ${background}`);
    }
    assert.ok(contrastRatio(color, inkOn(color)) >= 4.5, `button ${color}`);
  }
  assert.equal(readableOn('#1C1C1F', '#F4F4F2'), '#1c1c1f', 'a colour that reads already stays');
});
