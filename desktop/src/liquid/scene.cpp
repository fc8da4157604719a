// The geometry half of the liquid-glass scene, rebuilt only when the outline or the scale moves.
#include "liquid/scene.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace quillet::liquid {

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// before the cast: 1e20 gives INT32_MAX and NaN gives 0. The cast truncates towards zero, so
// callers round first.
std::int32_t saturate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

namespace {

// Compares with the contours and scale of the last successful build. Control opacity is left out
// on purpose of this test, because update_control_opacity can patch it without a rebuild.
bool same_outline(const SceneGeometry& state, const IslandGeometry& outline, double scale) {
  if (scale != state.last_scale || outline.contours.size() != state.contour_cache.size()) return false;
  for (std::size_t i = 0; i < outline.contours.size(); ++i) {
    const auto& now = outline.contours[i];
    const auto& before = state.contour_cache[i];
    if (now.size() != before.size()) return false;
    for (std::size_t k = 0; k < now.size(); ++k) {
      // Written as "not within 1e-9" so that a NaN coordinate counts as a change.
      if (!(std::abs(now[k].x - before[k].x) <= 1e-9) || !(std::abs(now[k].y - before[k].y) <= 1e-9)) return false;
    }
  }
  return true;
}

Float4 box_of(float ax, float ay, float bx, float by) {
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// A box keeps its minimum corner in x and y and its maximum corner in z and w.
void widen(Float4& box, float x, float y) {
  box.x = std::min(box.x, x);
  box.y = std::min(box.y, y);
  box.z = std::max(box.z, x);
  box.w = std::max(box.w, y);
}

// How far the box centre of a contour lies from its edges, or FLT_MAX when the centre is outside.
float reach_candidate(const Float4* vertex, std::size_t n, const Float4& box, float edge_width, float scale) {
  const float cx = (box.x + box.z) * 0.5F;
  const float cy = (box.y + box.w) * 0.5F;
  bool inside = false;
  float depth = 0.0F;
  for (std::size_t k = 0; k < n; ++k) {
    const Float4& p = vertex[k];
    const Float4& q = vertex[(k + 1) % n];
    // Even-odd test with a ray going right from the centre. Counting one end of each edge but not
    // the other makes a shared vertex count once, and it also rules out horizontal edges, so q.y -
    // p.y is never zero here.
    if ((cy < p.y) != (cy < q.y) && cx < p.x + (cy - p.y) * (q.x - p.x) / (q.y - p.y)) inside = !inside;
    // For each edge, takes the narrowest band along one side of the box that holds the whole edge,
    // and keeps the widest such band. The edges of an upright rectangle lie on the box itself, so
    // its depth is 0.
    depth = std::max(depth, std::min({std::max(p.x, q.x) - box.x, std::max(p.y, q.y) - box.y,
                                      box.z - std::min(p.x, q.x), box.w - std::min(p.y, q.y)}));
  }
  // A 10 x 10 square at scale 1 has edge width 2.2 and depth 0, which gives 2.2 * 1.6 + 0 + 1 =
  // 4.52.
  return inside ? edge_width * scale * 1.6F + depth + 1.0F : FLT_MAX;
}

}  // namespace

std::vector<std::pair<float, float>> compute_outline_normals(const std::vector<GeometryPoint>& points, double area) {
  const std::size_t n = points.size();
  // The sign of the area gives the winding, so normals point outwards for either direction. A NaN
  // area makes every edge normal NaN, which fails the comparison below and leaves (0, 0).
  const double sign = std::isnan(area) ? std::numeric_limits<double>::quiet_NaN() : std::copysign(1.0, area);
  std::vector<std::pair<float, float>> normals(n, {0.0F, 0.0F});
  auto edge_normal = [&](const GeometryPoint& from, const GeometryPoint& to, double& nx, double& ny) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    nx = sign * dy / length;
    ny = sign * -dx / length;
  };
  for (std::size_t k = 0; k < n; ++k) {
    const GeometryPoint& p = points[k];
    double px = 0, py = 0, qx = 0, qy = 0;
    bool previous = false;
    bool next = false;
    // Walks back past points closer than 1e-8, since a zero-length edge has no direction. The next
    // loop does the same forwards. If all points coincide, neither finds a neighbour.
    for (std::size_t step = 1; step < n && !previous; ++step) {
      const GeometryPoint& q = points[(k + n - step) % n];
      if (std::hypot(p.x - q.x, p.y - q.y) > 1e-8) {
        edge_normal(q, p, px, py);
        previous = true;
      }
    }
    for (std::size_t step = 1; step < n && !next; ++step) {
      const GeometryPoint& r = points[(k + step) % n];
      if (std::hypot(r.x - p.x, r.y - p.y) > 1e-8) {
        edge_normal(p, r, qx, qy);
        next = true;
      }
    }
    // The dot product is the cosine of the turn, so 0.8 allows turns up to about 36.9 degrees.
    // Sharper corners keep (0, 0). The sum cannot be zero here, so the division is sound.
    if (previous && next && px * qx + py * qy > 0.8) {
      const double sx = px + qx;
      const double sy = py + qy;
      const double length = std::hypot(sx, sy);
      normals[k] = {static_cast<float>(sx / length), static_cast<float>(sy / length)};
    }
  }
  return normals;
}

