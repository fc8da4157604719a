/*
 * Checks the scene geometry built from outlines: byte layout, vertex budget, normals, bounds,
 * reach and scissor. Most tests build a small outline into a fresh state and compare exact
 * numbers. A few build twice into one state, because the cached outline and scale decide whether
 * the second call does any work.
 */
#include "liquid/scene.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "liquid/testing/outlines.hpp"

namespace quillet::liquid {
namespace {

using test_support::outline_of;
using test_support::square;

// A regular polygon of n points; its turns are 360/n degrees.
std::vector<GeometryPoint> polygon(std::size_t n, double cx, double cy, double r) {
  std::vector<GeometryPoint> points;
  for (std::size_t k = 0; k < n; ++k) {
    const double a = 2 * M_PI * static_cast<double>(k) / static_cast<double>(n);
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return points;
}

// Reads four floats at a byte offset, so the checks pin the memory layout and not just the field
// values.
Float4 at(const Scene& scene, std::size_t offset) {
  Float4 v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&scene) + offset, sizeof v);
  return v;
}

TEST(SceneGeometry, SquareFillsTheBufferAtItsOffsets) {
  SceneGeometry state;
  ASSERT_EQ(build_scene_geometry(state, outline_of({square(0, 0, 10)}), 1.0), true);
  const Scene& s = state.scene;
  // Shapes start at byte 48, bounds at 96 and vertices at 144. Three contours of 128 vertices at
  // 16 bytes take 6144 bytes, which puts the group boxes at 6288. The edge width is 10 * 0.22 =
  // 2.2.
  EXPECT_EQ(at(s, 48), (Float4{0, 4, 1, 2.2F}));
  EXPECT_EQ(at(s, 96), (Float4{0, 0, 10, 10}));
  EXPECT_EQ(at(s, 6288), (Float4{0, 0, 10, 10}));
  EXPECT_EQ(at(s, 144 + 16 * 2), (Float4{10, 10, 0, 0}));  // a right-angle corner: no normal
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(s.vertices[k].z, 0.0F) << k;
  EXPECT_FLOAT_EQ(at(s, 0).w, 2.2F * 1.6F + 1.0F);  // depth 0
  // The 10 x 10 square padded by 4 on each side.
  EXPECT_EQ(state.scissor, (Rect{-4, -4, 14, 14}));
}

TEST(SceneGeometry, VertexBudgetIs128PointsAContour) {
  SceneGeometry state;
  EXPECT_TRUE(build_scene_geometry(state, outline_of({polygon(128, 200, 200, 100)}), 1.0).has_value());
  // 128 points fill all 16 groups, so the last one must have been written.
  EXPECT_NE(state.scene.segment_bounds[15], Float4{});  // 16 groups of 8
  // The first contour is valid and the second is one point over: a single oversized contour
  // refuses the whole outline.
  const auto refused = build_scene_geometry(state, outline_of({square(0, 0, 5), polygon(129, 0, 0, 5)}), 2.0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kVertexBudgetText);
}

TEST(SceneGeometry, EmptyContourKeepsAZeroShapeAndTheThirdItsSlots) {
  SceneGeometry state;
  auto g = outline_of({square(0, 0, 40), {}, square(50, 0, 8)});
  g.control_opacity = 0.5;
  ASSERT_TRUE(build_scene_geometry(state, g, 1.0).has_value());
  EXPECT_EQ(state.scene.shapes[1], Float4{});
  // The third contour starts at vertex 2 * 128 = 256 even though the second is empty, because
  // slots are fixed by position and not packed.
  EXPECT_EQ(state.scene.shapes[2], (Float4{256, 4, 0.5F, 2.4F}));
  EXPECT_EQ(state.scene.vertices[256], (Float4{50, 0, 0, 0}));
  // The build already stored 0.5, so there is nothing to patch.
  EXPECT_FALSE(update_control_opacity(state, g));
  g.control_opacity = 0.25;
  EXPECT_TRUE(update_control_opacity(state, g));
  EXPECT_EQ(state.scene.shapes[1], Float4{});
  EXPECT_EQ(state.scene.shapes[2].z, 0.25F);
}

TEST(SceneGeometry, RebuildsOnlyWhenTheOutlineOrScaleMoves) {
  SceneGeometry state;
  auto g = outline_of({square(0, 0, 10)});
  ASSERT_EQ(build_scene_geometry(state, g, 1.0), true);
  // Half of the 1e-9 tolerance, so this does not count as a move. The 1e-6 shift further down
  // does.
  g.contours[0][1].x += 5e-10;
  EXPECT_EQ(build_scene_geometry(state, g, 1.0), false);
  EXPECT_EQ(build_scene_geometry(state, g, 1.25), true);
  g.contours[0][1].x += 1e-6;
  EXPECT_EQ(build_scene_geometry(state, g, 1.25), true);
  // An added contour changes the count, which is enough to rebuild even though the existing points
  // are the same.
  g.contours.push_back(square(0, 0, 1));
  EXPECT_EQ(build_scene_geometry(state, g, 1.25), true);
}

TEST(SceneGeometry, NormalsSmoothGentleTurnsAndSkipRepeatedPoints) {
  // 16 points turn by 22.5 degrees: each normal is the mean of its edges', pointing outwards.
  for (const bool reversed : {false, true}) {
    auto points = polygon(16, 0, 0, 10);
    // Reversing the points flips the sign of the area, and the normals must still point outwards.
    if (reversed) std::reverse(points.begin(), points.end());
    // Without skipping the duplicate, one edge would have zero length and its normal would be a
    // division by zero.
    points.insert(points.begin() + 3, points[3]);  // a repeated point
    double area = -0.0;
    for (std::size_t k = 0; k < points.size(); ++k) {
      area += points[k].x * points[(k + 1) % points.size()].y - points[k].y * points[(k + 1) % points.size()].x;
    }
    const auto normals = compute_outline_normals(points, area);
    for (std::size_t k = 0; k < points.size(); ++k) {
      // On a regular polygon centred at the origin, the smoothed normal of a point is the
      // direction from the centre to that point.
      const double length = std::hypot(points[k].x, points[k].y);
      EXPECT_NEAR(normals[k].first, points[k].x / length, 1e-5) << k << reversed;
      EXPECT_NEAR(normals[k].second, points[k].y / length, 1e-5) << k << reversed;
    }
  }
  // A 40-degree turn (pentagon-like 9 points) is sharp; no distinct neighbour gives (0, 0).
  const auto nine = compute_outline_normals(polygon(9, 0, 0, 10), 1.0);
  EXPECT_EQ(nine[0], (std::pair{0.0F, 0.0F}));
  const auto same = compute_outline_normals({{1, 1}, {1, 1}}, 0.0);
  EXPECT_EQ(same[0], (std::pair{0.0F, 0.0F}));
}

TEST(SceneGeometry, CloseContourShrinksAboutTheCloseCentre) {
  auto g = outline_of({square(0, 0, 40), square(50, 0, 10), square(60, 0, 28)});
  SceneGeometry plain;
  ASSERT_TRUE(build_scene_geometry(plain, g, 1.0).has_value());
  // Without a close rectangle the third contour keeps its full size.
  EXPECT_EQ(plain.scene.bounds[2], (Float4{60, 0, 88, 28}));
  g.close = GeometryRect{60, 0, 28, 28};
  SceneGeometry shrunk;
  ASSERT_TRUE(build_scene_geometry(shrunk, g, 2.0).has_value());
  // The half-width 14 about centre (74, 14) becomes 10, giving 64 to 84 by 4 to 24, and scale 2
  // doubles that to 128 to 168 by 8 to 48.
  EXPECT_EQ(shrunk.scene.bounds[2], (Float4{128, 8, 168, 48}));
  // The right edge is (88 + 4) * 2 = 184, from the unshrunk 88.
  EXPECT_EQ(shrunk.scissor, (Rect{-8, -8, 184, 88}));  // the scissor keeps the outline's own points
}

TEST(SceneGeometry, ReachIsUnboundedWhenTheBoxCentreIsOutside) {
  // A U: the centre of its box lies in the notch.
  const std::vector<GeometryPoint> u = {{0, 0}, {10, 0}, {10, 30}, {20, 30}, {20, 0}, {30, 0}, {30, 40}, {0, 40}};
  SceneGeometry state;
  ASSERT_TRUE(build_scene_geometry(state, outline_of({square(0, 0, 10), u}), 1.0).has_value());
  EXPECT_EQ(state.scene.window.w, FLT_MAX);
}

TEST(SceneGeometry, ScissorPadsFourDipsAndRoundsOutwards) {
  SceneGeometry state;
  ASSERT_TRUE(build_scene_geometry(state, outline_of({{{0, 0}, {100, 0}, {100, 40}, {0, 40}}}), 1.5).has_value());
  // Four units at scale 1.5 are 6 pixels, so the right edge is 150 + 6 and the bottom 60 + 6.
  EXPECT_EQ(state.scissor, (Rect{-6, -6, 156, 66}));
  EXPECT_EQ(saturate_to_i32(NAN), 0);
  EXPECT_EQ(saturate_to_i32(1e20), INT32_MAX);
  EXPECT_EQ(saturate_to_i32(-1e20), INT32_MIN);
}

}  // namespace
}  // namespace quillet::liquid
