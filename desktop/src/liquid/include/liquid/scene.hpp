// The liquid-glass scene: the constant buffer the pixel shaders read, laid out byte for byte as
// the GPU sees it, and the geometry half of it built from the island's outline (contour
// vertices in surface pixels with smoothed normals, boxes, edge groups, reach, scissor).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "records/island.hpp"

namespace quillet::liquid {

struct Float4 {
  float x = 0.0F;
  float y = 0.0F;
  float z = 0.0F;
  float w = 0.0F;
  friend bool operator==(const Float4&, const Float4&) = default;
};

inline constexpr std::size_t kMaxContours = 3;
inline constexpr std::size_t kVerticesPerContour = 128;
inline constexpr std::size_t kGroupsPerContour = 16;
inline constexpr std::size_t kEdgeGroup = 8;

struct Scene {
  Float4 window;    // screen x, y of the surface; scale; reach
  Float4 capture;   // left, top, width, height of the desktop picture (screen px)
  Float4 viewport;  // surface width, height; close scale; 1 liquid or frost light, 0 frost dark
  std::array<Float4, kMaxContours> shapes;  // first vertex, count, opacity, edge width (DIP)
  std::array<Float4, kMaxContours> bounds;  // min x, min y, max x, max y (surface px)
  std::array<Float4, kMaxContours * kVerticesPerContour> vertices;  // x, y, normal x, normal y
  std::array<Float4, kMaxContours * kGroupsPerContour> segment_bounds;
};
static_assert(sizeof(Scene) == 7056);
static_assert(offsetof(Scene, capture) == 16 && offsetof(Scene, viewport) == 32 && offsetof(Scene, shapes) == 48 &&
              offsetof(Scene, bounds) == 96 && offsetof(Scene, vertices) == 144 &&
              offsetof(Scene, segment_bounds) == 6288);

// Signed 32-bit rectangle: left, top, right, bottom.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr std::string_view kVertexBudgetText = "Glass contour exceeds the retained vertex budget";

// What the renderer keeps of the geometry between builds.
struct SceneGeometry {
  Scene scene;
  std::vector<std::vector<GeometryPoint>> contour_cache;
  double last_scale = 0.0;
  Rect scissor;  // surface px
};

// Converts to signed 32-bit, saturating; NaN gives 0.
std::int32_t saturate_to_i32(double value);

// Rebuilds unless the contours and the scale are unchanged; true when rebuilt.
tl::expected<bool, std::string> build_scene_geometry(SceneGeometry& state, const IslandGeometry& outline, double scale);
// Copies the control opacity into the control contours; true when it changed.
bool update_control_opacity(SceneGeometry& state, const IslandGeometry& outline);
// One outward normal a point; (0, 0) at sharp corners.
std::vector<std::pair<float, float>> compute_outline_normals(const std::vector<GeometryPoint>& points, double area);

}  // namespace quillet::liquid
