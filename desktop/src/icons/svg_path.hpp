// Geometry of the own SVG renderer: affine matrices and the `transform` grammar, the path
// grammar (arcs and quadratics become cubics), the basic shapes as paths, and flattening into
// polylines within a tolerance.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quillet::icons::svg {

inline constexpr double kPi = 3.14159265358979323846;

struct Point {
  double x = 0;
  double y = 0;
};

// x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // This matrix applied after `inner`.
  Matrix operator*(const Matrix& inner) const;
  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  std::optional<Matrix> inverse() const;
  // The largest factor by which the matrix stretches a length.
  double max_scale() const;
  static Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Matrix scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }
};

// A `transform` list; nullopt when it does not parse (the attribute is then ignored).
std::optional<Matrix> parse_transform(std::string_view text);

struct Segment {
  enum class Kind : unsigned char { move, line, cubic, close } kind = Kind::move;
  Point c1, c2, to;  // the control points of a cubic; `to` for every kind but close
};

using Path = std::vector<Segment>;

// The path data up to its first error, as SVG asks.
Path parse_path_data(std::string_view text);
void add_rect(Path& path, double x, double y, double width, double height, double rx, double ry);
void add_ellipse(Path& path, double cx, double cy, double rx, double ry);

struct Polyline {
  std::vector<Point> points;
  // Whether each point lies inside a flattened curve, where a stroke turns smoothly.
  std::vector<bool> smooth;
  bool closed = false;
};

// The path through `matrix`, curves cut into lines no farther than `tolerance` from them
// (in the coordinates after the matrix). At most `budget` points in all; false when it runs out.
bool flatten(const Path& path, const Matrix& matrix, double tolerance, std::vector<Polyline>& out,
             std::size_t& budget);

}  // namespace quillet::icons::svg
