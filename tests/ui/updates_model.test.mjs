import { test } from 'node:test';
import assert from 'node:assert/strict';
import { releaseNotes, updateHint, updatesSection } from '../../ui/shared/updates_model.js';

const latest = { version: '9.0.0', date: '2026-12-01', page: 'https://example.test/r', notes: { en: ['One', 'Two'], 'zh-Hans': ['一'], fr: ['Un'] } };

test('release notes follow the language, then English, then whatever there is', () => {
  assert.deepEqual(releaseNotes(latest, 'zh-Hans'), ['一']);
  assert.deepEqual(releaseNotes(latest, 'fr-CA'), ['Un']);
  assert.deepEqual(releaseNotes(latest, 'de'), ['One', 'Two']);
  assert.deepEqual(releaseNotes({ notes: { ja: ['x', '', 5] } }, 'de'), ['x']);
  assert.deepEqual(releaseNotes({ notes: 'bad' }, 'en'), []);
});

test('the toolbar hint shows only while a release is offered, and says what a click does', () => {
  assert.equal(updateHint({ state: 'current', latest: null }, 'en'), null);
  assert.equal(updateHint({ state: 'checking', latest }, 'en'), null);
  assert.deepEqual(updateHint({ state: 'available', latest }, 'en'),
    { version: '9.0.0', notes: ['One', 'Two'], ready: false, command: 'update.openPage' });
  assert.equal(updateHint({ state: 'ready', latest }, 'en').command, 'update.install');
  assert.equal(updateHint('garbage', 'en'), null);
});

test('the updates section offers only the actions that can run now', () => {
  const cases = [
    [{ state: 'idle', latest: null }, ['update.check']],
    [{ state: 'checking', latest: null }, []],
    [{ state: 'available', latest, direct: false }, ['update.check', 'update.openPage']],
    [{ state: 'available', latest, direct: true }, ['update.check', 'update.download', 'update.openPage']],
    [{ state: 'downloading', latest, direct: true, received: 25, total: 100 }, ['update.cancel', 'update.openPage']],
    [{ state: 'ready', latest, direct: true }, ['update.install', 'update.openPage']],
    [{ state: 'error', latest, direct: true, error: 'update.errChecksum' }, ['update.check', 'update.download', 'update.openPage']],
  ];
  for (const [update, actions] of cases) assert.deepEqual(updatesSection(update, 'en').actions, actions, update.state);
  const downloading = updatesSection({ state: 'downloading', latest, direct: true, received: 25, total: 100 }, 'en');
  assert.equal(downloading.progress, 0.25);
  assert.equal(updatesSection({ state: 'downloading', latest, total: -1 }, 'en').progress, -1);
  assert.equal(updatesSection({ state: 'error', error: 'update.errNetwork' }, 'en').error, 'update.errNetwork');
});
