// Thumbnails (one side 768 pixels) and display copies (sized for the width an image is drawn
// at, in three width buckets): their sizes, their encoding, and the cache files under the data
// root that are reused while present and small enough and remade from the asset otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "image/image.hpp"

namespace quillet::image {

inline constexpr std::uint32_t kThumbnailSide = 768;
// Cached files above these sizes are treated as damaged and remade.
inline constexpr std::uint64_t kThumbnailReuseLimit = 4'194'304;
inline constexpr std::uint64_t kDisplayCopyReuseLimit = 20'971'520;
// A display copy holds at most 2048 × 2048 pixels.
inline constexpr std::uint64_t kDisplayCopyPixelBudget = 4'194'304;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The longer side becomes 768 (small images are enlarged); the other is rounded, halves away
// from zero, and is at least 1.
Size thumbnail_size(std::uint32_t width, std::uint32_t height);

// 1024 for widths up to 1024, 2048 up to 2048, 4096 above.
std::uint32_t display_bucket(std::uint32_t pixel_width);

// The image shrunk (never enlarged) by one factor until its width is at most the bucket and
// its area at most 2048 × 2048 pixels, sides rounded down and at least 1. Exact in integers:
// when the bucket decides, the width is the bucket itself.
Size display_copy_size(std::uint32_t width, std::uint32_t height, std::uint32_t bucket);

// The thumbnail of an upright image as PNG (box filter, colour type kept); a failure answers
// the codec's message.
tl::expected<std::string, std::string> encode_thumbnail(const Image& image);

// The display copy of an upright image for a bucket as PNG (Lanczos-3 when shrunk, the image
// itself otherwise).
tl::expected<std::string, std::string> encode_display_copy(const Image& image, std::uint32_t bucket);

// The cached thumbnail of asset `id` when it is a file of at most 4 MiB; otherwise made anew
// from `asset_bytes` (already verified against the id), written to the cache and answered.
// Messages: the still-image check's, the codec's, and the OS error texts.
tl::expected<std::string, std::string> read_or_make_thumbnail(const std::filesystem::path& data_root,
                                                              std::string_view id, std::string_view asset_bytes);

// The cached display copy of asset `id` for the bucket of `pixel_width` when it is a file of
// at most 20 MiB; otherwise made anew from `asset_bytes`, written to the cache and answered.
tl::expected<std::string, std::string> read_or_make_display_copy(const std::filesystem::path& data_root,
                                                                 std::string_view id, std::uint32_t pixel_width,
                                                                 std::string_view asset_bytes);

}  // namespace quillet::image
