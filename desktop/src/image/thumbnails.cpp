// Thumbnail and display-copy sizes and encoders.
#include "image/thumbnails.hpp"

#include <algorithm>
#include <cmath>

#include "base/try.hpp"
#include "image/encode_png.hpp"
#include "image/resize.hpp"

namespace quillet::image {

Size thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {1, 1};
  // round(short × 768 / long), halves up, in integers.
  const auto scaled = [](std::uint64_t side, std::uint64_t longest) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (2 * side * kThumbnailSide + longest) / (2 * longest)));
  };
  if (width >= height) return {kThumbnailSide, scaled(height, width)};
  return {scaled(width, height), kThumbnailSide};
}

std::uint32_t display_bucket(std::uint32_t pixel_width) {
  if (pixel_width <= 1024) return 1024;
  if (pixel_width <= 2048) return 2048;
  return 4096;
}

namespace {

// The largest n with n × n × den <= num.
std::uint64_t floor_sqrt_ratio(std::uint64_t num, std::uint64_t den) {
  auto n = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(num) / den));
  while (n > 0 && n * n * den > num) --n;
  while ((n + 1) * (n + 1) * den <= num) ++n;
  return n;
}

}  // namespace

Size display_copy_size(std::uint32_t width, std::uint32_t height, std::uint32_t bucket) {
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  const std::uint64_t b = bucket;
  const std::uint64_t p = kDisplayCopyPixelBudget;
  if (w == 0 || h == 0) return {width, height};
  if (w <= b && w * h <= p) return {width, height};
  // scale = min(b / w, sqrt(p / (w h))); the bucket decides when b² h <= p w.
  if (b < w && b * b * h <= p * w) {
    return {bucket, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, h * b / w))};
  }
  // floor(w × sqrt(p / (w h))) = floor(sqrt(p w / h)), and the same for the height.
  const std::uint64_t new_width = std::max<std::uint64_t>(1, floor_sqrt_ratio(p * w, h));
  const std::uint64_t new_height = std::max<std::uint64_t>(1, floor_sqrt_ratio(p * h, w));
  return {static_cast<std::uint32_t>(new_width), static_cast<std::uint32_t>(new_height)};
}

tl::expected<std::string, std::string> encode_thumbnail(const Image& image) {
  const Size size = thumbnail_size(image.width, image.height);
  if (size == Size{image.width, image.height}) return encode_png(image);
  auto resized = QUILLET_TRY(resize_box(image, size.width, size.height));
  return encode_png(resized);
}

tl::expected<std::string, std::string> encode_display_copy(const Image& image, std::uint32_t bucket) {
  const Size size = display_copy_size(image.width, image.height, bucket);
  if (size == Size{image.width, image.height}) return encode_png(image);
  auto resized = QUILLET_TRY(resize_lanczos3(image, size.width, size.height));
  return encode_png(resized);
}

}  // namespace quillet::image
