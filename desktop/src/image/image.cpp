// Pixel buffers, image allocation and the signature guess.
#include "image/image.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace quillet::image {

// Owns pixel memory, sizes images and recognises file formats by their first bytes. A PixelBuffer
// carries a pointer, a size and the function that frees the pointer; moving hands all three over
// and clears the source, so the memory is released once. allocate_image builds on it and reports
// failure as an empty optional. sniff_format and mime_type touch no pixels: one guesses the
// format, the other names it.
PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = other.data_;
    size_ = other.size_;
    free_ = other.free_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.free_ = nullptr;
  }
  return *this;
}

PixelBuffer PixelBuffer::allocate(std::size_t size) {
  // malloc may return null for 0 bytes, so at least 1 is requested; null then means failure. The
  // recorded size stays 0.
  auto* data = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (data == nullptr) return {};
  return PixelBuffer(data, size, &std::free);
}

void PixelBuffer::reset() {
  // The stored function is called, not free directly, so memory from another allocator can be
  // released properly.
  if (data_ != nullptr && free_ != nullptr) free_(data_);
  data_ = nullptr;
  size_ = 0;
  free_ = nullptr;
}

// Returns nothing when the size is too large or memory runs out. The pixels are not cleared, so
// the caller has to fill them.
std::optional<Image> allocate_image(std::uint32_t width, std::uint32_t height, ColorType color) {
  // Widening first keeps the product from wrapping at 32 bits: 65536 x 65536 at 4 bytes per pixel
  // is 17179869184.
  const std::uint64_t size = std::uint64_t{width} * height * bytes_per_pixel(color);
  if (size > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  Image image;
  image.width = width;
  image.height = height;
  image.color = color;
  image.pixels = PixelBuffer::allocate(static_cast<std::size_t>(size));
  if (image.pixels.empty()) return std::nullopt;
  return image;
}

namespace {

// substr cuts the prefix length down to what is there, so shorter input just compares unequal.
bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

}  // namespace

// Looks at signatures alone, so a match does not mean that the file is valid. The sv literals keep
// their zero bytes, which plain C strings would end at.
std::optional<Format> sniff_format(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return Format::png;
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return Format::jpeg;
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return Format::gif;
  // RIFF also holds other kinds of file, hence the second tag. The length test comes first because
  // substr throws if its start lies past the end.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return Format::webp;
  if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv)) return Format::tiff;
  if (starts_with(bytes, "DDS "sv)) return Format::dds;
  if (starts_with(bytes, "BM"sv)) return Format::bmp;
  if (starts_with(bytes, "\0\0\1\0"sv)) return Format::ico;
  if (starts_with(bytes, "#?RADIANCE"sv)) return Format::hdr;
  // The first four bytes hold a box length that varies, so the match starts at byte 4.
  if (bytes.size() >= 12 && bytes.substr(4, 8) == "ftypavif"sv) return Format::avif;
  if (starts_with(bytes, "\x76\x2f\x31\x01"sv)) return Format::openexr;
  if (starts_with(bytes, "qoif"sv)) return Format::qoi;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return Format::pnm;
  if (starts_with(bytes, "farbfeld"sv)) return Format::farbfeld;
  return std::nullopt;
}

// The switch has no default, so compilers can warn when a new Format lacks a case; a value outside
// the listed ones gets the generic type.
std::string_view mime_type(Format format) {
  switch (format) {
    case Format::png: return "image/png";
    case Format::jpeg: return "image/jpeg";
    case Format::gif: return "image/gif";
    case Format::webp: return "image/webp";
    case Format::tiff: return "image/tiff";
    case Format::dds: return "image/vnd-ms.dds";
    case Format::bmp: return "image/bmp";
    case Format::ico: return "image/x-icon";
    case Format::hdr: return "image/vnd.radiance";
    case Format::avif: return "image/avif";
    case Format::openexr: return "image/x-exr";
    case Format::qoi: return "image/x-qoi";
    case Format::pnm: return "image/x-portable-anymap";
    case Format::farbfeld: return "image/x-farbfeld";
  }
  return "application/octet-stream";
}

}  // namespace quillet::image
