// Transforms, the path grammar with its arcs, the basic shapes and flattening.
#include "svg_path.hpp"

#include <algorithm>
#include <cmath>

#include "svg_document.hpp"

namespace quillet::icons::svg {
namespace {

// Curves are cut into at most this many lines, whatever their size.
constexpr int kMaxCurvePieces = 512;

// The arc from `from` to `to` in the SVG endpoint form, as cubics.
void add_arc(Path& path, Point from, double rx, double ry, double angle_degrees, bool large, bool sweep, Point to) {
  // Coincident ends leave the ellipse undetermined, so nothing is added. A full turn therefore has
  // to be given as several arcs.
  if (from.x == to.x && from.y == to.y) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // A zero radius would divide by zero below; SVG asks for a straight line in its place.
  if (rx == 0 || ry == 0) {
    path.push_back({Segment::Kind::line, {}, {}, to});
    return;
  }
  const double phi = angle_degrees * kPi / 180.0;
  const double cos_phi = std::cos(phi);
  const double sin_phi = std::sin(phi);
  const double dx = (from.x - to.x) / 2;
  const double dy = (from.y - to.y) / 2;
  // Half the chord, turned back by phi into the ellipse's own axes with the chord's middle as
  // origin. The centre is worked out in this frame and turned forward again for cx and cy.
  const double x1 = cos_phi * dx + sin_phi * dy;
  const double y1 = -sin_phi * dx + cos_phi * dy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Above 1 the radii are too short to span the chord, so both grow by the same factor until the
  // ellipse just reaches. From (0,0) to (10,0) with radii of 1, lambda is 25 and the radii become
  // 5.
  if (lambda > 1) {
    const double grow = std::sqrt(lambda);
    rx *= grow;
    ry *= grow;
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After the radii have grown, num is zero in theory and may round to just below it, hence the
  // clamp before the root.
  double root = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two ellipses of this size pass through both ends, and the sign picks one centre. From (1,0) to
  // (0,1) with radii of 1, large off and sweep on, root stays 1 and the centre is (0,0); with both
  // flags on it is (1,1).
  if (large == sweep) root = -root;
  const double cx1 = root * rx * y1 / ry;
  const double cy1 = -root * ry * x1 / rx;
  const double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x + to.x) / 2;
  const double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y + to.y) / 2;
  // The signed angle from u to v, from the cross and dot products, so neither vector needs unit
  // length.
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // atan2 gives the turn between -pi and pi; a full turn is added or taken off where its sign
  // disagrees with sweep, which also yields the arcs longer than half a turn.
  if (!sweep && delta > 0) delta -= 2 * kPi;
  if (sweep && delta < 0) delta += 2 * kPi;
  // Overflowing input adds no segment, and the check comes before the cast to int, which a
  // non-finite delta would make undefined.
  if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) return;
  // Each cubic covers at most a quarter turn, so an arc takes one to four. The small subtraction
  // keeps an exact quarter that rounded upwards from being split in two.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9)));
  const double step = delta / pieces;
  // Handle length as a share of the tangent, about 0.5523 for a quarter turn. It is negative when
  // step is, which turns the handles round for arcs running the other way.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto on = [&](double t) {
    const double x = rx * std::cos(t);
    const double y = ry * std::sin(t);
    return Point{cos_phi * x - sin_phi * y + cx, sin_phi * x + cos_phi * y + cy};
  };
  auto tangent = [&](double t) {
    const double x = -rx * std::sin(t);
    const double y = ry * std::cos(t);
    return Point{cos_phi * x - sin_phi * y, sin_phi * x + cos_phi * y};
  };
  for (int i = 0; i < pieces; ++i) {
    const double t0 = theta + step * i;
    const double t1 = t0 + step;
    const Point p0 = on(t0);
    // The last piece ends on the given point itself and not on a computed one, so rounding leaves
    // no gap before the next segment.
    const Point p1 = i == pieces - 1 ? to : on(t1);
    const Point d0 = tangent(t0);
    const Point d1 = tangent(t1);
    path.push_back({Segment::Kind::cubic, {p0.x + k * d0.x, p0.y + k * d0.y}, {p1.x - k * d1.x, p1.y - k * d1.y}, p1});
  }
}

}  // namespace

Matrix Matrix::operator*(const Matrix& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d,
          a * m.e + c * m.f + e, b * m.e + d * m.f + f};
}

