import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';

const ui = new URL('../../ui/', import.meta.url);
const read = (path) => readFileSync(new URL(path, ui), 'utf8');
const kUiPages = ['toolbar.html', 'sidebar.html', 'sheet.html'];
const kPages = [...kUiPages, 'newtab/index.html'];

test('every page has a strict content security policy', () => {
  for (const page of kPages) {
    const html = read(page);
    const csp = html.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/);
    assert.ok(csp, `${page} has no policy`);
    const policy = csp[1];
    assert.match(policy, /script-src 'self'(;|$)/, page);
    assert.match(policy, /style-src 'self'(;|$)/, page);
    assert.match(policy, /object-src 'none'/, page);
    assert.doesNotMatch(policy, /unsafe-|https?:|\*/, page);
  }
});

test('no inline scripts, handlers or styles, and nothing from outside the origin', () => {
  for (const page of kPages) {
    const html = read(page);
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, `${page} has an inline script`);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, `${page} has an inline event handler`);
    assert.doesNotMatch(html, /\sstyle\s*=|<style/i, `${page} has inline style`);
    assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//, `${page} loads from elsewhere`);
  }
  const sources = readdirSync(new URL('shared/', ui)).filter((f) => /\.(js|css|svg)$/.test(f)).map((f) => `shared/${f}`);
  for (const file of [...sources, 'toolbar.js', 'sidebar.js', 'sheet.js', 'newtab/newtab.js']) {
    const text = read(file);
    assert.doesNotMatch(text, /url\(\s*['"]?https?:/, `${file} loads a remote resource`);
    assert.doesNotMatch(text, /\bimport\s[^;]*from\s+['"]https?:/, `${file} imports from elsewhere`);
  }
});

test('the zelto object exists before the first push: its script comes before the modules', () => {
  for (const page of kUiPages) {
    const html = read(page);
    const zelto = html.indexOf('src="shared/zelto.js"');
    const bundle = html.indexOf('src="shared/localization.js"');
    const module = html.indexOf('type="module"');
    assert.ok(zelto > 0 && zelto < bundle && bundle < module, page);
  }
  const newtab = read('newtab/index.html');
  assert.ok(newtab.indexOf('src="data.js"') < newtab.indexOf('type="module"'), 'data.js before the new-tab module');
});
