// The picture under the cursor while files are dragged out of a window: a dark label that names
// their number, sized for the window's display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gdi.hpp"
#include "platform/shell.hpp"

namespace quillet::files {

inline constexpr std::uint32_t kDragImageBackground = 0xFF28282Bu;  // opaque #28282B
inline constexpr std::uint32_t kDragImageText = 0xF5F5F5u;
inline constexpr std::int32_t kDragImageFontWeight = 500;
inline constexpr std::string_view kDragImageFontFace = "Microsoft YaHei UI";
inline constexpr std::string_view kDragImageLabelSuffix = " 个文件";

struct DragImageLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t offset = 0;       // of the cursor, in both directions
  std::int32_t font_height = 0;  // negative: a character height
  std::string label;
  friend bool operator==(const DragImageLayout&, const DragImageLayout&) = default;
};

// For `files` files on a display of `dpi` (below 97 counts as 96).
DragImageLayout drag_image_layout(std::uint32_t dpi, std::size_t files);

// Draws the picture into a new bitmap of `gdi`; none when any step fails (whatever was made is
// deleted again), and the drag then goes on without one.
std::optional<platform::DragImage> build_drag_image(platform::Gdi& gdi, std::uint32_t dpi, std::size_t files);

}  // namespace quillet::files
