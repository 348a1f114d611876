import { test } from 'node:test';
import assert from 'node:assert/strict';
import { canMoveFolderInto, dropZone, planDrop } from '../../ui/shared/dnd.js';
import { buildSidebar, indexSidebar } from '../../ui/shared/sidebar_model.js';
import { fixtureState } from './fixture.mjs';

const index = indexSidebar(buildSidebar(fixtureState()));
const tab = (id) => ({ kind: 'tab', id });
const folder = (id) => ({ kind: 'folder', id });
const space = (id) => ({ kind: 'space', id });
const move = (id, folderId, beforeId, spaceId = '') => ({ cmd: 'tab.move', id, spaceId, folderId, beforeId });
const fmove = (id, beforeId, parentId, spaceId = '') => {
  const m = { cmd: 'folder.move', id, spaceId, beforeId };
  if (parentId !== undefined) m.parentId = parentId;
  return m;
};

const cases = [
  // Tabs among tabs.
  ['loose tab before another loose tab', tab('t-new'), { kind: 'tab', id: 't-gh', zone: 'before' }, [move('t-new', '', 't-gh')]],
  ['loose tab after the last loose tab', tab('t-gh'), { kind: 'tab', id: 't-new', zone: 'after' }, [move('t-gh', '', '')]],
  ['dropping a tab where it already is does nothing', tab('t-gh'), { kind: 'tab', id: 't-news', zone: 'before' }, null],
  ['a tab onto itself does nothing', tab('t-gh'), { kind: 'tab', id: 't-gh', zone: 'after' }, null],
  ['loose tab beside a tab in a folder joins that folder', tab('t-news'), { kind: 'tab', id: 't-read1', zone: 'after' }, [move('t-news', 'f-read', 't-read2')]],
  ['tab into a folder', tab('t-gh'), { kind: 'folder', id: 'f-read', zone: 'into' }, [move('t-gh', 'f-read', '')]],
  ['tab into a nested folder of an account', tab('t-gh'), { kind: 'folder', id: 'f-wish', zone: 'before' }, [move('t-gh', 'f-wish', '')]],
  ['a tab into its own folder does nothing', tab('t-read1'), { kind: 'folder', id: 'f-read', zone: 'into' }, null],
  ['tab out of a folder to the end of the list', tab('t-read1'), { kind: 'end' }, [move('t-read1', '', '')]],
  ['the last loose tab to the end does nothing', tab('t-new'), { kind: 'end' }, null],
  // Pinning.
  ['a loose tab dropped on the pinned area is pinned', tab('t-gh'), { kind: 'pinned' }, [{ cmd: 'tab.pin', id: 't-gh', value: true }]],
  ['a tab dropped before a pinned tab is pinned there', tab('t-gh'), { kind: 'tab', id: 't-cal', zone: 'before' },
    [{ cmd: 'tab.pin', id: 't-gh', value: true }, move('t-gh', '', 't-cal')]],
  ['pinned tabs reorder among themselves', tab('t-shoppin'), { kind: 'pinned', id: 't-mail', zone: 'before' }, [move('t-shoppin', '', 't-mail')]],
  ['a pinned tab dropped in the list is unpinned first', tab('t-mail'), { kind: 'tab', id: 't-news', zone: 'before' },
    [{ cmd: 'tab.pin', id: 't-mail', value: false }, move('t-mail', '', 't-news')]],
  ['a pinned tab into a folder: the move unpins it', tab('t-cal'), { kind: 'folder', id: 'f-read', zone: 'into' }, [move('t-cal', 'f-read', '')]],
  // Other spaces.
  ['a tab onto another space moves there', tab('t-gh'), { kind: 'space', id: 's-work', zone: 'into' }, [move('t-gh', '', '', 's-work')]],
  ['a tab onto its own space does nothing', tab('t-gh'), { kind: 'space', id: 's-home', zone: 'into' }, null],
  ['a tab onto an unknown space does nothing', tab('t-gh'), { kind: 'space', id: 's-nope', zone: 'into' }, null],
  // Folders.
  ['a plain folder into an account', folder('f-read'), { kind: 'folder', id: 'f-shop', zone: 'into' }, [fmove('f-read', '', 'f-shop')]],
  ['a folder with children cannot go under another folder (three levels)', folder('f-shop'), { kind: 'folder', id: 'f-read', zone: 'into' }, null],
  ['an account cannot go inside another account', folder('f-alt'), { kind: 'folder', id: 'f-shop', zone: 'into' }, null],
  ['an account may go under a top-level plain folder', folder('f-alt'), { kind: 'folder', id: 'f-read', zone: 'into' }, [fmove('f-alt', '', 'f-read')]],
  ['a folder cannot go under its own child', folder('f-shop'), { kind: 'folder', id: 'f-wish', zone: 'into' }, null],
  ['a folder into its current parent does nothing', folder('f-wish'), { kind: 'folder', id: 'f-shop', zone: 'into' }, null],
  ['a folder before a top-level sibling', folder('f-alt'), { kind: 'folder', id: 'f-shop', zone: 'before' }, [fmove('f-alt', 'f-shop', '')]],
  ['a nested folder out beside a top-level folder', folder('f-wish'), { kind: 'folder', id: 'f-read', zone: 'after' }, [fmove('f-wish', 'f-alt', '')]],
  ['a folder after the last top-level folder', folder('f-shop'), { kind: 'folder', id: 'f-alt', zone: 'after' }, [fmove('f-shop', '', '')]],
  ['a folder dropped where it already is does nothing', folder('f-shop'), { kind: 'folder', id: 'f-read', zone: 'before' }, null],
  ['a folder dropped on a tab of another folder goes into it', folder('f-alt'), { kind: 'tab', id: 't-read1', zone: 'before' }, [fmove('f-alt', '', 'f-read')]],
  ['a nested folder to the end goes to the top level', folder('f-wish'), { kind: 'end' }, [fmove('f-wish', '', '')]],
  ['a folder onto another space', folder('f-read'), { kind: 'space', id: 's-lab', zone: 'into' }, [fmove('f-read', '', undefined, 's-lab')]],
  ['a folder cannot be pinned', folder('f-read'), { kind: 'pinned' }, null],
  // Spaces.
  ['a space before another', space('s-lab'), { kind: 'space', id: 's-home', zone: 'before' }, [{ cmd: 'space.move', id: 's-lab', beforeId: 's-home' }]],
  ['a space after the last one', space('s-home'), { kind: 'space', id: 's-lab', zone: 'after' }, [{ cmd: 'space.move', id: 's-home', beforeId: '' }]],
  ['a space where it already is does nothing', space('s-home'), { kind: 'space', id: 's-work', zone: 'before' }, null],
  ['a space onto a tab does nothing', space('s-work'), { kind: 'tab', id: 't-gh', zone: 'before' }, null],
  // Unknown things.
  ['an unknown tab', tab('t-none'), { kind: 'end' }, null],
  ['an unknown target kind', tab('t-gh'), { kind: 'toolbar' }, null],
];

