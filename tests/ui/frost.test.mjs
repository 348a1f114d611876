import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boxBlur, saturate } from '../../ui/shared/frost.js';

// A width x height RGBA picture whose pixel (x, y) is colour(x, y).
function picture(width, height, colour) {
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) pixels.set(colour(x, y), (y * width + x) * 4);
  }
  return pixels;
}

test('the blur softens an edge into a gradient, keeps flat colour and the picture borders as they are', () => {
  const width = 40;
  const height = 6;
  const edge = picture(width, height, (x) => (x < 20 ? [0, 0, 0, 255] : [255, 255, 255, 255]));
  boxBlur(edge, width, height, 3);
  const row = (y) => Array.from({ length: width }, (_, x) => edge[(y * width + x) * 4]);
  const middle = row(3);
  for (let x = 1; x < width; x++) assert.ok(middle[x] >= middle[x - 1], `rises monotonically at ${x}`);
  assert.ok(middle[18] > 0 && middle[18] < 128 && middle[21] > 128 && middle[21] < 255, 'the edge is soft');
  // Far from the edge, and at the picture's own borders, nothing darkens.
  assert.equal(middle[0], 0);
  assert.equal(middle[width - 1], 255);
  assert.deepEqual(row(0), middle, 'the top row is blurred like the others');
  for (let i = 3; i < edge.length; i += 4) assert.equal(edge[i], 255, 'opacity stays');

  const flat = picture(7, 5, () => [10, 120, 200, 255]);
  boxBlur(flat, 7, 5, 4);
  assert.deepEqual(Array.from(flat), Array.from(picture(7, 5, () => [10, 120, 200, 255])));
});

test('saturation leaves greys alone and pushes colours away from grey, as CSS saturate() does', () => {
  const grey = Uint8ClampedArray.from([90, 90, 90, 255]);
  assert.deepEqual(Array.from(saturate(grey, 1.15)), [90, 90, 90, 255]);
  const colour = Uint8ClampedArray.from([200, 100, 50, 255]);
  saturate(colour, 1.15);
  // saturate(1.15) of rgb(200, 100, 50), worked out from the filter's matrix.
  assert.deepEqual(Array.from(colour), [212, 97, 40, 255]);
  const same = Uint8ClampedArray.from([200, 100, 50, 255]);
  assert.deepEqual(Array.from(saturate(same, 1)), [200, 100, 50, 255]);
});
