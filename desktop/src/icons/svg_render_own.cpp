// The SVG renderer where librsvg does not build: the project's own renderer of the sanitized
// subset.
#include "icons/still_icon.hpp"
#include "icons/svg_drawing.hpp"

namespace quillet::icons {

tl::expected<image::Image, std::string> render_svg_icon(const SanitizedSvg& svg) { return draw_svg_icon(svg); }

}  // namespace quillet::icons
