// BMP through stb_image. stb guesses the format itself and would fall back to other formats
// when the BMP header is refused, so the size it reports is checked against the size in the
// BMP header before its answer is trusted. stb allocates the output itself; the image takes
// that block over without a copy.
#include <stb_image.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "base/try.hpp"
#include "image/codec.hpp"

namespace quillet::image::detail {

namespace {

std::uint32_t u32_at(std::string_view bytes, std::size_t offset) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

std::uint32_t u16_at(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset + 1])) << 8;
}

struct BmpHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The file size its uncompressed pixel rows need (pixel data offset + padded rows); 0 when
  // the rows are compressed and their size is not known up front.
  std::uint64_t needed_bytes = 0;
};

// Pixel data offset plus rows of `bpp` bits padded to four bytes.
std::uint64_t uncompressed_size(std::string_view bytes, std::uint32_t width, std::uint32_t height, std::uint32_t bpp) {
  const std::uint64_t stride = (std::uint64_t{width} * bpp + 31) / 32 * 4;
  return std::uint64_t{u32_at(bytes, 10)} + stride * height;
}

// Width and height from the file's info header (core or Windows form; a negative height
// means rows top to bottom).
tl::expected<BmpHeader, std::string> read_bmp_header(std::string_view bytes) {
  if (bytes.size() < 26 || bytes.substr(0, 2) != "BM") return base::fail("BMP header is cut short");
  const std::uint32_t header_size = u32_at(bytes, 14);
  BmpHeader header;
  if (header_size == 12) {
    header.width = u16_at(bytes, 18);
    header.height = u16_at(bytes, 20);
    header.needed_bytes = uncompressed_size(bytes, header.width, header.height, u16_at(bytes, 24));
    return header;
  }
  if (header_size < 40 || bytes.size() < 34) return base::fail("BMP info header is not supported");
  const auto width = static_cast<std::int32_t>(u32_at(bytes, 18));
  const auto height = static_cast<std::int32_t>(u32_at(bytes, 22));
  if (width <= 0 || height == 0 || height == INT32_MIN) return base::fail("BMP has an invalid size");
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  // Plain rows or bit fields (0, 3, 6); run-length rows have no size known before decoding.
  const std::uint32_t compression = u32_at(bytes, 30);
  if (compression == 0 || compression == 3 || compression == 6) {
    header.needed_bytes = uncompressed_size(bytes, header.width, header.height, u16_at(bytes, 28));
  }
  return header;
}

void free_stb(void* pixels) { stbi_image_free(pixels); }

std::string stb_reason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? std::string("stb_image: ") + reason : std::string("stb_image failed");
}

class BmpCodec final : public Codec {
 public:
  BmpCodec(std::string_view bytes, const BmpHeader& header, int channels)
      : bytes_(bytes), width_(header.width), height_(header.height), needed_bytes_(header.needed_bytes),
        channels_(channels) {}

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  ColorType color_type() const override { return channels_ == 4 ? ColorType::rgba8 : ColorType::rgb8; }
  tl::expected<Orientation, std::string> orientation() const override { return Orientation::normal; }

  tl::expected<void, std::string> set_limits(const Limits& limits) override {
    if (auto side = side_limit_error(width_, height_, limits); !side.empty()) return tl::unexpected(side);
    return {};
  }

  tl::expected<Image, DecodeError> decode() override {
    if (decoded_) return tl::unexpected(data_error(std::string(kDecodedAlreadyText)));
    decoded_ = true;
    // stb reads zeros past the end of the data: a cut file would come out whole, its missing
    // rows black.
    if (bytes_.size() < needed_bytes_) return tl::unexpected(data_error("BMP pixel data is cut short"));
    int x = 0;
    int y = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes_.data()),
                                            static_cast<int>(bytes_.size()), &x, &y, &channels, channels_);
    if (pixels == nullptr) return tl::unexpected(data_error(stb_reason()));
    PixelBuffer buffer(pixels, std::size_t{width_} * height_ * static_cast<std::size_t>(channels_), &free_stb);
    if (static_cast<std::uint32_t>(x) != width_ || static_cast<std::uint32_t>(y) != height_) {
      return tl::unexpected(data_error("BMP decoded to another size than its header"));
    }
    Image image;
    image.width = width_;
    image.height = height_;
    image.color = color_type();
    image.pixels = std::move(buffer);
    return image;
  }

 private:
  std::string_view bytes_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint64_t needed_bytes_;
  int channels_;
  bool decoded_ = false;
};

}  // namespace

OpenResult open_bmp(std::string_view bytes, const Limits& limits) {
  auto header = QUILLET_TRY(read_bmp_header(bytes));
  if (header.width == 0 || header.height == 0) return base::fail("BMP has an empty side");
  if (auto side = side_limit_error(header.width, header.height, limits); !side.empty()) return tl::unexpected(side);
  if (bytes.size() > INT_MAX) return base::fail("BMP data is too large");
  int x = 0;
  int y = 0;
  int channels = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &x, &y,
                             &channels)) {
    return tl::unexpected(stb_reason());
  }
  // stb_image's header read gives a top-down file's stored (negative) height; its decoder
  // turns the rows over.
  const std::int64_t rows = y < 0 ? -static_cast<std::int64_t>(y) : y;
  if (static_cast<std::uint32_t>(x) != header.width || rows != std::int64_t{header.height} ||
      (channels != 3 && channels != 4)) {
    return base::fail("BMP header is not understood");
  }
  return std::make_unique<BmpCodec>(bytes, header, channels);
}

}  // namespace quillet::image::detail
