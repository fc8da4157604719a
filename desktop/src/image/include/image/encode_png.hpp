// PNG encoding through libpng, keeping the image's colour type and bit depth.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "image/image.hpp"

namespace quillet::image {

// The PNG file of `image`; a failure answers libpng's message.
tl::expected<std::string, std::string> encode_png(const Image& image);

}  // namespace quillet::image
