// The fixtures encoded with the Linux codec libraries (see fixtures.hpp).
#include "image/fixtures.hpp"

#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quillet::image::fixtures {

// Encodes small test pictures with libpng, libjpeg, libwebp and giflib and returns each file as a
// string. Some functions encode a given Image, others make up their own pixels from formulas or a
// fixed seed, so repeated calls feed the encoder the same input. The libraries either write into
// memory they allocate, which is copied out and released, or call back into a function that
// appends to the result string. The functions share no state and can be called in any order.
std::string png_of(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  const unsigned channels = channel_count(image.color);
  // The flags are built from the colour type: three or more channels mean colour, and 16-bit
  // samples are passed as libpng's linear format. Grey without alpha at 8 bits leaves the format
  // at 0.
  png.format = (channels >= 3 ? PNG_FORMAT_FLAG_COLOR : 0u) | (has_alpha(image.color) ? PNG_FORMAT_FLAG_ALPHA : 0u) |
               (is_16_bit(image.color) ? PNG_FORMAT_FLAG_LINEAR : 0u);
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size; the second call writes into a string of
  // that size. The row stride of 0 tells it that the rows are tightly packed.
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

// Expects an rgb8 image: depth and colour type are fixed in the header and image.color is not
// looked at.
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
  // Adam7 goes over the picture in seven passes, so libpng needs pointers to the whole set of rows
  // at once; png_write_image runs the passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The 2 x 2 pixels are red, blue on the first row and blue, red on the second. With transparent
// set, the blue entry gets alpha 128, so two of the four pixels are half transparent; otherwise
// both entries are opaque.
std::string palette_png(bool transparent) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 2;
  png.height = 2;
  png.format = PNG_FORMAT_RGBA_COLORMAP;
  png.colormap_entries = 2;
  const std::uint8_t colormap[8] = {255, 0, 0, 255, 0, 0, 255, static_cast<std::uint8_t>(transparent ? 128 : 255)};
  const std::uint8_t indexes[4] = {0, 1, 1, 0};
  // Going in, size is the room in the buffer; coming out, it is the number of bytes written, to
  // which the string is then cut.
  png_alloc_size_t size = 4096;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, indexes, 0, colormap)) {
    throw std::runtime_error(png.message);
  }
  out.resize(size);
  return out;
}

// Accepts 1 component for grey, 3 for RGB and 4 for CMYK. The default libjpeg error handler ends
// the process, so an encoder error does not come back to the caller.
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
  // The defaults depend on the input colour space and component count, so those are set first;
  // quality and progression then change the defaults.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 60, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!app1.empty()) {
    // libjpeg takes extra markers only between the start of compression and the first scanline,
    // which puts this one ahead of the image data.
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  std::vector<unsigned char> row(std::size_t{width} * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        // Gives a diagonal ramp with each channel shifted by 40: x 250, row 10, channel 1 is 250 +
        // 10 + 40 = 300, stored as 44. CMYK samples are a constant 255.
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
  // jpeg_mem_dest allocated this buffer with malloc and leaves it to the caller, so it is freed
  // after the copy into the string.
  std::free(buffer);
  return out;
}

// Expects rgb8 or rgba8, since any colour type other than rgba8 is read as three bytes per pixel.
// An empty exif returns the encoder's output as it is; otherwise that output is rebuilt through
// the muxer with the extra chunk.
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
  // Keeps the imported pixels as ARGB instead of converting them to YUV, which a lossless encode
  // needs to stay exact.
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
  // The final 1 asks the muxer to copy the data, here and for the chunk below.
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
    // Each frame shifts the colour by a grey step and each pixel adds its index to blue: frame 1,
    // pixel 5 is ff404045. The OR keeps alpha at 255.
    for (int p = 0; p < 16; ++p) picture.argb[p] = 0xff000000u | static_cast<std::uint32_t>(i * 0x404040 + p);
    WebPAnimEncoderAdd(encoder, &picture, i * 100, &config);
    WebPPictureFree(&picture);
  }
  // A null frame closes the animation; its timestamp gives the last frame its 100 ms, as frames
  // are otherwise timed by the start of the next.
  WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

// Makes pictures that compress badly, so the file is large for its sides. The generator starts
// from a fixed seed and runs on from frame to frame, so the frames differ but repeated calls
// produce the same pixels.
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
      // The OR sets the top bit of every byte, which keeps alpha and the colour channels between
      // 128 and 255.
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

// giflib takes a return value other than count as a failed write.
int write_gif(GifFileType* gif, const GifByteType* bytes, int count) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
  return count;
}

}  // namespace

// Pixels are indexes into a shared palette of black, red, green and blue. A frame uses its indices
// if it has them, which must then cover width times height, or else its single fill value. The
// result is empty if the encoder cannot be opened.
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
  // giflib accepts only powers of two as the colour count.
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
    // The saved image takes over this block and giflib releases it with free, so it has to come
    // from malloc.
    image->RasterBits = static_cast<GifByteType*>(std::malloc(size));
    for (std::size_t i = 0; i < size; ++i) image->RasterBits[i] = frame.indices.empty() ? frame.fill : frame.indices[i];
    GraphicsControlBlock control{frame.disposal, false, frame.delay_cs, frame.transparent};
    // GifMakeSavedImage has already raised ImageCount, so the frame just added has index
    // ImageCount - 1.
    EGifGCBToSavedExtension(&control, gif, gif->ImageCount - 1);
  }
  // Writes the screen, the frames and the trailer through write_gif and closes the handle on
  // success, so no separate close follows.
  EGifSpew(gif);
  return out;
}

}  // namespace quillet::image::fixtures
