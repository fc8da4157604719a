// The stroker of the own SVG renderer: flattened polylines become outline pieces (one for each
// segment, join, cap and dot) that all turn the same way, so that filling them together under
// the non-zero rule gives their union.
#pragma once

#include <cstddef>
#include <vector>

#include "svg_path.hpp"

namespace quillet::icons::svg {

enum class LineCap : unsigned char { butt, round, square };
enum class LineJoin : unsigned char { miter, round, bevel };

struct StrokeStyle {
  double width = 1;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  double miter_limit = 4;
  std::vector<double> dashes;  // empty: solid
  double dash_offset = 0;
};

// `tolerance` bounds the error of round joins and caps, in the polylines' coordinates. At
// most `budget` pieces; false when it runs out.
bool stroke_polylines(const std::vector<Polyline>& lines, const StrokeStyle& style, double tolerance,
                      std::vector<std::vector<Point>>& pieces, std::size_t& budget);

}  // namespace quillet::icons::svg
