// Test image makers (see fixtures.hpp).
#include "image/fixtures.hpp"

#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quillet::image::fixtures {

namespace {

void put16(std::string& out, unsigned value, bool little) {
  if (little) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8 & 0xff);
  } else {
    out += static_cast<char>(value >> 8 & 0xff);
    out += static_cast<char>(value & 0xff);
  }
}

void put32(std::string& out, std::uint32_t value, bool little) {
  if (little) {
    put16(out, value & 0xffff, true);
    put16(out, value >> 16, true);
  } else {
    put16(out, value >> 16, false);
    put16(out, value & 0xffff, false);
  }
}

void put32be(std::string& out, std::uint32_t value) { put32(out, value, false); }
void put32le(std::string& out, std::uint32_t value) { put32(out, value, true); }

}  // namespace

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put32be(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put32be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
  return out;
}

std::string insert_after_ihdr(const std::string& png, const std::string& chunks) {
  constexpr std::size_t kAfterIhdr = 8 + 8 + 13 + 4;
  return png.substr(0, kAfterIhdr) + chunks + png.substr(kAfterIhdr);
}

std::string png_of(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  const unsigned channels = channel_count(image.color);
  png.format = (channels >= 3 ? PNG_FORMAT_FLAG_COLOR : 0u) | (has_alpha(image.color) ? PNG_FORMAT_FLAG_ALPHA : 0u) |
               (is_16_bit(image.color) ? PNG_FORMAT_FLAG_LINEAR : 0u);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    throw std::runtime_error(png.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    throw std::runtime_error(png.message);
  }
  out.resize(size);
  return out;
}

namespace {

void append_to_string(png_structp png, png_bytep data, std::size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void flush_nothing(png_structp) {}

}  // namespace

std::string interlaced_png_of(const Image& image) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_to_string, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (std::uint32_t y = 0; y < image.height; ++y) rows.push_back(const_cast<png_bytep>(image.row(y)));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string palette_png(bool transparent) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 2;
  png.height = 2;
  png.format = PNG_FORMAT_RGBA_COLORMAP;
  png.colormap_entries = 2;
  const std::uint8_t colormap[8] = {255, 0, 0, 255, 0, 0, 255, static_cast<std::uint8_t>(transparent ? 128 : 255)};
  const std::uint8_t indexes[4] = {0, 1, 1, 0};
  png_alloc_size_t size = 4096;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, indexes, 0, colormap)) {
    throw std::runtime_error(png.message);
  }
  out.resize(size);
  return out;
}