std::optional<Matrix> Matrix::inverse() const {
  const double det = a * d - b * c;
  // A matrix that flattens the plane to a line or a point has no inverse. The quotients are tested
  // again below because a tiny determinant can pass here and still overflow them.
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  const Matrix out{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  if (!std::isfinite(out.a) || !std::isfinite(out.d) || !std::isfinite(out.e) || !std::isfinite(out.f)) {
    return std::nullopt;
  }
  return out;
}

double Matrix::max_scale() const {
  // The larger singular value of the linear part.
  const double s = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  // s is the sum of the squared singular values and det their product, so the larger square is s/2
  // + q. For scale(3, 2), s is 13, det 6 and q 2.5, which gives the root of 9, or 3. The clamp
  // absorbs rounding when both values are equal.
  const double q = std::sqrt(std::max(0.0, s * s / 4 - det * det));
  return std::sqrt(std::max(0.0, s / 2 + q));
}

// Reads name(args) items and multiplies them in order; one bad item rejects the whole list, and an
// empty text gives the identity.
std::optional<Matrix> parse_transform(std::string_view text) {
  Lexer lexer(text);
  Matrix out;
  lexer.skip_spaces();
  while (!lexer.at_end()) {
    const std::string_view name = lexer.word();
    lexer.skip_spaces();
    if (name.empty() || lexer.peek() != '(') return std::nullopt;
    lexer.advance();
    lexer.skip_spaces();
    std::vector<double> args;
    while (lexer.peek() != ')') {
      const auto value = lexer.number();
      // Six is the longest argument list, that of matrix, so a seventh number ends the parse
      // before the vector can grow further.
      if (!value || args.size() == 6) return std::nullopt;
      args.push_back(*value);
      lexer.skip_separator();
    }
    lexer.advance();
    const std::size_t n = args.size();
    Matrix m;
    if (name == "matrix" && n == 6) {
      m = {args[0], args[1], args[2], args[3], args[4], args[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      // A missing second argument means no vertical shift here, while scale repeats its first
      // argument to stay uniform.
      m = Matrix::translate(args[0], n == 2 ? args[1] : 0);
    } else if (name == "scale" && (n == 1 || n == 2)) {
      m = Matrix::scale(args[0], n == 2 ? args[1] : args[0]);
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      const double r = args[0] * kPi / 180;
      const Matrix turn{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
      // Turning about a point: the rightmost factor acts first and moves the point to the origin,
      // then comes the turn, then the move back.
      m = n == 3 ? Matrix::translate(args[1], args[2]) * turn * Matrix::translate(-args[1], -args[2]) : turn;
    } else if (name == "skewX" && n == 1) {
      m = {1, 0, std::tan(args[0] * kPi / 180), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
      m = {1, std::tan(args[0] * kPi / 180), 0, 1, 0, 0};
    } else {
      return std::nullopt;
    }
    // Multiplying on the right makes the last item in the text act first on a point:
    // "translate(10) scale(2)" takes x = 1 to 2 and then to 12.
    out = out * m;
    lexer.skip_separator();
  }
  return out;
}

// Each pass reads one segment, with its command letter either written or carried over from the
// pass before. The first failure ends the loop and keeps the segments already added.
Path parse_path_data(std::string_view text) {
  Path path;
  Lexer lexer(text);
  Point current;
  Point start;
  Point last_control;  // the reflected control point of S and T
  char previous = 0;
  char command = 0;
  lexer.skip_spaces();
  while (!lexer.at_end()) {
    const char c = lexer.peek();
    const bool explicit_command = std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos;
    if (explicit_command) {
      command = c;
      lexer.advance();
      lexer.skip_spaces();
    } else if (command == 0 || command == 'Z' || command == 'z') {
      break;  // numbers with no command before them
    } else if (command == 'M') {
      // Further pairs after a moveto are linetos of the same case, so "M0 0 10 0 10 10" gives one
      // move and two lines.
      command = 'L';
    } else if (command == 'm') {
      command = 'l';
    }
    // Path data must open with a moveto; anything else gives an empty path.
    if (path.empty() && command != 'M' && command != 'm') break;
    const bool relative = command >= 'a';
    // Fixed once for the segment, so all pairs of a relative curve count from the point where it
    // starts and not from each other.
    const Point base = relative ? current : Point{};
    // Sets p only after both numbers have been read; a half-read pair leaves it alone and fails
    // the segment.
    auto coordinate_pair = [&](Point& p) {
      const auto x = lexer.number();
      if (!x) return false;
      lexer.skip_separator();
      const auto y = lexer.number();
      if (!y) return false;
      lexer.skip_separator();
      p = {base.x + *x, base.y + *y};
      return true;
    };
    const char upper = static_cast<char>(relative ? command - 32 : command);
    bool ok = true;
    switch (upper) {
      case 'Z': {
        path.push_back({Segment::Kind::close, {}, {}, start});
        // Closing moves the pen back to the start of the subpath, where a command other than a
        // moveto then continues.
        current = start;
        lexer.skip_spaces();
        break;
      }
      case 'M': {
        Point p;
        ok = coordinate_pair(p);
        if (ok) {
          path.push_back({Segment::Kind::move, {}, {}, p});
          current = start = p;
        }
        break;
      }
      case 'L': {
        Point p;
        ok = coordinate_pair(p);
        if (ok) path.push_back({Segment::Kind::line, {}, {}, current = p});
        break;
      }
      case 'H':
      case 'V': {
        const auto v = lexer.number();
        ok = v.has_value();
        if (ok) {
          lexer.skip_separator();
          Point p = current;
          if (upper == 'H') p.x = (relative ? current.x : 0) + *v;
          else p.y = (relative ? current.y : 0) + *v;
          path.push_back({Segment::Kind::line, {}, {}, current = p});
        }
        break;
      }
      case 'C':
      case 'S': {
        Point c1;
        Point c2;
        Point p;
        if (upper == 'C') ok = coordinate_pair(c1);
        else {
          // The reflection holds only right after a curve of the same family; otherwise the
          // control point falls on the current point. With current at (10,0) and the last control
          // at (8,4), c1 is (12,-4).
          const bool follows = previous == 'C' || previous == 'S';
          c1 = follows ? Point{2 * current.x - last_control.x, 2 * current.y - last_control.y} : current;
        }
        ok = ok && coordinate_pair(c2) && coordinate_pair(p);
        if (ok) {
          path.push_back({Segment::Kind::cubic, c1, c2, p});
          last_control = c2;
          current = p;
        }
        break;
      }
      case 'Q':
      case 'T': {
        Point q;
        Point p;
        if (upper == 'Q') ok = coordinate_pair(q);
        else {
          const bool follows = previous == 'Q' || previous == 'T';
          q = follows ? Point{2 * current.x - last_control.x, 2 * current.y - last_control.y} : current;
        }
        ok = ok && coordinate_pair(p);
        if (ok) {
          // The same curve raised to a cubic: each control point lies two thirds of the way from
          // its end to q. In one dimension, 0, 3, 6 becomes 0, 2, 4, 6.
          const Point c1{current.x + 2.0 / 3 * (q.x - current.x), current.y + 2.0 / 3 * (q.y - current.y)};
          const Point c2{p.x + 2.0 / 3 * (q.x - p.x), p.y + 2.0 / 3 * (q.y - p.y)};
          path.push_back({Segment::Kind::cubic, c1, c2, p});
          // The quadratic's own control point is kept, since that is what a following T reflects,
          // not c2 of the cubic.
          last_control = q;
          current = p;
        }
        break;
      }
      case 'A': {
        // Each value is read only if the one before it was, so a failure carries through to sweep.
        // The flags have their own reader because SVG lets them run into the next number: "0110
        // 10" is 0, 1, 10, 10.
        const auto rx = lexer.number();
        lexer.skip_separator();
        const auto ry = rx ? lexer.number() : std::nullopt;
        lexer.skip_separator();
        const auto angle = ry ? lexer.number() : std::nullopt;
        lexer.skip_separator();
        const auto large = angle ? lexer.flag() : std::nullopt;
        lexer.skip_separator();
        const auto sweep = large ? lexer.flag() : std::nullopt;
        lexer.skip_separator();
        Point p;
        ok = sweep.has_value() && coordinate_pair(p);
        if (ok) {
          add_arc(path, current, *rx, *ry, *angle, *large, *sweep, p);
          // The pen moves to p even when add_arc added nothing.
          current = p;
        }
        break;
      }
      default: ok = false;
    }
    if (!ok) break;
    // Set for each command, so a line or a move between two curves stops S or T from reflecting an
    // older control point.
    previous = upper;
  }
  return path;
}

void add_rect(Path& path, double x, double y, double w, double h, double rx, double ry) {
  // One radius of zero or less is enough to make all four corners square.
  if (rx <= 0 || ry <= 0) {
    path.push_back({Segment::Kind::move, {}, {}, {x, y}});
    path.push_back({Segment::Kind::line, {}, {}, {x + w, y}});
    path.push_back({Segment::Kind::line, {}, {}, {x + w, y + h}});
    path.push_back({Segment::Kind::line, {}, {}, {x, y + h}});
    path.push_back({Segment::Kind::close, {}, {}, {x, y}});
    return;
  }
  // Starts after the top left corner and runs clockwise on a y-down canvas, which is why the
  // corner arcs have sweep on. Radii are used as given, so they are expected to be at most half of
  // the side they lie along.
  path.push_back({Segment::Kind::move, {}, {}, {x + rx, y}});
  path.push_back({Segment::Kind::line, {}, {}, {x + w - rx, y}});
  add_arc(path, {x + w - rx, y}, rx, ry, 0, false, true, {x + w, y + ry});
  path.push_back({Segment::Kind::line, {}, {}, {x + w, y + h - ry}});
  add_arc(path, {x + w, y + h - ry}, rx, ry, 0, false, true, {x + w - rx, y + h});
  path.push_back({Segment::Kind::line, {}, {}, {x + rx, y + h}});
  add_arc(path, {x + rx, y + h}, rx, ry, 0, false, true, {x, y + h - ry});
  path.push_back({Segment::Kind::line, {}, {}, {x, y + ry}});
  add_arc(path, {x, y + ry}, rx, ry, 0, false, true, {x + rx, y});
  path.push_back({Segment::Kind::close, {}, {}, {x + rx, y}});
}

void add_ellipse(Path& path, double cx, double cy, double rx, double ry) {
  path.push_back({Segment::Kind::move, {}, {}, {cx + rx, cy}});
  // Four quarters, because add_arc drops an arc that ends where it began.
  add_arc(path, {cx + rx, cy}, rx, ry, 0, false, true, {cx, cy + ry});
  add_arc(path, {cx, cy + ry}, rx, ry, 0, false, true, {cx - rx, cy});
  add_arc(path, {cx - rx, cy}, rx, ry, 0, false, true, {cx, cy - ry});
  add_arc(path, {cx, cy - ry}, rx, ry, 0, false, true, {cx + rx, cy});
  path.push_back({Segment::Kind::close, {}, {}, {cx + rx, cy}});
}

// Works through the segments in order, adding to the last polyline of `out`. The budget is the
// caller's and can span several calls; when it runs out, the points pushed so far stay in `out`.
bool flatten(const Path& path, const Matrix& m, double tolerance, std::vector<Polyline>& out, std::size_t& budget) {
  Polyline* open = nullptr;
  Point current;
  Point start;
  auto push = [&](Point p, bool smooth) {
    if (budget == 0) return false;
    --budget;
    open->points.push_back(p);
    open->smooth.push_back(smooth);
    return true;
  };
  auto begin = [&](Point p) {
    out.emplace_back();
    // Growing `out` may move its elements, so the pointer is taken afresh after each new polyline
    // and not used across the growth.
    open = &out.back();
    return push(m.apply(p), false);
  };
  for (const Segment& segment : path) {
    switch (segment.kind) {
      case Segment::Kind::move:
        if (!begin(segment.to)) return false;
        current = start = segment.to;
        break;
      case Segment::Kind::line:
        // Drawing after a close, or with no move before it, opens a new polyline at the current
        // point, so that a closed one gets no more points.
        if (open == nullptr || open->closed) {
          if (!begin(current)) return false;
        }
        if (!push(m.apply(segment.to), false)) return false;
        current = segment.to;
        break;
      case Segment::Kind::cubic: {
        if (open == nullptr || open->closed) {
          if (!begin(current)) return false;
        }
        const Point p0 = m.apply(current);
        const Point p1 = m.apply(segment.c1);
        const Point p2 = m.apply(segment.c2);
        const Point p3 = m.apply(segment.to);
        // Second differences of the control points, which bound how strongly the curve bends. They
        // are taken after the matrix so that the tolerance holds in the output's coordinates.
        const double ddx = std::max(std::fabs(p0.x - 2 * p1.x + p2.x), std::fabs(p1.x - 2 * p2.x + p3.x));
        const double ddy = std::max(std::fabs(p0.y - 2 * p1.y + p2.y), std::fabs(p1.y - 2 * p2.y + p3.y));
        const double bend = std::sqrt(ddx * ddx + ddy * ddy);
        // A chord over 1/n of the curve strays at most 0.75 * bend / n² from it, solved here for
        // n. A bend of 3 with a tolerance of 0.25 gives the root of 9, so 3 pieces.
        double pieces = std::ceil(std::sqrt(0.75 * bend / tolerance));
        // Written as a negation so that NaN, as well as the zero of a straight cubic, ends up as
        // one piece.
        if (!(pieces >= 1)) pieces = 1;
        // The cap is applied while the value is still a double, since an enormous one would not
        // fit an int. A curve that meets the cap may stray beyond the tolerance.
        const int n = static_cast<int>(std::min<double>(pieces, kMaxCurvePieces));
        for (int i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n;
          const double u = 1 - t;
          const Point p{u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                        u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
          // The end is p3 itself, free of rounding, and is not smooth: the next segment may leave
          // it at an angle.
          if (!push(i == n ? p3 : p, i != n)) return false;
        }
        current = segment.to;
        break;
      }
      case Segment::Kind::close:
        // Only the flag is set; the first point is not repeated at the end.
        if (open != nullptr && !open->closed) open->closed = true;
        current = start;
        break;
    }
  }
  return true;
}

}  // namespace quillet::icons::svg
