// Strokes as unions of simple pieces, with dashes cut along the polyline first.
#include "svg_stroke.hpp"

#include <algorithm>
#include <cmath>

namespace quillet::icons::svg {
namespace {


// Turns one polyline at a time into convex-looking simple pieces appended to `pieces`. The output
// and the budget are references to the caller's, so the count runs on across polylines. Each bool
// method returns false only when the budget is used up.
struct Stroker {
  const StrokeStyle& style;
  double half;
  int circle_steps;  // pieces of a whole turn for round joins and caps
  std::vector<std::vector<Point>>& pieces;
  std::size_t& budget;

  // Computes twice the signed area and reverses a negative piece, so that all stored pieces turn
  // the same way. A segment from (0,0) to (10,0) with half 1 arrives with the sum -40 and is
  // reversed. Were the directions mixed, overlapping pieces could cancel under the non-zero rule.
  bool emit(std::vector<Point> piece) {
    double area = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const Point& a = piece[i];
      const Point& b = piece[(i + 1) % piece.size()];
      area += a.x * b.y - b.x * a.y;
    }
    // Tested before the budget, so a flat or non-finite piece costs nothing and cannot cause a
    // failure.
    if (area == 0 || !std::isfinite(area)) return true;
    if (budget == 0) return false;
    --budget;
    if (area < 0) std::reverse(piece.begin(), piece.end());
    pieces.push_back(std::move(piece));
    return true;
  }

  // The points must differ, or the division gives NaN. without_repeats ensures this for the
  // polylines that reach line().
  static Point unit(Point from, Point to) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    return {dx / length, dy / length};
  }

  // The arc around `centre` from angle `from` turning by `sweep`, its end points included.
  void arc(std::vector<Point>& out, Point centre, double from, double sweep) const {
    // A share of the full circle's steps, rounded up: with 16 steps a quarter turn gets 4, which
    // makes 5 points. At least one step keeps the division below valid.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (2 * kPi) * circle_steps)));
    for (int i = 0; i <= steps; ++i) {
      const double t = from + sweep * i / steps;
      out.push_back({centre.x + half * std::cos(t), centre.y + half * std::sin(t)});
    }
  }