tl::expected<bool, std::string> build_scene_geometry(SceneGeometry& state, const IslandGeometry& outline,
                                                     double scale) {
  if (same_outline(state, outline, scale)) return false;
  const std::size_t drawn = std::min(outline.contours.size(), kMaxContours);
  // All sizes are checked before anything is written, so a refused outline leaves the scene, the
  // cache and the scale as they were.
  for (std::size_t i = 0; i < drawn; ++i) {
    if (outline.contours[i].size() > kVerticesPerContour) return base::fail(kVertexBudgetText);
  }
  Scene& scene = state.scene;
  // Zero shapes are what an empty contour leaves behind, and window.w starts at 0 because it
  // collects a maximum. Vertices are not cleared; the count in each shape says how many belong to
  // it.
  scene.shapes = {};
  scene.window.w = 0.0F;
  const float fscale = static_cast<float>(scale);
  for (std::size_t i = 0; i < drawn; ++i) {
    const auto& points = outline.contours[i];
    const std::size_t n = points.size();
    if (n == 0) continue;
    // Sums twice the signed area, of which just the sign is used. Starting at -0.0 adds nothing
    // and keeps the sign of a zero sum.
    double area = -0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const auto& a = points[k];
      const auto& b = points[(k + 1) % n];
      area += a.x * b.y - a.y * b.x;
    }
    const auto normals = compute_outline_normals(points, area);
    Float4* vertex = &scene.vertices[i * kVerticesPerContour];
    // Only the third contour shrinks. Its normals were computed from the full-size points, which
    // is fine because uniform scaling keeps directions.
    const bool shrink = i == 2 && outline.close.has_value();
    double cx = 0.0, cy = 0.0;
    if (shrink) {
      cx = outline.close->x + outline.close->width / 2;
      cy = outline.close->y + outline.close->height / 2;
    }
    for (std::size_t k = 0; k < n; ++k) {
      double x = points[k].x;
      double y = points[k].y;
      if (shrink) {
        // With the centre at 74, x = 60 becomes 74 - 14 * 20 / 28 = 64. The arithmetic is in
        // doubles, so 20 / 28 is not an integer division.
        x = cx + (x - cx) * 20 / 28;
        y = cy + (y - cy) * 20 / 28;
      }
      vertex[k] = {static_cast<float>(x * scale), static_cast<float>(y * scale), normals[k].first, normals[k].second};
    }
    Float4 box{vertex[0].x, vertex[0].y, vertex[0].x, vertex[0].y};
    for (std::size_t k = 1; k < n; ++k) widen(box, vertex[k].x, vertex[k].y);
    scene.bounds[i] = box;
    // Each group box covers kEdgeGroup edges, including the end point of the last one, which
    // belongs to the next group or wraps to the first vertex. Without that point the joining edge
    // could stick out of its box.
    for (std::size_t g = 0; g * kEdgeGroup < n; ++g) {
      Float4 group = box_of(vertex[g * kEdgeGroup].x, vertex[g * kEdgeGroup].y, vertex[g * kEdgeGroup].x,
                            vertex[g * kEdgeGroup].y);
      for (std::size_t k = g * kEdgeGroup; k < std::min(g * kEdgeGroup + kEdgeGroup, n); ++k) {
        widen(group, vertex[k].x, vertex[k].y);
        widen(group, vertex[(k + 1) % n].x, vertex[(k + 1) % n].y);
      }
      scene.segment_bounds[i * kGroupsPerContour + g] = group;
    }
    float opacity = 1.0F;
    float edge_width = 2.4F;
    if (i == 0) {
      // The box is in scaled pixels, so dividing by the scale brings the width back to outline
      // units: 22% of the shorter side, at most 24, a cap reached at about 109 units. Other
      // contours keep 2.4.
      edge_width = std::fmin(std::fmin(box.z - box.x, box.w - box.y) / fscale * 0.22F, 24.0F);
    } else {
      opacity = static_cast<float>(outline.control_opacity);
    }
    // Holds the first vertex index, the vertex count, the opacity and the edge width, in that
    // order.
    scene.shapes[i] = {static_cast<float>(i * kVerticesPerContour), static_cast<float>(n), opacity, edge_width};
    const float candidate = reach_candidate(vertex, n, box, edge_width, fscale);
    // The largest reach of all contours wins, so a single FLT_MAX makes the whole scene unbounded.
    if (std::isnan(scene.window.w) || candidate > scene.window.w) scene.window.w = candidate;
  }
  // Contours past kMaxContours are cached too, because same_outline compares the full list.
  state.contour_cache = outline.contours;
  state.last_scale = scale;

  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  // Uses the outline's own points, before any shrinking, and every contour, drawn or not. With no
  // points the limits stay inverted and the scissor becomes empty.
  for (const auto& contour : outline.contours) {
    for (const auto& p : contour) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_x = std::max(max_x, p.x);
      max_y = std::max(max_y, p.y);
    }
  }
  if (min_x > max_x) {
    state.scissor = {};
  } else {
    state.scissor = {saturate_to_i32(std::floor(min_x * scale - 4 * scale)),
                     saturate_to_i32(std::floor(min_y * scale - 4 * scale)),
                     saturate_to_i32(std::ceil(max_x * scale + 4 * scale)),
                     saturate_to_i32(std::ceil(max_y * scale + 4 * scale))};
  }
  return true;
}

// Patches opacity in a scene already built from the same outline and reports whether anything
// changed. It starts at index 1 because the first contour keeps opacity 1.
bool update_control_opacity(SceneGeometry& state, const IslandGeometry& outline) {
  const float opacity = static_cast<float>(outline.control_opacity);
  bool changed = false;
  const std::size_t drawn = std::min(outline.contours.size(), kMaxContours);
  for (std::size_t i = 1; i < drawn; ++i) {
    // An empty contour keeps its zero shape.
    if (outline.contours[i].empty()) continue;
    if (state.scene.shapes[i].z != opacity) {
      state.scene.shapes[i].z = opacity;
      changed = true;
    }
  }
  return changed;
}

}  // namespace quillet::liquid
