// Resampling to a new size, keeping the colour type. Colour is filtered premultiplied by its
// alpha, so transparent pixels do not bleed their colour into their neighbours.
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "image/image.hpp"

namespace quillet::image {

// Box filter (stb_image_resize): the quick resampler for thumbnails; enlarges as well.
// `width` and `height` must be at least 1. Fails only for want of memory.
tl::expected<Image, std::string> resize_box(const Image& image, std::uint32_t width, std::uint32_t height);

// Lanczos filter of three lobes, widened by the reduction factor when shrinking. Fails only
// for want of memory.
tl::expected<Image, std::string> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace quillet::image