std::string png_header_only(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth) {
  std::string ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  ihdr += static_cast<char>(bit_depth);
  ihdr += static_cast<char>(color_type);
  ihdr.append(3, '\0');
  const std::string zeros(16, '\0');
  std::string idat(64, '\0');
  uLongf idat_size = idat.size();
  compress(reinterpret_cast<Bytef*>(idat.data()), &idat_size, reinterpret_cast<const Bytef*>(zeros.data()),
           zeros.size());
  idat.resize(idat_size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

std::string jpeg_of(std::uint32_t width, std::uint32_t height, int components, bool progressive,
                    std::string_view app1) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 60, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!app1.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  std::vector<unsigned char> row(std::size_t{width} * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        row[std::size_t{x} * components + c] =
            components == 4 ? 255 : static_cast<unsigned char>((x + cinfo.next_scanline + c * 40) % 256);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string webp_of(const Image& image, bool lossless, std::string_view exif) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = lossless ? 1 : 0;
  config.method = 0;
  config.quality = 50;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.use_argb = 1;
  const int stride = static_cast<int>(image.row_bytes());
  const int imported = image.color == ColorType::rgba8 ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                                                       : WebPPictureImportRGB(&picture, image.pixels.data(), stride);
  if (!imported) throw std::runtime_error("WebPPictureImport failed");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) throw std::runtime_error("WebPEncode failed");
  WebPPictureFree(&picture);
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  if (exif.empty()) return out;

  const WebPData data{reinterpret_cast<const std::uint8_t*>(out.data()), out.size()};
  WebPMux* mux = WebPMuxCreate(&data, 1);
  const WebPData exif_data{reinterpret_cast<const std::uint8_t*>(exif.data()), exif.size()};
  WebPMuxSetChunk(mux, "EXIF", &exif_data, 1);
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) throw std::runtime_error("WebPMuxAssemble failed");
  std::string with_exif(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return with_exif;
}

std::string animated_webp(int frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(4, 4, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  for (int i = 0; i < frames; ++i) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = 4;
    picture.height = 4;
    picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    for (int p = 0; p < 16; ++p) picture.argb[p] = 0xff000000u | static_cast<std::uint32_t>(i * 0x404040 + p);
    WebPAnimEncoderAdd(encoder, &picture, i * 100, &config);
    WebPPictureFree(&picture);
  }
  WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

namespace {

std::string riff_chunk(std::string_view type, std::string_view data) {
  std::string out(type);
  put32le(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

std::string riff_webp(const std::string& chunks) {
  std::string out = "RIFF";
  put32le(out, static_cast<std::uint32_t>(4 + chunks.size()));
  return out + "WEBP" + chunks;
}

}  // namespace

std::string webp_lossless_header_only(std::uint32_t width, std::uint32_t height, bool alpha) {
  std::string vp8l(1, '\x2f');
  put32le(vp8l, (width - 1) | (height - 1) << 14 | (alpha ? 1u : 0u) << 28);
  vp8l.append(16, '\0');
  return riff_webp(riff_chunk("VP8L", vp8l));
}

std::string webp_lossy_alpha_header_only(std::uint32_t width, std::uint32_t height, std::string_view exif) {
  std::string vp8x;
  vp8x += static_cast<char>(0x10 | (exif.empty() ? 0 : 0x08));
  vp8x.append(3, '\0');
  const auto put24 = [&](std::uint32_t value) {
    for (int i = 0; i < 3; ++i) vp8x += static_cast<char>(value >> (8 * i) & 0xff);
  };
  put24(width - 1);
  put24(height - 1);
  // Key frame, version 0, shown, first partition of 10 bytes; start code; sides.
  std::string frame;
  const std::uint32_t tag = 0u | 0u << 1 | 1u << 4 | 10u << 5;
  for (int i = 0; i < 3; ++i) frame += static_cast<char>(tag >> (8 * i) & 0xff);
  frame += "\x9d\x01\x2a";
  frame += static_cast<char>(width & 0xff);
  frame += static_cast<char>(width >> 8 & 0x3f);
  frame += static_cast<char>(height & 0xff);
  frame += static_cast<char>(height >> 8 & 0x3f);
  frame.append(32, '\0');
  std::string chunks = riff_chunk("VP8X", vp8x) + riff_chunk("ALPH", std::string(8, '\0')) + riff_chunk("VP8 ", frame);
  if (!exif.empty()) chunks += riff_chunk("EXIF", exif);
  return riff_webp(chunks);
}

std::string bmp_of(const Image& image) {
  const bool alpha = image.color == ColorType::rgba8;
  const std::uint32_t bytes_per_pixel = alpha ? 4 : 3;
  const std::uint32_t row = (image.width * bytes_per_pixel + 3) / 4 * 4;
  const std::uint32_t data_size = row * image.height;
  std::string out = "BM";
  put32le(out, 54 + data_size);
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  put32le(out, image.width);
  put32le(out, image.height);
  put16(out, 1, true);
  put16(out, alpha ? 32 : 24, true);
  put32le(out, 0);
  put32le(out, data_size);
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, 0);
  put32le(out, 0);
  for (std::uint32_t y = image.height; y-- > 0;) {
    const std::uint8_t* source = image.row(y);
    std::string line;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = source + std::size_t{x} * bytes_per_pixel;
      line += static_cast<char>(p[2]);
      line += static_cast<char>(p[1]);
      line += static_cast<char>(p[0]);
      if (alpha) line += static_cast<char>(p[3]);
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

std::string noise_webp(int frames, int side) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(side, side, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.method = 0;
  config.quality = 0;
  std::uint32_t state = 12345;
  for (int i = 0; i < frames; ++i) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = side;
    picture.height = side;
    picture.use_argb = 1;
    WebPPictureAlloc(&picture);
    for (int p = 0; p < side * side; ++p) {
      state = state * 1664525u + 1013904223u;
      picture.argb[p] = state | 0x80808080u;
    }
    WebPAnimEncoderAdd(encoder, &picture, i * 100, &config);
    WebPPictureFree(&picture);
  }
  WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

namespace {

int write_gif(GifFileType* gif, const GifByteType* bytes, int count) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
  return count;
}

}  // namespace

std::string gif_of(std::uint32_t width, std::uint32_t height, const std::vector<GifFrame>& frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write_gif, &error);
  if (gif == nullptr) return out;
  const GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  gif->SWidth = static_cast<GifWord>(width);
  gif->SHeight = static_cast<GifWord>(height);
  gif->SColorResolution = 8;
  gif->SBackGroundColor = 0;
  gif->SColorMap = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  for (const GifFrame& frame : frames) {
    SavedImage* image = GifMakeSavedImage(gif, nullptr);
    image->ImageDesc.Left = static_cast<GifWord>(frame.left);
    image->ImageDesc.Top = static_cast<GifWord>(frame.top);
    image->ImageDesc.Width = static_cast<GifWord>(frame.width);
    image->ImageDesc.Height = static_cast<GifWord>(frame.height);
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = nullptr;
    const std::size_t size = std::size_t{frame.width} * frame.height;
    image->RasterBits = static_cast<GifByteType*>(std::malloc(size));
    for (std::size_t i = 0; i < size; ++i) image->RasterBits[i] = frame.indices.empty() ? frame.fill : frame.indices[i];
    GraphicsControlBlock control{frame.disposal, false, frame.delay_cs, frame.transparent};
    EGifGCBToSavedExtension(&control, gif, gif->ImageCount - 1);
  }
  EGifSpew(gif);
  return out;
}

std::string solid_gif(std::uint32_t width, std::uint32_t height, int count, int delay_cs) {
  std::vector<GifFrame> frames;
  for (int i = 0; i < count; ++i) {
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    frame.fill = static_cast<std::uint8_t>(1 + i % 3);
    frame.delay_cs = delay_cs;
    frames.push_back(std::move(frame));
  }
  return gif_of(width, height, frames);
}

}  // namespace quillet::image::fixtures
