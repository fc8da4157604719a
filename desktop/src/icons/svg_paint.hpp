// Paint of the own SVG renderer: colours (keywords, #rgb, #rrggbb, rgb(), currentColor and the
// rest of CSS colour syntax a paint may use), and gradients with their stops as a table the
// painter looks colours up in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "svg_path.hpp"

namespace quillet::icons::svg {

// Straight sRGB, each 0 to 1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

// A colour value; `current` answers currentColor. nullopt when the value is not a colour.
std::optional<Color> parse_color(std::string_view text, Color current);

struct Paint {
  enum class Kind : unsigned char { none, color, current_color, gradient } kind = Kind::none;
  Color color;
  std::string gradient;  // the id of url(#id)
};

// A paint value; nullopt when it is not one (the attribute is then ignored).
std::optional<Paint> parse_paint(std::string_view text);

enum class Spread : unsigned char { pad, reflect, repeat };

struct GradientStop {
  double offset = 0;
  Color color;
};

// Colours along a gradient from 0 to 1, premultiplied, one entry every 1/1023.
class GradientTable {
 public:
  GradientTable(const std::vector<GradientStop>& stops, float opacity);
  // Premultiplied RGBA at `t` after the spread method.
  const std::array<float, 4>& at(double t, Spread spread) const;

 private:
  std::vector<std::array<float, 4>> entries_;
};

}  // namespace quillet::icons::svg
