// The PNG writer. libpng reports errors by longjmp: the function that calls into it sets its
// jump point and keeps only trivially destructible locals; the output grows in a string that
// lives outside that function.
#include "image/encode_png.hpp"

#include <png.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>

#include "base/try.hpp"
#include "image/codec.hpp"

namespace quillet::image {

namespace {

struct WriteState {
  std::string* out = nullptr;
  char message[200] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool out_of_memory = false;

  ~WriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message != nullptr ? message : "libpng error", sizeof state->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, std::size_t size) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  try {
    state->out->append(reinterpret_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    state->out_of_memory = true;
    png_error(png, "out of memory");
  }
}

void on_flush(png_structp) {}

int png_color_type(ColorType color) {
  switch (channel_count(color)) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

int write_png(WriteState& s, const Image& image) {
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (s.png == nullptr) {
    std::strcpy(s.message, detail::kLibpngStartText);
    return 1;
  }
  if (setjmp(png_jmpbuf(s.png))) return 1;
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) png_error(s.png, "out of memory");
  png_set_write_fn(s.png, &s, on_write, on_flush);
  // Level 3 with the adaptive filters: on photographs level 6 takes four times as long for
  // files about a tenth smaller; thumbnails and display copies are made while a page waits.
  png_set_compression_level(s.png, 3);
  png_set_IHDR(s.png, s.info, image.width, image.height, is_16_bit(image.color) ? 16 : 8,
               png_color_type(image.color), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  if (is_16_bit(image.color) && std::endian::native == std::endian::little) png_set_swap(s.png);
  for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(s.png, image.row(y));
  png_write_end(s.png, nullptr);
  return 0;
}

}  // namespace

tl::expected<std::string, std::string> encode_png(const Image& image) {
  std::string out;
  WriteState state;
  state.out = &out;
  if (write_png(state, image) != 0) return base::fail(state.message);
  return out;
}

}  // namespace quillet::image
