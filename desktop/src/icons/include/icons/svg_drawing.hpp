// The project's own renderer of sanitized SVG drawings, portable C++ for systems without
// librsvg: exactly the subset the sanitizer lets through (shapes, paths, groups, nested
// viewports, gradients, presentation attributes), drawn at the scale that fits 256 × 256 with
// the same canvas rules and refusals as `render_svg_icon`.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "icons/svg_sanitizer.hpp"
#include "image/image.hpp"

namespace quillet::icons {

// 8-bit RGBA with straight alpha.
tl::expected<image::Image, std::string> draw_svg_icon(const SanitizedSvg& svg);

}  // namespace quillet::icons
