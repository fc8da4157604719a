// The SVG renderer on Windows: librsvg does not build there, so a sanitized drawing is refused
// rather than drawn by anything that would take more of SVG than the sanitizer lets through.
#include "icons/still_icon.hpp"

#include "base/try.hpp"

namespace quillet::icons {

tl::expected<image::Image, std::string> render_svg_icon(const SanitizedSvg&) {
  return base::fail(kSvgUnsupportedHereText);
}

}  // namespace quillet::icons