  bool segment(Point a, Point b) {
    const Point d = unit(a, b);
    const Point n{-d.y * half, d.x * half};
    return emit({{a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, {b.x - n.x, b.y - n.y}, {a.x - n.x, a.y - n.y}});
  }

  // Fills the wedge on the outer side of a corner; the inner side is already covered by the two
  // segments. `in` and `out` are unit directions along the line.
  bool join(Point p, Point in, Point out, bool smooth) {
    const double cross = in.x * out.y - in.y * out.x;
    const double dot = in.x * out.x + in.y * out.y;
    // Going straight on leaves no gap. A full reversal also has a cross product near zero, but its
    // dot product is negative, so it still gets a join.
    if (std::fabs(cross) < 1e-12 && dot > 0) return true;
    // Picks the outer side. Going (1,0) then (0,1), cross is 1 and side is -1, so `a` is p +
    // (0,-half) and `b` is p + (half,0).
    const double side = cross > 0 ? -1 : 1;
    const Point a{p.x - side * in.y * half, p.y + side * in.x * half};
    const Point b{p.x - side * out.y * half, p.y + side * out.x * half};
    // A point marked smooth is rounded whatever join the style asks for.
    const LineJoin kind = smooth ? LineJoin::round : style.join;
    if (kind == LineJoin::round) {
      std::vector<Point> piece{p};
      const double from = std::atan2(a.y - p.y, a.x - p.x);
      // The difference of two angles can exceed half a turn; the loops bring it back so the arc
      // takes the short way. From 3 to -3 radians the difference -6 becomes about 0.28.
      double sweep = std::atan2(b.y - p.y, b.x - p.x) - from;
      while (sweep > kPi) sweep -= 2 * kPi;
      while (sweep < -kPi) sweep += 2 * kPi;
      arc(piece, p, from, sweep);
      return emit(std::move(piece));
    }
    // The miter ratio sqrt(2 / (1 + dot)) compared with the limit, squared to avoid the root and
    // the division. With limit 4 a miter needs dot >= -0.875; sharper corners fall through to the
    // bevel. A reversal has 1 + dot = 0 and fails here, before anything divides by it.
    if (kind == LineJoin::miter && style.miter_limit * style.miter_limit * (1 + dot) >= 2) {
      const double mx = a.x + b.x - 2 * p.x;
      const double my = a.y + b.y - 2 * p.y;
      const double length = std::hypot(mx, my);
      if (length > 0) {
        // The tip lies along the bisector at half / sin(angle / 2) = half * sqrt(2 / (1 + dot)).
        const double reach = half * std::sqrt(2 / (1 + dot));
        const Point tip{p.x + mx / length * reach, p.y + my / length * reach};
        return emit({p, a, tip, b});
      }
    }
    return emit({p, a, b});
  }

  bool cap(Point p, Point d) {
    // `d` points out of the line.
    const Point n{-d.y * half, d.x * half};
    if (style.cap == LineCap::square) {
      return emit({{p.x + n.x, p.y + n.y},
                   {p.x + n.x + d.x * half, p.y + n.y + d.y * half},
                   {p.x - n.x + d.x * half, p.y - n.y + d.y * half},
                   {p.x - n.x, p.y - n.y}});
    }
    if (style.cap == LineCap::round) {
      std::vector<Point> piece;
      // Starts at the side point `n` and turns half a circle backwards, which passes through `d`
      // and so bulges away from the line.
      arc(piece, p, std::atan2(n.y, n.x), -kPi);
      return emit(std::move(piece));
    }
    return true;
  }

  // Stands in for a line of no length, which has no direction; the square is therefore aligned
  // with the axes. A butt cap draws nothing.
  bool dot(Point p) {
    if (style.cap == LineCap::round) {
      std::vector<Point> piece;
      arc(piece, p, 0, 2 * kPi);
      // arc includes both ends, and after a whole turn the last point repeats the first.
      piece.pop_back();
      return emit(std::move(piece));
    }
    if (style.cap == LineCap::square) {
      return emit({{p.x - half, p.y - half}, {p.x + half, p.y - half}, {p.x + half, p.y + half}, {p.x - half, p.y + half}});
    }
    return true;
  }

  // One polyline without repeated points.
  bool line(const std::vector<Point>& points, const std::vector<bool>& smooth, bool closed, bool degenerate_dot) {
    const std::size_t n = points.size();
    if (n == 1) return degenerate_dot ? dot(points[0]) : true;
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
      if (!segment(points[i], points[(i + 1) % n])) return false;
    }
    for (std::size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
      const Point& before = points[(i + n - 1) % n];
      const Point& here = points[i];
      const Point& after = points[(i + 1) % n];
      if (!join(here, unit(before, here), unit(here, after), smooth[i])) return false;
    }
    if (closed) return true;
    return cap(points[0], unit(points[1], points[0])) && cap(points[n - 1], unit(points[n - 2], points[n - 1]));
  }
};

struct Cleaned {
  std::vector<Point> points;
  std::vector<bool> smooth;
};

// Drops a point equal to the one before it, keeping the first one's flag. A closed line also loses
// a last point equal to its first, because line() wraps around by itself.
Cleaned without_repeats(const Polyline& line) {
  Cleaned out;
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    const Point& p = line.points[i];
    if (!out.points.empty() && out.points.back().x == p.x && out.points.back().y == p.y) continue;
    out.points.push_back(p);
    out.smooth.push_back(line.smooth[i]);
  }
  if (line.closed && out.points.size() > 1 && out.points.back().x == out.points.front().x &&
      out.points.back().y == out.points.front().y) {
    out.points.pop_back();
    out.smooth.pop_back();
  }
  return out;
}

