import { test } from 'node:test';
import assert from 'node:assert/strict';
import { confirmPlan, findCountText, folderCreateRequest, folderDraft, routeChoices } from '../../ui/shared/sheet_model.js';

const state = {
  activeSpaceId: 's1',
  spaces: [{ id: 's1', name: 'Work', tabCount: 3 }, { id: 's2', name: 'Home', tabCount: 1 }],
  folders: [
    { id: 'f-acc', spaceId: 's2', name: 'Client', isolated: true, color: '#3FB68B', proxy: 'direct', tabCount: 2 },
    { id: 'f-grp', spaceId: 's1', name: 'Reading', isolated: false, color: 'teal', tabCount: 0 },
  ],
  tabs: [{ id: 't1', spaceId: 's2', folderId: '' }],
  proxy: { nodes: [{ id: 'n1', name: 'Tokyo', flag: '🇯🇵' }, { id: '', name: 'broken' }] },
};
const t = (key, args) => `${key}${args ? JSON.stringify(args) : ''}`;

test('route choices: inherit, direct, automatic, then every usable node', () => {
  assert.deepEqual(routeChoices(state, 'space').map((c) => c.value), ['', 'direct', 'auto', 'n1']);
  assert.equal(routeChoices(state, 'space')[0].labelKey, 'proxy.inheritGlobal');
  assert.equal(routeChoices(state, 'folder')[0].labelKey, 'proxy.inherit');
  assert.equal(routeChoices(state, 'folder')[3].label, '🇯🇵 Tokyo');
});

test('a folder sheet edits the named folder, or starts a new one where it was asked for', () => {
  const cases = [
    { payload: { folderId: 'f-acc' }, editing: true, isolated: true, spaceId: 's2', color: '#3FB68B' },
    { payload: { folderId: 'f-grp' }, editing: true, isolated: false, spaceId: 's1', color: '' },
    { payload: { kind: 'account', spaceId: 's2' }, editing: false, isolated: true, spaceId: 's2', color: '' },
    { payload: { tabId: 't1' }, editing: false, isolated: false, spaceId: 's2', color: '' },
    { payload: { spaceId: 'gone' }, editing: false, isolated: false, spaceId: 's1', color: '' },
  ];
  for (const c of cases) {
    const draft = folderDraft(state, c.payload);
    assert.deepEqual([draft.editing, draft.isolated, draft.spaceId, draft.color], [c.editing, c.isolated, c.spaceId, c.color],
      JSON.stringify(c.payload));
  }
  const request = folderCreateRequest({ ...folderDraft(state, { tabId: 't1' }), name: '  News  ' }, { tabId: 't1' });
  assert.deepEqual(request.tabIds, ['t1']);
  assert.equal(request.name, 'News');
  assert.equal(request.openTabId, undefined);
});

test('a confirmation names what goes, and offers nothing for what cannot go', () => {
  const space = confirmPlan(state, { action: 'deleteSpace', spaceId: 's1' });
  assert.deepEqual(space.command, { cmd: 'space.delete', id: 's1' });
  assert.deepEqual(space.args, { name: 'Work', count: 3 });
  const account = confirmPlan(state, { action: 'deleteAccount', folderId: 'f-acc' });
  assert.deepEqual(account.command, { cmd: 'folder.delete', id: 'f-acc', closeTabs: true });
  assert.equal(confirmPlan({ ...state, spaces: [state.spaces[0]] }, { action: 'deleteSpace', spaceId: 's1' }), null,
    'the last space stays');
  assert.equal(confirmPlan(state, { action: 'deleteGroup', folderId: 'nope' }), null);
  assert.deepEqual(confirmPlan(state, { action: 'clearAccount', folderId: 'f-acc' }).command,
    { cmd: 'data.clear', spaceId: 'f-acc', range: 'all', history: false, cookies: true, cache: true });
  assert.equal(confirmPlan(state, { action: 'clearAccount', folderId: 'f-grp' }), null, 'a plain folder has no data of its own');
});

test('the find count reads "n of m", says when nothing matched, and is empty before a search', () => {
  assert.equal(findCountText({ count: 3, active: 2 }, 'x', t), 'find.count{"active":2,"count":3}');
  assert.equal(findCountText({ count: 0, active: 0 }, 'x', t), 'find.none');
  assert.equal(findCountText(null, 'x', t), '');
  assert.equal(findCountText({ count: 3, active: 1 }, '', t), '');
});
