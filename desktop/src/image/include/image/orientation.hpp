// EXIF orientation: reading the Orientation tag from an EXIF block and turning decoded pixels
// upright.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "image/image.hpp"

namespace quillet::image {

// The EXIF values: 1 upright, 2 mirrored, 3 upside down, 4 upside down and mirrored, 5 to 8 the
// quarter turns (5 and 7 mirrored).
enum class Orientation : std::uint8_t {
  normal = 1,
  flip_horizontal = 2,
  rotate_180 = 3,
  flip_vertical = 4,
  rotate_90_flip_horizontal = 5,
  rotate_90 = 6,
  rotate_270_flip_horizontal = 7,
  rotate_270 = 8,
};

// Orientations that swap width and height (and need a second buffer to apply).
constexpr bool swaps_sides(Orientation orientation) { return static_cast<int>(orientation) >= 5; }

// The Orientation tag of IFD0 of an EXIF block: a TIFF structure, optionally preceded by the
// "Exif\0\0" marker. No tag is `normal`. A damaged structure (byte-order mark, magic number,
// IFD offsets or entries outside the block) or a tag that is not one SHORT of value 1 to 8 is
// an error, with an English description.
tl::expected<Orientation, std::string> read_exif_orientation(std::string_view exif);

// The image as it should be shown. Flips work in place; quarter turns allocate the turned copy
// and free the original (nullopt when that memory is not available).
std::optional<Image> apply_orientation(Image image, Orientation orientation);

}  // namespace quillet::image
