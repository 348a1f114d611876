import { test } from 'node:test';
import assert from 'node:assert/strict';
import { displayHost, resolveUserInput, searchTemplateUrl, urlEncodeComponent } from '../../ui/shared/input.js';
import { looksLikeAddress } from '../../ui/shared/suggest_model.js';

const kTemplate = 'https://search.test/s?q=%s';

test('typed text resolves like the address bar', () => {
  const cases = [
    ['', ''],
    ['   \t', ''],
    ['example.com', 'https://example.com'],
    ['  Example.COM/Path?x=1  ', 'https://Example.COM/Path?x=1'],
    ['localhost:3000', 'http://localhost:3000'],
    ['192.168.1.1/admin', 'http://192.168.1.1/admin'],
    ['999.1.1.1', 'http://999.1.1.1'],
    ['1.2.3', 'https://search.test/s?q=1.2.3'],
    ['[::1]:8080', 'http://[::1]:8080'],
    ['app.localhost', 'http://app.localhost'],
    ['http://x', 'http://x'],
    ['HTTPS://Example.com', 'HTTPS://Example.com'],
    ['about:blank', 'about:blank'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['tarvok://ui/settings', 'tarvok://ui/settings'],
    ['chrome-extension://abc/popup.html', 'chrome-extension://abc/popup.html'],
    ['hello world', 'https://search.test/s?q=hello+world'],
    ['a.b', 'https://search.test/s?q=a.b'],
    ['example.', 'https://search.test/s?q=example.'],
    ['.com', 'https://search.test/s?q=.com'],
    ['user@mail.example.org', 'https://user@mail.example.org'],
    ['例子.中国', 'https://例子.中国'],
    ['xn--fsqu00a.xn--fiqs8s', 'https://xn--fsqu00a.xn--fiqs8s'],
    ['site.c0m', 'https://search.test/s?q=site.c0m'],
    ['what is 1+1?', 'https://search.test/s?q=what+is+1%2B1%3F'],
  ];
  for (const [input, expected] of cases) assert.equal(resolveUserInput(input, kTemplate), expected, JSON.stringify(input));
});

test('search queries are form-encoded byte by byte', () => {
  assert.equal(urlEncodeComponent('a b-c._~'), 'a+b-c._~');
  assert.equal(urlEncodeComponent('&=/?#%+'), '%26%3D%2F%3F%23%25%2B');
  assert.equal(urlEncodeComponent('中文'), '%E4%B8%AD%E6%96%87');
  assert.equal(searchTemplateUrl('https://s.test/?q=%s&again=%s', 'x y'), 'https://s.test/?q=x+y&again=%s');
  assert.equal(searchTemplateUrl('https://s.test/?q=', 'x'), 'https://s.test/?q=x');
});

test('display hosts drop www. and keep everything else as written', () => {
  assert.equal(displayHost('https://www.Example.com:8443/a'), 'Example.com');
  assert.equal(displayHost('https://user:pw@host.test/x'), 'host.test');
  assert.equal(displayHost('about:blank'), 'about:blank');
  assert.equal(displayHost('http://[::1]:80/'), '[::1]');
  assert.equal(displayHost('https://www./'), '');
});

test('the suggestion list tells addresses from searches', () => {
  assert.equal(looksLikeAddress('example.com'), true);
  assert.equal(looksLikeAddress('tarvok://ui/'), true);
  assert.equal(looksLikeAddress('two words'), false);
  assert.equal(looksLikeAddress('nohost'), false);
});
