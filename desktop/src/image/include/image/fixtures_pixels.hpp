// The test fixtures that need no codec library: patterns, pixel comparison and EXIF blocks.
#pragma once

#include <cstdint>
#include <string>

#include "image/image.hpp"

namespace quillet::image::fixtures {

// Distinct pixels: channel c of (x, y) = (x * 7 + y * 13 + c * 29) % 256 (16-bit: × 257).
Image pattern(std::uint32_t width, std::uint32_t height, ColorType color);
bool same_pixels(const Image& a, const Image& b);

// A TIFF block whose IFD0 holds one Orientation entry (none when `orientation` is 0).
std::string exif_tiff(int orientation, bool little_endian = true);

}  // namespace quillet::image::fixtures
