// Draws the three calibration pictures of the sample documents (landscape, portrait, detail)
// as PNG files into src/lab/pictures/. Run by hand when they are to change:
//   node scripts/calibration-pictures.mjs
import { writeFileSync } from 'node:fs';
import { crc32, deflateSync } from 'node:zlib';

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(width, height, pixel) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = pixel(x, y);
      rows[row + 1 + x * 3] = r;
      rows[row + 2 + x * 3] = g;
      rows[row + 3 + x * 3] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A soft gradient with a grid every `step` pixels and a frame, so that scaling shows.
const calibration = (width, height, step) => (x, y) => {
  if (x < 2 || y < 2 || x >= width - 2 || y >= height - 2) return [40, 44, 52];
  if (x % step === 0 || y % step === 0) return [255, 255, 255];
  const u = x / width;
  const v = y / height;
  return [Math.round(90 + 120 * u), Math.round(140 + 60 * v), Math.round(230 - 80 * u * v)];
};

const out = new URL('../src/lab/pictures/', import.meta.url);
writeFileSync(new URL('landscape.png', out), png(576, 324, calibration(576, 324, 36)));
writeFileSync(new URL('portrait.png', out), png(288, 512, calibration(288, 512, 32)));
// One-pixel checks in the middle show whether the picture is drawn at its own size.
writeFileSync(
  new URL('detail.png', out),
  png(256, 256, (x, y) => (x > 64 && x < 192 && y > 64 && y < 192 ? ((x + y) % 2 ? [0, 0, 0] : [255, 255, 255]) : calibration(256, 256, 16)(x, y))),
);
