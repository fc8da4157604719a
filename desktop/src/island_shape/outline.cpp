// Outline builders shared by the island, its prototype and the popups.
#include "island_shape/outline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillet::island_shape {
namespace {

double squared_distance(GeometryPoint a, GeometryPoint b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

}  // namespace

// Filters against the last point only, so a contour may still revisit an earlier position. The
// limit is on the squared distance: 1e-8 means points less than 1e-4 apart merge.
void append_distinct(Contour& points, GeometryPoint point) {
  if (points.empty() || squared_distance(points.back(), point) >= 1e-8) points.push_back(point);
}

// Samples a quadratic Bézier curve at 25 values of t, both ends included. When all three points
// coincide, as at a zero radius, the samples collapse into one.
void append_quadratic(Contour& points, GeometryPoint start, GeometryPoint control, GeometryPoint end) {
  for (int k = 0; k <= 24; ++k) {
    const double t = k / 24.0;
    const double a = (1 - t) * (1 - t);
    const double b = 2 * t * (1 - t);
    const double c = t * t;
    append_distinct(points, {a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y});
  }
}

// The edge from the last point back to the first is implied, so a repeated start would only add a
// zero-length edge.
void close_outline(Contour& points) {
  if (points.size() > 1 && squared_distance(points.back(), points.front()) < 1e-8) points.pop_back();
}

// Corners run clockwise from the top left, with y growing downwards; the straight sides are the
// gaps between them. The radius is not clamped: twice its value must fit the height, and also the
// width when both sides are rounded.
Contour build_rounded_outline(const GeometryRect& rect, double radius, std::uint8_t corner_mode) {
  const double left = corner_mode == 1 ? 0.0 : radius;
  const double right = corner_mode == 2 ? 0.0 : radius;
  const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  Contour points;
  append_quadratic(points, {x, y + left}, {x, y}, {x + left, y});
  append_quadratic(points, {x + w - right, y}, {x + w, y}, {x + w, y + right});
  append_quadratic(points, {x + w, y + h - right}, {x + w, y + h}, {x + w - right, y + h});
  append_quadratic(points, {x + left, y + h}, {x, y + h}, {x, y + h - left});
  close_outline(points);
  return points;
}

namespace {

// The popups' geometry: one contour inside an 18 DIP margin, no controls.
IslandGeometry popup_geometry(double width, double height, Contour contour) {
  IslandGeometry geometry;
  geometry.edge = json::Edge::top;
  geometry.expanded = true;
  geometry.width = width;
  geometry.height = height;
  geometry.body = {18, 18, std::max(width - 36.0, 1.0), std::max(height - 36.0, 1.0)};
  // Zero opacity does not hide the popup: rasterize_shape_mask fills the first contour with 255
  // and applies this value only to later ones.
  geometry.control_opacity = 0.0;
  geometry.contours = {std::move(contour)};
  return geometry;
}

}  // namespace

IslandGeometry build_search_outline(double width, double height) {
  // Must stay equal to the body set in popup_geometry, or outline and body drift apart.
  const GeometryRect body{18, 18, std::max(width - 36.0, 1.0), std::max(height - 36.0, 1.0)};
  return popup_geometry(width, height, build_rounded_outline(body, 16, 3));
}

IslandGeometry build_arc_outline(double width, double height) {
  const double inner_width = std::max(width - 36.0, 1.0);
  const double inner_height = std::max(height - 36.0, 1.0);
  // At 200 × 60 the inner size is 164 × 24, so r is min(12, 82, 20) = 12 and the short sides
  // become half circles.
  const double r = std::min(inner_height / 2.0, std::min(inner_width / 2.0, 20.0));
  const GeometryPoint centres[4] = {{18 + r, 18 + r},
                                    {18 + inner_width - r, 18 + r},
                                    {18 + inner_width - r, 18 + inner_height - r},
                                    {18 + r, 18 + inner_height - r}};
  Contour points;
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k <= 24; ++k) {
      // Corner i starts i + 2 quarter turns round: the first goes from π to 3π/2, left to top. The
      // last ends at 3π, back at the start, which close_outline drops.
      const double a = (i + 2 + k / 24.0) * std::numbers::pi / 2.0;
      append_distinct(points, {centres[i].x + r * std::cos(a), centres[i].y + r * std::sin(a)});
    }
  }
  close_outline(points);
  return popup_geometry(width, height, std::move(points));
}

Contour close_control_outline(double cx, double cy) {
  Contour points;
  points.reserve(96);
  // Stopping at 95 leaves out the full turn, so no closing step is needed.
  for (int k = 0; k < 96; ++k) {
    const double angle = 2.0 * std::numbers::pi * k / 96.0;
    points.push_back({cx + 14.0 * std::cos(angle), cy + 14.0 * std::sin(angle)});
  }
  return points;
}

}  // namespace quillet::island_shape
