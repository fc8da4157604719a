// libFuzzer over an imported icon file: the still-icon road (raster checks, SVG sanitizer and
// renderer) and the animation decoders, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icons/animation.hpp"
#include "icons/sheet.hpp"
#include "icons/still_icon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)quillet::icons::sanitize_svg_icon(bytes);
  const auto frames = quillet::icons::decode_icon_animation(bytes);
  if (frames) (void)quillet::icons::make_icon_sheet(*frames);
  return 0;
}
