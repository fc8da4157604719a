// libFuzzer over an imported icon file: the still-icon road (raster checks, SVG sanitizer and
// renderers) and the animation decoders, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icons/animation.hpp"
#include "icons/sheet.hpp"
#include "icons/still_icon.hpp"
#include "icons/svg_drawing.hpp"
#include "icons/svg_sanitizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)quillet::icons::sanitize_svg_icon(bytes);
  // The own renderer too (librsvg draws above on Linux): no sanitized drawing may crash or hang it.
  if (const auto svg = quillet::icons::sanitize_svg_document(bytes)) (void)quillet::icons::draw_svg_icon(*svg);
  const auto frames = quillet::icons::decode_icon_animation(bytes);
  if (frames) (void)quillet::icons::make_icon_sheet(*frames);
  return 0;
}
