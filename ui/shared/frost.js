// The frosted pictures behind a sheet, made once per picture. A CSS blur on
// the picture itself would be worked out again for every repaint over it,
// and with the browser's own pages drawn without the GPU each key typed in
// a sheet field repaints over the picture: the page would spend most of a
// frame blurring and fall behind fast typing. So the picture is blurred once
// into a small canvas, which each repaint then only scales.

// How a picture is frosted: a blur of about 14 CSS pixels and a little more
// colour, as the filter `blur(14px) saturate(1.15)` would give.
export const kFrostBlurPx = 14;
export const kFrostSaturation = 1.15;
// The blur runs on, and the canvas keeps, a picture this many times smaller
// each way.
const kShrink = 4;

// Three passes of a box blur of `radius` pixels over the RGBA `pixels` of a
// `width` x `height` picture, along rows and then columns: close to a
// Gaussian blur, at a cost that does not grow with the radius. Edge pixels
// stand in for what lies beyond the picture, so its borders do not darken.
export function boxBlur(pixels, width, height, radius) {
  if (radius < 1 || width < 1 || height < 1) return pixels;
  const line = new Float32Array(Math.max(width, height) * 4);
  // One blur of each of `count` lines of `length` pixels; line n starts at
  // pixel `first * n` and steps `step` pixels.
  const pass = (count, length, first, step) => {
    const last = length - 1;
    const span = 2 * radius + 1;
    for (let n = 0; n < count; n++) {
      const start = n * first;
      for (let i = 0; i < length; i++) {
        const at = (start + i * step) * 4;
        line[i * 4] = pixels[at];
        line[i * 4 + 1] = pixels[at + 1];
        line[i * 4 + 2] = pixels[at + 2];
        line[i * 4 + 3] = pixels[at + 3];
      }
      for (let c = 0; c < 4; c++) {
        // The sum of the window around the pixel before the first.
        let sum = 0;
        for (let i = -radius - 1; i < radius; i++) sum += line[Math.min(Math.max(i, 0), last) * 4 + c];
        for (let i = 0; i < length; i++) {
          sum += line[Math.min(i + radius, last) * 4 + c] - line[Math.max(i - radius - 1, 0) * 4 + c];
          pixels[(start + i * step) * 4 + c] = sum / span;
        }
      }
    }
  };
  for (let round = 0; round < 3; round++) {
    pass(height, width, width, 1);
    pass(width, height, 1, width);
  }
  return pixels;
}

// The saturate() filter of CSS over RGBA `pixels`, in place.
export function saturate(pixels, amount) {
  const s = amount;
  const m = [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s];
  for (let i = 0; i < pixels.length; i += 4) {
    const r = pixels[i];
    const g = pixels[i + 1];
    const b = pixels[i + 2];
    pixels[i] = m[0] * r + m[1] * g + m[2] * b;
    pixels[i + 1] = m[3] * r + m[4] * g + m[5] * b;
    pixels[i + 2] = m[6] * r + m[7] * g + m[8] * b;
  }
  return pixels;
}

// Draws `image` (loaded) frosted into `canvas`, shown `width` x `height` CSS
// pixels large at the screen's pixel ratio `ratio`. The canvas keeps the
// small picture the blur ran on and the page scales it up as it draws it:
// a repaint over the backdrop then reads a sixteenth of the pixels a
// full-size picture has, and the scaling smooths the blur further.
export function drawFrosted(canvas, image, width, height, ratio = 1) {
  canvas.width = Math.max(1, Math.round((width * ratio) / kShrink));
  canvas.height = Math.max(1, Math.round((height * ratio) / kShrink));
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
  // A box of width 2r+1 run three times has a standard deviation of
  // sqrt(r(r+1)), which is what the blur's radius means in CSS.
  const sigma = (kFrostBlurPx * ratio) / kShrink;
  const radius = Math.max(1, Math.round((Math.sqrt(4 * sigma * sigma + 1) - 1) / 2));
  saturate(boxBlur(data.data, canvas.width, canvas.height, radius), kFrostSaturation);
  ctx.putImageData(data, 0, 0);
}
