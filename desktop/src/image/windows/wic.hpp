// The Windows Imaging Component under the image module's codecs: decoding one frame into a
// colour type of ours and encoding PNG. The header checks are ours and run before any of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "image/decode.hpp"
#include "image/image.hpp"

namespace quillet::image::wic {

enum class Container : std::uint8_t { png, jpeg, bmp };

struct FrameRequest {
  Container container = Container::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color = ColorType::rgba8;
  // JPEG: CMYK inks. WIC answers the inks themselves: Adobe's inverted files come turned.
  bool cmyk = false;
};

// The first frame of `bytes`, in the requested shape; a frame of another size is an error.
tl::expected<Image, DecodeError> decode_frame(std::string_view bytes, const FrameRequest& request);

// The PNG file of an 8-bit grey or colour `image` through WIC's PNG encoder; empty for the
// other colour types.
tl::expected<std::string, std::string> encode_png(const Image& image);

}  // namespace quillet::image::wic
