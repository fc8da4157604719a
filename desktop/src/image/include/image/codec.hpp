// The interface each codec back end implements for Decoder; private to the image module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "image/decode.hpp"

namespace quillet::image::detail {

class Codec {
 public:
  virtual ~Codec() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual ColorType color_type() const = 0;
  virtual tl::expected<Orientation, std::string> orientation() const = 0;
  virtual tl::expected<void, std::string> set_limits(const Limits& limits) = 0;
  virtual tl::expected<Image, DecodeError> decode() = 0;
};

using OpenResult = tl::expected<std::unique_ptr<Codec>, std::string>;

OpenResult open_png(std::string_view bytes, const Limits& limits);
OpenResult open_jpeg(std::string_view bytes, const Limits& limits);
OpenResult open_webp(std::string_view bytes, const Limits& limits);
OpenResult open_bmp(std::string_view bytes, const Limits& limits);

// "image is W x H, above the limit of MW x MH" when a side is above its limit; empty otherwise
// (also for a zero side, which each codec reports in its own words).
std::string side_limit_error(std::uint32_t width, std::uint32_t height, const Limits& limits);

// Texts the back ends share.
inline constexpr std::string_view kDecodedAlreadyText = "the image was decoded already";
inline constexpr std::string_view kNoPixelMemoryText = "no memory for the pixels";
inline constexpr char kLibpngStartText[] = "libpng could not start";

inline DecodeError memory_error(std::string message) { return {DecodeFailure::memory, std::move(message)}; }
inline DecodeError data_error(std::string message) { return {DecodeFailure::data, std::move(message)}; }

}  // namespace quillet::image::detail
