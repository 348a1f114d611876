import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spaceGlyph, spaceIconName } from '../../ui/shared/ui_kit.js';

// What a space's glyph shows: the sprite symbol it uses, or its text.
function shown(space) {
  const glyph = spaceGlyph(space);
  if (glyph.tag === 'svg') return `#${glyph.children[0].props.href.split('#')[1]}`;
  return glyph.children.map((child) => child.text).join('');
}

test('every icon name draws a glyph: known names, their aliases, and the default for an unknown one', () => {
  const cases = [
    [{ icon: 'i:house', name: 'Personal' }, '#sp-house'],
    [{ icon: 'i:briefcase', name: 'New Workspace' }, '#sp-work'],
    [{ icon: 'i:Briefcase', name: 'x' }, '#sp-work'],
    [{ icon: 'i:rocket-ship', name: 'x' }, '#sp-globe'],
    [{ icon: 'i:', name: 'x' }, '#sp-globe'],
    [{ icon: '', name: 'Work' }, 'W'],
    [{ icon: '🚀', name: 'x' }, '🚀'],
    [{ icon: '🇯🇵', name: 'x' }, '🇯🇵'],
    [{ icon: 'ABCDEFGHIJ', name: 'x' }, 'AB'],
  ];
  for (const [space, expected] of cases) assert.equal(shown(space), expected, JSON.stringify(space));
  assert.equal(spaceIconName('i:briefcase'), 'work');
  assert.equal(spaceIconName('🚀'), '');
});