// The "on" stretches of a dashed polyline, each an open polyline.
bool cut_dashes(const Cleaned& line, bool closed, const StrokeStyle& style, std::vector<Cleaned>& out,
                std::size_t& budget) {
  const std::vector<double>& dashes = style.dashes;
  double period = 0;
  for (const double dash : dashes) period += dash;
  std::size_t index = 0;
  // Brings the offset into one period, then walks it into the list. Dashes {4, 2} with offset -1
  // give 5, which is 1 into the gap, so the line starts with 1 unit of gap left. The test for
  // offset > 0 keeps a leading dash of length zero from being skipped.
  double offset = std::fmod(style.dash_offset, period);
  if (offset < 0) offset += period;
  while (offset >= dashes[index] && offset > 0) {
    offset -= dashes[index];
    index = (index + 1) % dashes.size();
  }
  double left = dashes[index] - offset;
  bool on = index % 2 == 0;
  const bool starts_on = on;
  const std::size_t n = line.points.size();
  const std::size_t segments = closed ? n : n - 1;
  Cleaned current;
  if (on) {
    current.points.push_back(line.points[0]);
    current.smooth.push_back(false);
  }
  std::size_t first_piece = out.size();
  for (std::size_t i = 0; i < segments; ++i) {
    Point a = line.points[i];
    const Point b = line.points[(i + 1) % n];
    double length = std::hypot(b.x - a.x, b.y - a.y);
    // `a`, `length` and `left` describe what remains after the last cut. For length 10 and dashes
    // {4, 2} the cuts fall at 4 and 6, and the final dash runs to 10 without a cut because the
    // comparison is strict.
    while (length > left) {
      const double t = left / length;
      const Point cut{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) {
        current.points.push_back(cut);
        current.smooth.push_back(false);
        out.push_back(std::move(current));
        current = {};
        // Each dash cut here takes one from the same budget as the pieces, which bounds the work
        // when dashes are tiny and the line is long.
        if (budget == 0) return false;
        --budget;
      } else {
        current.points.push_back(cut);
        current.smooth.push_back(false);
      }
      on = !on;
      a = cut;
      length -= left;
      index = (index + 1) % dashes.size();
      left = dashes[index];
    }
    // The unused part of the dash carries over the corner. The corner point joins the current dash
    // with its own flag, so line() makes a join there and not two caps.
    left -= length;
    if (on) {
      current.points.push_back(b);
      current.smooth.push_back(line.smooth[(i + 1) % n]);
    }
  }
  if (on && !current.points.empty()) {
    // A closed outline that starts and ends inside a dash makes that dash one piece.
    if (closed && starts_on && out.size() > first_piece) {
      Cleaned& head = out[first_piece];
      // The last dash ends on the point where the first begins, so that point is taken once and
      // gets back its own flag. On a 10 by 10 square with dashes {15, 10}, the stretches 25-40 and
      // 0-15 become one of length 30.
      current.points.insert(current.points.end(), head.points.begin() + 1, head.points.end());
      current.smooth.back() = line.smooth[0];
      current.smooth.insert(current.smooth.end(), head.smooth.begin() + 1, head.smooth.end());
      head = std::move(current);
    } else {
      out.push_back(std::move(current));
    }
  }
  return true;
}

}  // namespace

bool stroke_polylines(const std::vector<Polyline>& lines, const StrokeStyle& style, double tolerance,
                      std::vector<std::vector<Point>>& pieces, std::size_t& budget) {
  // Written as a negation so that a NaN width also draws nothing.
  if (!(style.width > 0)) return true;
  const double half = style.width / 2;
  // A chord spanning angle t strays from its circle by half * (1 - cos(t / 2)), so the widest
  // allowed t is 2 * acos(1 - tolerance / half). With half 2 and tolerance 0.1 this gives 10
  // steps. The clamp keeps acos within its domain.
  const double ratio = std::clamp(1 - tolerance / half, -1.0, 1.0);
  double steps = std::ceil(2 * kPi / (2 * std::acos(ratio)));
  if (!(steps >= 8)) steps = 8;
  // A tolerance of zero makes `steps` infinite, so the cap of 256 must be applied before the cast
  // to int.
  Stroker stroker{style, half, static_cast<int>(std::min(steps, 256.0)), pieces, budget};
  for (const Polyline& polyline : lines) {
    Cleaned line = without_repeats(polyline);
    if (line.points.empty()) continue;
    // A lone move draws nothing; a zero-length line or closed dot draws its caps.
    const bool dot = polyline.points.size() > 1 || polyline.closed;
    // Needs three distinct points; a closed pair is instead walked there and back as an open line,
    // with a join at the far end.
    const bool closed = polyline.closed && line.points.size() > 2;
    if (line.points.size() == 2 && polyline.closed) {
      // Closing a single segment goes back along it.
      line.points.push_back(line.points[0]);
      line.smooth.push_back(false);
    }
    if (style.dashes.empty() || line.points.size() == 1) {
      if (!stroker.line(line.points, line.smooth, closed, dot)) return false;
      continue;
    }
    std::vector<Cleaned> dashes;
    if (!cut_dashes(line, closed, style, dashes, budget)) return false;
    for (Cleaned& dash : dashes) {
      // Cleaned again because a cut can land on a corner and a dash of length zero has two equal
      // points. Such a dash shrinks to one point and draws its caps, hence the final true.
      const Cleaned clean = without_repeats(Polyline{dash.points, dash.smooth, false});
      if (!stroker.line(clean.points, clean.smooth, false, true)) return false;
    }
  }
  return true;
}

}  // namespace quillet::icons::svg
