// PNG through libpng. Every allocation libpng and zlib make for one image goes through a
// counting allocator, so the limit is exact. libpng reports errors by longjmp: each function
// that calls into it sets its jump point and keeps only trivially destructible locals.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/try.hpp"
#include "image/codec.hpp"

namespace quillet::image::detail {

namespace {

// used counts the sizes libpng asked for, without the block headers. refused stays set until
// decode() clears it, and lets a failure caused by memory be told from one caused by bad data.
struct Budget {
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
  bool refused = false;
};

// libpng is given the address of this object for errors, reading and chunks, and the address of
// budget for memory, so the state must stay in place while png lives.
struct PngState {
  Budget budget;
  std::string_view bytes;
  std::size_t offset = 0;
  char message[200] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool animation_control = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::rgba8;
  std::string exif;
  bool has_exif = false;

  // The destroy call frees through budget_free, which still writes to budget; that works because
  // members outlive the destructor body. info is null when its creation failed.
  ~PngState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// Each block starts with its own size. A full max_align_t step is reserved for it, so the pointer
// handed to libpng keeps the alignment malloc gave.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<Budget*>(png_get_mem_ptr(png));
  // The order avoids wrap-around: limit - size is computed only once size is known to fit. With
  // limit 100 and used 60, a request for 40 is granted and one for 41 is refused.
  if (size > budget->limit || budget->used > budget->limit - size || size > SIZE_MAX - kBlockHeader) {
    budget->refused = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) {
    budget->refused = true;
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + kBlockHeader;
}

// Steps back to the header to find the size, so the budget gets back exactly what budget_malloc
// charged.
void budget_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<Budget*>(png_get_mem_ptr(png))->used -= size;
  std::free(block);
}

// Must not return to libpng, hence the jump. Copying at most 199 bytes leaves the last zero of
// message in place, so a long text is cut but still terminated.
void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message != nullptr ? message : "libpng error", sizeof state->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  // offset never passes the size, so the subtraction cannot wrap. png_error does not return, which
  // keeps the copy below within the data.
  if (count > state->bytes.size() - state->offset) png_error(png, "PNG data ends early");
  std::memcpy(out, state->bytes.data() + state->offset, count);
  state->offset += count;
}

// Returning 1 tells libpng the chunk is dealt with, so it is not stored.
int on_unknown_chunk(png_structp png, png_unknown_chunkp chunk) {
  auto* state = static_cast<PngState*>(png_get_user_chunk_ptr(png));
  if (std::memcmp(chunk->name, "acTL", 4) == 0) state->animation_control = true;
  return 1;
}

ColorType color_of(int channels, int bit_depth) {
  const bool wide = bit_depth == 16;
  switch (channels) {
    case 1: return wide ? ColorType::l16 : ColorType::l8;
    case 2: return wide ? ColorType::la16 : ColorType::la8;
    case 3: return wide ? ColorType::rgb16 : ColorType::rgb8;
    default: return wide ? ColorType::rgba16 : ColorType::rgba8;
  }
}

// Creates the read structures and reads every chunk before the image data. 0 on success.
int read_header(PngState& s, const Limits& limits) {
  s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning, &s.budget, budget_malloc,
                                   budget_free);
  // libpng guards creation with its own jump point and answers null on failure. The one below can
  // be set only once s.png exists.
  if (s.png == nullptr) {
    std::strcpy(s.message, kLibpngStartText);
    return 1;
  }
  if (setjmp(png_jmpbuf(s.png))) return 1;
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) png_error(s.png, "out of memory");
  png_set_user_limits(s.png, limits.max_width, limits.max_height);
  png_set_chunk_malloc_max(s.png, static_cast<png_alloc_size_t>(limits.max_alloc));
  png_set_read_fn(s.png, &s, on_read);
  png_set_read_user_chunk_fn(s.png, &s, on_unknown_chunk);
  // Text, colour-profile and palette-suggestion chunks are never used: libpng would inflate each
  // compressed one (up to the allocation limit), and a file of many takes a minute to read.
  static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT";
  // The list is five names of four letters, each followed by a zero byte; the literal's own
  // terminator serves the last. It must be set before png_read_info meets the chunks.
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 5);
  png_read_info(s.png, s.info);

  // Palettes become RGB, small grey depths become 8 bits and tRNS becomes an alpha channel. PNG
  // stores 16-bit samples high byte first, so they are swapped on little-endian machines.
  png_set_expand(s.png);
  if constexpr (std::endian::native == std::endian::little) png_set_swap(s.png);
  png_set_interlace_handling(s.png);
  // Makes the info structure describe the rows after these conversions. Channels and depth read
  // before this call would be those of the file, and the rows would be allocated too small.
  png_read_update_info(s.png, s.info);
  s.width = png_get_image_width(s.png, s.info);
  s.height = png_get_image_height(s.png, s.info);
  s.color = color_of(png_get_channels(s.png, s.info), png_get_bit_depth(s.png, s.info));
  return 0;
}

