// Outline builders: corner modes, the point filter and the popup arc outline.
#include "island_shape/outline.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace quillet::island_shape {
namespace {

TEST(RoundedOutline, SquareCornersAreSinglePoints) {
  const GeometryRect rect{10, 20, 100, 40};
  // Radius 0: the four corners.
  EXPECT_EQ(build_rounded_outline(rect, 0, 3).size(), 4u);
  // Mode 1 squares the left corners, mode 2 the right ones: 1 + 25 + 25 + 1 points.
  const auto left_square = build_rounded_outline(rect, 14, 1);
  ASSERT_EQ(left_square.size(), 52u);
  EXPECT_DOUBLE_EQ(left_square.front().x, 10);
  EXPECT_DOUBLE_EQ(left_square.front().y, 20);
  EXPECT_DOUBLE_EQ(left_square[1].x, 96);  // the top-right corner starts 14 DIP before the right
  const auto right_square = build_rounded_outline(rect, 14, 2);
  ASSERT_EQ(right_square.size(), 52u);
  EXPECT_DOUBLE_EQ(right_square[25].x, 110);
  EXPECT_DOUBLE_EQ(right_square[25].y, 20);
  // All rounded: the first corner's start repeats the last corner's end and is dropped.
  const auto round = build_rounded_outline(rect, 14, 3);
  EXPECT_EQ(round.size(), 100u);
  EXPECT_DOUBLE_EQ(round.front().x, 10);
  EXPECT_DOUBLE_EQ(round.front().y, 34);
  EXPECT_DOUBLE_EQ(round.back().x, 10);
  EXPECT_DOUBLE_EQ(round.back().y, 46);
}

TEST(ArcOutline, InnerRectangleAndRadius) {
  // 60 × 40 DIP: inner 24 × 4, corner radius 2.
  const auto small = build_arc_outline(60, 40);
  EXPECT_EQ(small.body.width, 24);
  EXPECT_EQ(small.body.height, 4);
  EXPECT_EQ(small.width, 60);
  EXPECT_FALSE(small.pager.has_value());
  EXPECT_EQ(small.control_opacity, 0);
  ASSERT_EQ(small.contours.size(), 1u);
  // Starts at the left end of the top-left arc: centre (20, 20), angle π.
  EXPECT_NEAR(small.contours[0].front().x, 18, 1e-12);
  EXPECT_NEAR(small.contours[0].front().y, 20, 1e-12);
  double top = 1e9, bottom = -1e9;
  for (const auto& p : small.contours[0]) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  EXPECT_NEAR(top, 18, 1e-12);
  EXPECT_NEAR(bottom, 22, 1e-12);
  // Narrower than 37 DIP: an inner width of 1.
  EXPECT_EQ(build_arc_outline(30, 100).body.width, 1);
}

}  // namespace
}  // namespace quillet::island_shape
