import { test } from 'node:test';
import assert from 'node:assert/strict';

import { clearRequest, kSettingsSections, languageChoices, searchChoices } from '../../ui/shared/settings_model.js';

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
