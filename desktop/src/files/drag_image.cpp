// Drawing the drag picture: fill, label, then alpha made opaque again (text drawing leaves it 0).
#include "files/drag_image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillet::files {
namespace {

// Toward zero, clamped to 32 bits, NaN 0.
std::int32_t trunc32(double value) {
  // Must come before the clamp, which would turn NaN into the lowest value instead of 0.
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Clamped before the cast, because casting a double outside the target's range is undefined.
  return static_cast<std::int32_t>(std::trunc(std::max(lo, std::min(value, hi))));
}

}  // namespace

// At 144 dpi the scale is 1.5, giving 222 by 63, an offset of 18 and a font height of -19, since
// -19.5 is cut toward zero.
DragImageLayout drag_image_layout(std::uint32_t dpi, std::size_t files) {
  const double scale = static_cast<double>(dpi < 97 ? 96 : dpi) / 96.0;
  return {trunc32(148 * scale), trunc32(42 * scale), trunc32(12 * scale), trunc32(-13 * scale),
          std::to_string(files) + std::string(kDragImageLabelSuffix)};
}

std::optional<platform::DragImage> build_drag_image(platform::Gdi& gdi, std::uint32_t dpi, std::size_t files) {
  const DragImageLayout layout = drag_image_layout(dpi, files);
  const auto dc = gdi.create_compatible_dc();
  // The negative height makes the first pixel row the top one.
  const auto section = gdi.create_dib_section({40, layout.width, -layout.height, 1, 32, 0});
  // Either object may exist without the other, so each is deleted on its own.
  if (!dc || !section || section->pixels == nullptr) {
    if (dc) gdi.delete_dc(*dc);
    if (section) gdi.delete_object(section->bitmap);
    return std::nullopt;
  }
  const std::size_t count = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
  std::fill(section->pixels, section->pixels + count, kDragImageBackground);

  // The previous bitmap is kept to be selected back at the end, so that the new one is free of the
  // context when it is handed out.
  const auto old_bitmap = gdi.select_bitmap(*dc, section->bitmap);
  const auto font = gdi.create_font({layout.font_height, kDragImageFontWeight, std::string(kDragImageFontFace)});
  std::optional<platform::FontHandle> old_font;
  // A missing font does not end the drawing: the label then uses the font the context already has.
  if (font) old_font = gdi.select_font(*dc, *font);
  gdi.set_transparent_background(*dc, true);
  gdi.set_text_color(*dc, kDragImageText);
  gdi.draw_text(*dc, layout.label, {0, 0, layout.width, layout.height},
                platform::kTextCenter | platform::kTextVerticalCenter | platform::kTextSingleLine);
  // The OR sets only the alpha byte and keeps the drawn colours.
  for (std::size_t i = 0; i < count; ++i) section->pixels[i] |= 0xFF000000u;

  // The old objects go back in before the font and the context are deleted, as GDI objects should
  // not be deleted while selected.
  if (old_font) gdi.select_font(*dc, *old_font);
  if (old_bitmap) gdi.select_bitmap(*dc, *old_bitmap);
  if (font) gdi.delete_object(*font);
  gdi.delete_dc(*dc);
  // The bitmap is not deleted on this path; it passes to the caller with the result.
  return platform::DragImage{layout.width, layout.height, layout.offset, section->bitmap, 0xFFFFFFFFu};
}

}  // namespace quillet::files
