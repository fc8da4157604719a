// Writes the programs' .ico from the program's mark (web/pictures/quillet-mark.svg), rendered with
// the pages' own SVG renderer: 32-bit bitmaps for the small sizes, which every icon reader takes,
// and PNG for 256 pixels, as Windows' own icons carry it.
//   node make_icon.mjs <web folder> <output.ico>
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const web = resolve(process.argv[2]);
const output = process.argv[3];
const { Resvg } = createRequire(join(web, 'package.json'))('@resvg/resvg-js');
const svg = readFileSync(join(web, 'pictures', 'quillet-mark.svg'));
const SIZES = [16, 20, 24, 32, 40, 48, 64, 256];

function render(size) {
  const image = new Resvg(svg, { fitTo: { mode: 'width', value: size } }).render();
  if (image.width !== size || image.height !== size) throw new Error(`the mark rendered ${image.width}x${image.height}, not ${size}`);
  return image;
}

// A DIB as icons hold it: the header gives twice the height (colour rows, then the mask rows),
// rows run bottom-up in BGRA; the mask stays clear since the alpha channel decides.
function bitmap(image) {
  const size = image.width;
  const maskRow = Math.ceil(size / 32) * 4;
  const out = Buffer.alloc(40 + size * size * 4 + maskRow * size);
  out.writeUInt32LE(40, 0);
  out.writeInt32LE(size, 4);
  out.writeInt32LE(size * 2, 8);
  out.writeUInt16LE(1, 12);
  out.writeUInt16LE(32, 14);
  out.writeUInt32LE(size * size * 4 + maskRow * size, 20);
  const pixels = image.pixels;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const from = (y * size + x) * 4;
      const to = 40 + ((size - 1 - y) * size + x) * 4;
      out[to] = pixels[from + 2];
      out[to + 1] = pixels[from + 1];
      out[to + 2] = pixels[from];
      out[to + 3] = pixels[from + 3];
    }
  }
  return out;
}

const images = SIZES.map((size) => {
  const image = render(size);
  return { size, data: size >= 256 ? Buffer.from(image.asPng()) : bitmap(image) };
});
const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach(({ size, data }, i) => {
  const entry = 6 + 16 * i;
  header[entry] = size >= 256 ? 0 : size;
  header[entry + 1] = size >= 256 ? 0 : size;
  header.writeUInt16LE(1, entry + 4);
  header.writeUInt16LE(32, entry + 6);
  header.writeUInt32LE(data.length, entry + 8);
  header.writeUInt32LE(offset, entry + 12);
  offset += data.length;
});
writeFileSync(output, Buffer.concat([header, ...images.map((image) => image.data)]));
