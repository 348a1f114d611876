import { test } from 'node:test';
import assert from 'node:assert/strict';
import { placeTooltip } from '../../ui/shared/tooltip.js';

test('a tooltip stays inside its page: below its control, above it at the bottom, never past the sides', () => {
  const page = { width: 240, height: 800 };
  const size = { width: 120, height: 24 };
  const at = (left, top, width = 30, height = 30) => ({ left, top, width, height, bottom: top + height });
  const cases = [
    ['below a control with room under it', at(100, 100), { left: 55, top: 136 }],
    ['above a switcher button at the page bottom', at(100, 760), { left: 55, top: 730 }],
    ['pulled in from the left edge', at(2, 100), { left: 4, top: 136 }],
    ['pulled in from the right edge', at(220, 100), { left: 116, top: 136 }],
  ];
  for (const [name, anchor, expected] of cases) assert.deepEqual(placeTooltip(anchor, size, page), expected, name);
});
