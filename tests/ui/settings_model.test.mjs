import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  clearRequest, kSettingsSections, languageChoices, linksModel, searchChoices, spacesSection, webDarkExceptions,
} from '../../ui/shared/settings_model.js';
import { openWithChoices } from '../../ui/shared/sheet_model.js';

test('the settings sections keep their order and the list stays open to later sections', () => {
  assert.deepEqual(kSettingsSections.slice(0, 3), ['appearance', 'language', 'search']);
  assert.ok(kSettingsSections.includes('privacy') && kSettingsSections.includes('updates'));
});

test('the language choices start with the system and skip nameless entries', () => {
  const choices = languageChoices({ languages: [{ id: 'en', name: 'English' }, { name: 'nobody' }, { id: 'zh-Hant' }] });
  assert.deepEqual(choices.map((c) => c.value), ['system', 'en', 'zh-Hant']);
  assert.equal(choices[2].label, 'zh-Hant');
});

test('the custom engine is offered only once an address is stored or it is in force', () => {
  const engines = [{ id: 'bing', name: 'Bing' }, { id: '', name: 'broken' }];
  assert.deepEqual(searchChoices({ searchEngines: engines, settings: {} }).map((c) => c.value), ['bing']);
  assert.deepEqual(searchChoices({ searchEngines: engines, settings: { customSearchUrl: 'https://x/?q=%s' } }).map((c) => c.value),
    ['bing', 'custom']);
});

test('a clearing request carries only a known range and true flags', () => {
  assert.deepEqual(clearRequest({ range: 'decade', history: 1, cookies: true, spaceId: 's1' }),
    { spaceId: 's1', range: 'hour', history: false, cookies: true, cache: false });
  assert.equal(clearRequest({ range: 'all' }).range, 'all');
});

test('a key press becomes the browser\'s shortcut text, by the key\'s place on the keyboard', async () => {
  const { acceleratorOf } = await import('../../ui/shared/settings_model.js');
  const cases = [
    [{ code: 'KeyY', key: 'Y', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+Y'],
    // A layout that puts another letter there still records the place.
    [{ code: 'KeyZ', key: 'y', ctrlKey: true }, 'Ctrl+Z'],
    [{ code: 'Digit4', altKey: true }, 'Alt+4'],
    [{ code: 'F12' }, 'F12'],
    [{ code: 'ArrowLeft', altKey: true, metaKey: true }, 'Alt+Cmd+Left'],
    [{ code: 'Comma', ctrlKey: true }, 'Ctrl+,'],
    [{ code: 'Backslash', ctrlKey: true }, 'Ctrl+\\'],
    [{ code: 'Escape', ctrlKey: true }, 'Ctrl+Escape'],
    // Keys without a name keep their code, for the browser to refuse.
    [{ code: 'NumpadAdd', ctrlKey: true }, 'Ctrl+NumpadAdd'],
    [{ code: 'ShiftLeft', shiftKey: true }, null],
    [{ code: 'ControlRight', ctrlKey: true }, null],
    [{ code: '' }, null],
  ];
  for (const [event, text] of cases) assert.equal(acceleratorOf(event), text, JSON.stringify(event));
});

test('the shortcut editor says what happened to the keys', async () => {
  const { shortcutOutcome } = await import('../../ui/shared/settings_model.js');
  const nameOf = (id) => `<${id}>`;
  assert.deepEqual(shortcutOutcome({ ok: true, taken: [] }, 'history', 'Ctrl+Y', nameOf),
    { key: 'settings.shortcut.assigned', args: { keys: 'Ctrl+Y', name: '<history>' }, problem: false });
  assert.deepEqual(shortcutOutcome({ ok: true, taken: ['tab.new', 3, 'find'] }, 'history', 'Ctrl+T', nameOf).args.others,
    '<tab.new>, <find>');
  for (const problem of ['unknown', 'key', 'modifier', 'reserved']) {
    const outcome = shortcutOutcome({ ok: false, problem }, 'history', 'Ctrl+C', nameOf);
    assert.equal(outcome.key, `settings.shortcut.problem.${problem}`);
    assert.equal(outcome.problem, true);
  }
  assert.equal(shortcutOutcome(null, 'history', 'X', nameOf).key, 'settings.shortcut.problem.key');
});

test('the spaces section lists each space with its own account folders only', () => {
  const state = {
    activeSpaceId: 'home',
    spaces: [{ id: 'work', name: 'Work', color: '#3366ff' }, { name: 'no id' }, { id: 'home', name: 'Home', color: '#ff8800' }],
    folders: [
      { id: 'alice', spaceId: 'work', name: 'Alice', isolated: true, color: '' },
      { id: 'group', spaceId: 'work', name: 'Group', isolated: false },
      { id: 'bob', spaceId: 'home', name: 'Bob', isolated: true, color: '#00aa55' },
      { id: 'carol', spaceId: 'work', name: 'Carol', isolated: true, color: '#aa00aa' },
      { id: 'stray', spaceId: 'gone', name: 'Stray', isolated: true },
      null,
    ],
  };
  const spaces = spacesSection(state);
  assert.deepEqual(spaces.map((s) => [s.id, s.active, s.canDelete]), [['work', false, true], ['home', true, true]]);
  // An account without a colour wears its space's; group folders and
  // folders of an unknown space are left out.
  assert.deepEqual(spaces[0].accounts, [
    { id: 'alice', name: 'Alice', color: '#3366ff' }, { id: 'carol', name: 'Carol', color: '#aa00aa' }]);
  assert.deepEqual(spaces[1].accounts.map((a) => a.id), ['bob']);
  // The last space left cannot be deleted; an empty state lists nothing.
  assert.equal(spacesSection({ spaces: [{ id: 'work' }] })[0].canDelete, false);
  assert.deepEqual(spacesSection(undefined), []);
});

test('the links section names every place a link can open and each remembered site with its place', () => {
  const state = {
    spaces: [{ id: 's1', name: 'Home' }, { id: 's2', name: 'Work' }],
    folders: [{ id: 'f1', name: 'Mail', isolated: true, spaceId: 's2' }, { id: 'g1', name: 'Group', spaceId: 's2' }],
    settings: { externalOpen: 'f1', siteSessions: { 'z.example': 's1', 'a.example': 'f1', 'gone.example': 'old', '': 's1' } },
  };
  const model = linksModel(state, openWithChoices(state));
  assert.equal(model.current, 'f1');
  assert.deepEqual(model.open.map((o) => o.value), ['ask', 'current', 's1', 's2', 'f1']);
  assert.deepEqual(model.open[4].args, { name: 'Mail (Work)' });
  assert.deepEqual(model.sites, [
    { host: 'a.example', target: 'Mail (Work)' }, { host: 'gone.example', target: '' }, { host: 'z.example', target: 'Home' },
  ]);
  // A setting naming nothing the list knows shows as "ask", as the browser treats it.
  assert.equal(linksModel({ settings: { externalOpen: 'nope' } }, []).current, 'ask');
  assert.deepEqual(webDarkExceptions({ settings: { webDarkExceptions: ['a.example', '', 3, 'b.example'] } }), ['a.example', 'b.example']);
});