// png_read_image runs all interlace passes over the same rows. png_read_end is not called, so
// chunks after the image data are never looked at.
int read_rows(PngState& s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s.png))) return 1;
  png_read_image(s.png, rows);
  return 0;
}

tl::expected<std::unique_ptr<PngState>, std::string> start(std::string_view bytes, const Limits& limits) {
  auto state = std::make_unique<PngState>();
  state->bytes = bytes;
  state->budget.limit = limits.max_alloc;
  if (read_header(*state, limits) != 0) return base::fail(state->message);
  if (state->width == 0 || state->height == 0) return base::fail("PNG has an empty side");
  png_bytep exif = nullptr;
  png_uint_32 exif_size = 0;
  if (png_get_eXIf_1(state->png, state->info, &exif_size, &exif) != 0 && exif != nullptr) {
    // libpng owns the exif block, so it is copied into the state. Unlike the JPEG form, it starts
    // at the TIFF header with no "Exif" prefix.
    state->exif.assign(reinterpret_cast<const char*>(exif), exif_size);
    state->has_exif = true;
  }
  return state;
}

class PngCodec final : public Codec {
 public:
  explicit PngCodec(std::unique_ptr<PngState> state) : s_(std::move(state)) {}

  std::uint32_t width() const override { return s_->width; }
  std::uint32_t height() const override { return s_->height; }
  ColorType color_type() const override { return s_->color; }

  tl::expected<Orientation, std::string> orientation() const override {
    if (!s_->has_exif) return Orientation::normal;
    return read_exif_orientation(s_->exif);
  }

  tl::expected<void, std::string> set_limits(const Limits& limits) override {
    if (auto side = side_limit_error(s_->width, s_->height, limits); !side.empty()) return tl::unexpected(side);
    // The structures made while opening are already charged, so a limit below them cannot be met.
    // The old limit stays in force on refusal.
    if (s_->budget.used > limits.max_alloc) {
      return tl::unexpected("libpng already holds " + std::to_string(s_->budget.used) + " bytes");
    }
    s_->budget.limit = limits.max_alloc;
    return {};
  }

  tl::expected<Image, DecodeError> decode() override {
    if (decoded_) return tl::unexpected(data_error(std::string(kDecodedAlreadyText)));
    decoded_ = true;
    auto image = allocate_image(s_->width, s_->height, s_->color);
    if (!image) return tl::unexpected(memory_error(std::string(kNoPixelMemoryText)));
    // No jump point is live here, so the table uses the variant that returns null instead of
    // raising an error. It counts against the budget, while the pixels come from allocate_image
    // and do not.
    auto* rows = static_cast<png_bytepp>(png_malloc_warn(s_->png, sizeof(png_bytep) * s_->height));
    if (rows == nullptr) return tl::unexpected(memory_error("no memory for the row table"));
    for (std::uint32_t y = 0; y < s_->height; ++y) rows[y] = image->row(y);
    // A refusal libpng got over earlier must not make a later data error look like a lack of
    // memory.
    s_->budget.refused = false;
    const int failed = read_rows(*s_, rows);
    // Freed before the result is examined, so success and failure both give the table back.
    png_free(s_->png, rows);
    if (failed != 0) {
      return tl::unexpected(DecodeError{s_->budget.refused ? DecodeFailure::memory : DecodeFailure::data,
                                        std::string(s_->message)});
    }
    return std::move(*image);
  }

 private:
  std::unique_ptr<PngState> s_;
  bool decoded_ = false;
};

}  // namespace

OpenResult open_png(std::string_view bytes, const Limits& limits) {
  auto state = QUILLET_TRY(start(bytes, limits));
  return std::make_unique<PngCodec>(std::move(state));
}

}  // namespace quillet::image::detail

namespace quillet::image {

// Only the chunks ahead of the image data are read and no pixels are decoded. A file whose header
// cannot be read gives an error, not false.
tl::expected<bool, std::string> png_has_animation_control(std::string_view bytes, const Limits& limits) {
  auto state = QUILLET_TRY(detail::start(bytes, limits));
  return state->animation_control;
}

}  // namespace quillet::image
