import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { engineName, fillPlaceholders, setBundle, t } from '../../ui/shared/l10n.js';
import { kEnglish } from '../../ui/shared/messages_en.js';

const placeholders = (text) => [...text.matchAll(/\{\{([a-zA-Z]+)\}\}/g)].map((m) => m[1]).sort();

test('messages come from the bundle, then the English defaults, then the key itself', () => {
  setBundle({ language: 'zh-Hans', messages: { 'toolbar.back': '后退' } });
  assert.equal(t('toolbar.back'), '后退');
  assert.equal(t('toolbar.forward'), 'Forward');
  assert.equal(t('no.such.key'), 'no.such.key');
  setBundle({ messages: { 'toolbar.back': 42 } });
  assert.equal(t('toolbar.back'), 'Back', 'a message that is not text counts as missing');
  setBundle(null);
  assert.equal(t('toolbar.back'), 'Back');
});

test('placeholders are filled in name order, every occurrence', () => {
  assert.equal(fillPlaceholders('{{a}} and {{a}}, {{b}}', { b: 2, a: 1 }), '1 and 1, 2');
  // Text inserted for one name is searched again by the later names.
  assert.equal(fillPlaceholders('{{a}}', { a: '{{b}}', b: 'x' }), 'x');
  assert.equal(fillPlaceholders('{{b}}', { b: '{{a}}', a: 'x' }), '{{a}}');
  assert.equal(fillPlaceholders('no args', undefined), 'no args');
  setBundle({ messages: {} });
  assert.equal(t('sidebar.closeTab', { title: 'Inbox' }), 'Close Inbox');
});

test('engine names: the localised message when there is one, else the built-in name', () => {
  setBundle({ messages: { 'engine.baidu': '百度' } });
  assert.equal(engineName('baidu', 'Baidu'), '百度');
  assert.equal(engineName('bing', 'Bing'), 'Bing');
});

test('the language files carry every key of the pages, with the same placeholders', () => {
  const shipped = (name) => JSON.parse(readFileSync(new URL(`../../ui/locales/${name}`, import.meta.url), 'utf8'));
  const english = shipped('en.json');
  for (const [key, text] of Object.entries(kEnglish)) assert.equal(english[key], text, `en.json ${key}`);
  for (const name of ['zh-Hans.json', 'zh-Hant.json']) {
    const messages = shipped(name);
    for (const key of Object.keys(kEnglish)) {
      assert.equal(typeof messages[key], 'string', `${name} lacks ${key}`);
      assert.ok(messages[key].trim(), `${name} ${key} is empty`);
      assert.deepEqual(placeholders(messages[key]), placeholders(kEnglish[key]), `${name} ${key}`);
    }
  }
});

test('every key the pages use has English text', () => {
  const sources = ['toolbar.js', 'sidebar.js', 'sheet.js', 'newtab/newtab.js', 'shared/route.js', 'shared/ui_kit.js', 'shared/toolbar_model.js', 'shared/sheet_model.js',
    'shared/agents_section.js', 'shared/agents_model.js', 'shared/extensions_section.js', 'sheet_proxies.js', 'shared/proxies_model.js', 'sheet_settings.js', 'sheet_library.js', 'shared/links_section.js'];
  const used = new Set();
  for (const source of sources) {
    const text = readFileSync(new URL(`../../ui/${source}`, import.meta.url), 'utf8');
    for (const match of text.matchAll(/\bt\('([a-zA-Z]+\.[a-zA-Z.]+)'/g)) used.add(match[1]);
    // Keys handed around in tables and view models rather than written at a call.
    for (const match of text.matchAll(/(?:[a-zA-Z]+Key: |: )'((?:omnibox|route|sheet|confirm|proxy|proxies)\.[a-zA-Z]+)'/g)) used.add(match[1]);
  }
  for (const key of used) assert.ok(key in kEnglish, `no English text for ${key}`);
});

test('counts take the plural form of the language: "1 tab", "2 tabs", and the Chinese forms', () => {
  const shipped = (name) => JSON.parse(readFileSync(new URL(`../../ui/locales/${name}`, import.meta.url), 'utf8'));
  const english = shipped('en.json');
  const cases = [
    ['en', 'sidebar.tabCount', { count: 1 }, '1 tab'],
    ['en', 'sidebar.tabCount', { count: 0 }, '0 tabs'],
    ['en', 'sidebar.tabCount', { count: 2 }, '2 tabs'],
    ['en', 'proxies.subNodes', { count: 1 }, '1 node'],
    ['en', 'agents.checked', { count: 1 }, '1 tool answers'],
    ['en', 'proxy.imported', { added: 1, skipped: 2 }, 'Imported 1 node (2 not supported).'],
    ['en', 'proxy.imported', { added: 3, skipped: 1 }, 'Imported 3 nodes (1 not supported).'],
    ['zh-Hans', 'sidebar.tabCount', { count: 1 }, '1 个标签页'],
    ['zh-Hant', 'switch.tabs', { count: 1 }, '1 個分頁'],
  ];
  for (const [language, key, args, expected] of cases) {
    const messages = language === 'en' ? english : { ...english, ...shipped(`${language}.json`) };
    setBundle({ language, messages });
    assert.equal(t(key, args), expected, `${language} ${key} ${JSON.stringify(args)}`);
  }
  // The page's own English serves when the bundle has no plural form.
  setBundle({ language: 'en', messages: {} });
  assert.equal(t('switch.tabs', { count: 1 }), '1 tab');
  setBundle({});
});