for (const [name, source, target, expected] of cases) {
  test(`drop: ${name}`, () => {
    assert.deepEqual(planDrop(index, source, target), expected);
  });
}

test('folder nesting rules', () => {
  assert.equal(canMoveFolderInto(index, 'f-read', ''), true);
  assert.equal(canMoveFolderInto(index, 'f-read', 'f-wish'), false, 'nothing below the second level');
  assert.equal(canMoveFolderInto(index, 'f-read', 'f-none'), false);
  assert.equal(canMoveFolderInto(index, 'f-none', ''), false);
});

test('drop zones by pointer position', () => {
  const rows = [
    ['folder', 'tab', 2, 30, 'into'],
    ['folder', 'folder', 5, 30, 'before'],
    ['folder', 'folder', 15, 30, 'into'],
    ['folder', 'folder', 25, 30, 'after'],
    ['tab', 'tab', 10, 30, 'before'],
    ['tab', 'folder', 20, 30, 'after'],
    ['space', 'tab', 1, 30, 'into'],
    ['space', 'space', 20, 30, 'after'],
    ['tab', 'tab', 0, 0, 'after'],
  ];
  for (const [targetKind, sourceKind, offset, size, zone] of rows) {
    assert.equal(dropZone(targetKind, sourceKind, offset, size), zone, `${sourceKind} over ${targetKind} at ${offset}/${size}`);
  }
});

test('an item dragged from another space lands in the space shown now', () => {
  const home = buildSidebar(fixtureState());
  const homeIndex = indexSidebar(home);
  const workState = fixtureState();
  workState.activeSpaceId = 's-work';
  const work = indexSidebar(buildSidebar(workState));
  const gh = { kind: 'tab', id: 't-gh', item: homeIndex.tabs.get('t-gh') };
  const mail = { kind: 'tab', id: 't-mail', item: homeIndex.tabs.get('t-mail') };
  const shop = { kind: 'folder', id: 'f-shop', item: homeIndex.folders.get('f-shop') };
  const read = { kind: 'folder', id: 'f-read', item: homeIndex.folders.get('f-read') };
  const cases = [
    [gh, { kind: 'folder', id: 'f-ops', zone: 'into' }, [move('t-gh', 'f-ops', '', 's-work')]],
    [gh, { kind: 'tab', id: 't-w2', zone: 'before' }, [move('t-gh', '', 't-w2', 's-work')]],
    [gh, { kind: 'end' }, [move('t-gh', '', '', 's-work')]],
    [mail, { kind: 'end' }, [move('t-mail', '', '', 's-work')], 'a pinned tab is not unpinned first: it is opened anew'],
    [gh, { kind: 'pinned' }, null],
    [gh, { kind: 'space', id: 's-home', zone: 'into' }, null],
    [gh, { kind: 'space', id: 's-lab', zone: 'into' }, [move('t-gh', '', '', 's-lab')]],
    [read, { kind: 'folder', id: 'f-ops', zone: 'into' }, [fmove('f-read', '', 'f-ops', 's-work')]],
    [shop, { kind: 'folder', id: 'f-ops', zone: 'into' }, null, 'two levels below an account would be three'],
    [shop, { kind: 'end' }, [fmove('f-shop', '', '', 's-work')]],
    [shop, { kind: 'folder', id: 'f-ops', zone: 'before' }, [fmove('f-shop', 'f-ops', '', 's-work')]],
    [{ kind: 'tab', id: 't-gh' }, { kind: 'end' }, null, 'without its description an unknown tab cannot move'],
  ];
  for (const [source, target, expected, note] of cases) {
    assert.deepEqual(planDrop(work, source, target), expected, note || `${source.id} → ${JSON.stringify(target)}`);
  }
});
