// Decoded pixel images: colour types, the owning pixel buffer and the format guess by signature.
// Every other file of the image module works on these types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet::image {

// The colour types the decoders answer and the PNG encoder keeps. 16-bit samples are stored
// in the machine's byte order.
enum class ColorType : std::uint8_t { l8, la8, rgb8, rgba8, l16, la16, rgb16, rgba16 };

constexpr unsigned channel_count(ColorType type) {
  switch (type) {
    case ColorType::l8:
    case ColorType::l16: return 1;
    case ColorType::la8:
    case ColorType::la16: return 2;
    case ColorType::rgb8:
    case ColorType::rgb16: return 3;
    case ColorType::rgba8:
    case ColorType::rgba16: return 4;
  }
  return 4;
}

constexpr bool is_16_bit(ColorType type) {
  return type == ColorType::l16 || type == ColorType::la16 || type == ColorType::rgb16 || type == ColorType::rgba16;
}

constexpr unsigned bytes_per_pixel(ColorType type) { return channel_count(type) * (is_16_bit(type) ? 2u : 1u); }

constexpr bool has_alpha(ColorType type) { return channel_count(type) == 2 || channel_count(type) == 4; }

// A heap block of pixels, freed by the function that matches its allocator (codecs that
// allocate the output themselves hand it over without a copy).
class PixelBuffer {
 public:
  using FreeFunction = void (*)(void*);

  PixelBuffer() = default;
  // Takes `data` (may be null only when `size` is 0).
  PixelBuffer(std::uint8_t* data, std::size_t size, FreeFunction free_function)
      : data_(data), size_(size), free_(free_function) {}
  ~PixelBuffer() { reset(); }
  PixelBuffer(PixelBuffer&& other) noexcept { *this = static_cast<PixelBuffer&&>(other); }
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  // Uninitialised bytes; empty (null data) when the memory is not available.
  static PixelBuffer allocate(std::size_t size);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  void reset();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  FreeFunction free_ = nullptr;
};

// Rows top to bottom, each `width * bytes_per_pixel(color)` bytes, with no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::rgba8;
  PixelBuffer pixels;

  std::size_t row_bytes() const { return std::size_t{width} * bytes_per_pixel(color); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + row_bytes() * y; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + row_bytes() * y; }
};

// An image of the given shape with uninitialised pixels, or nullopt when the memory is not
// available or the size does not fit in memory.
std::optional<Image> allocate_image(std::uint32_t width, std::uint32_t height, ColorType color);

// Formats told apart by their signatures. Only PNG, JPEG, WebP and BMP are decoded here; the
// others are recognised so that callers can name them apart from unknown data.
enum class Format : std::uint8_t {
  png,
  jpeg,
  gif,
  webp,
  tiff,
  dds,
  bmp,
  ico,
  hdr,
  avif,
  openexr,
  qoi,
  pnm,
  farbfeld,
};

// The format whose published signature starts `bytes`, or nullopt.
std::optional<Format> sniff_format(std::string_view bytes);

// The format's media type ("image/png", "image/jpeg", "image/webp", "image/bmp", ...).
std::string_view mime_type(Format format);

}  // namespace quillet::image
