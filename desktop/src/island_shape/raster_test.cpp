// Coverage, shape fill, blur and region rectangles on small fixtures, byte for byte.
#include "island_shape/raster.hpp"
#include "platform/testing/gdi_model.hpp"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace quillet::island_shape {
namespace {

Contour rect(double left, double top, double right, double bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

Mask parse(std::initializer_list<const char*> rows) {
  Mask mask;
  for (const char* row : rows) {
    for (const char* c = row; *c; ++c) mask.push_back(*c == '#' ? 255 : 0);
  }
  return mask;
}

TEST(RasterizeCoverage, CoversPixelsByArea) {
  struct Case {
    const char* name;
    Contours contours;
    std::uint32_t width, height;
    Mask expected;
  };
  const Case cases[] = {
      // A vertical edge through the middle of column 0: half covered; straight rows take one sample.
      {"half column", {rect(0.5, 0, 3, 2)}, 4, 2, {128, 255, 255, 0, 128, 255, 255, 0}},
      // The diagonal of a right triangle leaves half of the pixels it crosses.
      {"diagonal", {{{0, 0}, {2, 0}, {0, 2}}}, 2, 2, {255, 128, 128, 0}},
      // All points on one line: horizontal edges cross nothing.
      {"flat", {{{0, 1}, {3, 1}, {2, 1}}}, 3, 2, Mask(6, 0)},
      // Partly outside: crossings clamp to the mask, rows too.
      {"clipped", {rect(-2, -1, 2, 1)}, 3, 3, {255, 255, 0, 0, 0, 0, 0, 0, 0}},
      // Overlapping contours keep the larger coverage.
      {"overlap", {rect(0, 0, 1.5, 1), rect(1, 0, 3, 1)}, 3, 1, {255, 255, 255}},
      {"empty contour list", {}, 2, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rasterize_coverage(c.contours, 1.0, c.width, c.height), c.expected) << c.name;
  }
}

TEST(RasterizeCoverage, ScalesCoordinatesAndSurvivesExtremes) {
  // At scale 2 a 1 × 1 DIP square is 2 × 2 pixels.
  EXPECT_EQ(rasterize_coverage({rect(0, 0, 1, 1)}, 2.0, 3, 2), (Mask{255, 255, 0, 255, 255, 0}));
  // Huge and non-finite coordinates clamp instead of indexing outside the mask.
  const Contours wild = {{{-1e300, -1e300}, {1e300, 5}, {std::nan(""), 1e300}}, {{0, 0}}};
  const Mask mask = rasterize_coverage(wild, 1.0, 4, 4);
  EXPECT_EQ(mask.size(), 16u);
  EXPECT_EQ(rasterize_coverage({rect(0, 0, 1, 1)}, 1.0, 0, 0), Mask{});
}

TEST(RasterizeCoverage, RowRunsAndCoveredStretchesAgreeWithTheMask) {
  // Overlapping, crossing and touching contours, some with slanted edges: the runs a region is
  // made of are the mask's non-zero runs, and the stretch a row calls covered is all 255.
  const Contours contours = {rect(2, 1, 9.5, 6), rect(9.5, 2, 14, 4.25), {{4, 3}, {17.3, 5.5}, {6, 9.7}},
                             rect(15, 0.5, 16, 9), rect(1.25, 7, 3.75, 7.5)};
  for (const double scale : {1.0, 1.5, 2.0}) {
    const auto width = static_cast<std::uint32_t>(18 * scale), height = static_cast<std::uint32_t>(10 * scale);
    const Mask mask = rasterize_coverage(contours, scale, width, height);
    CoverageRows runs_of(contours, scale, width, height), rows_of(contours, scale, width, height);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    std::vector<platform::RegionRect> rects;
    std::vector<std::uint8_t> line(width);
    for (std::uint32_t r = 0; r < height; ++r) {
      runs_of.row_runs(r, runs);
      for (const auto& [begin, end] : runs) append_row_run(begin, end, r, rects);
      const auto [full_begin, full_end] = rows_of.row(r, line.data());
      for (std::uint32_t i = full_begin; i < full_end; ++i) EXPECT_EQ(line[i], 255) << scale << " row " << r << " " << i;
    }
    EXPECT_EQ(rects, mask_region_rects(mask, width, height)) << scale;
  }
}

TEST(RasterizeCoverage, KeepsItsBytesForRandomOutlines) {
  // Coverage sums its deltas in floating point, so their order shows in the bytes now and then;
  // these outlines (slanted, self-crossing, with level edges and off the canvas) pin the bytes
  // of the order kept so far, whatever the sorting behind it.
  std::uint32_t state = 12345;
  const auto random = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) / static_cast<double>(1 << 24);
  };
  std::uint64_t hash = 1469598103934665603ull;
  for (int t = 0; t < 120; ++t) {
    Contours contours;
    for (int c = 0; c < 1 + t % 3; ++c) {
      Contour contour;
      const int n = t % 11 == 0 ? 80 : 3 + static_cast<int>(random() * 12);
      for (int i = 0; i < n; ++i) {
        const double x = random() * 140 - 20;
        contour.push_back({x, (t % 5 == 0 ? std::round(random() * 8) * 15 : random() * 120) - 10});
      }
      contours.push_back(contour);
    }
    const double scale = 0.5 + (t % 7) * 0.25;
    for (const std::uint8_t byte : rasterize_coverage(contours, scale, 50 + t % 90, 40 + t % 70)) {
      hash = (hash ^ byte) * 1099511628211ull;
    }
  }
  EXPECT_EQ(hash, 10684869128554395632ull);
}

TEST(RasterizeShapeMask, FillsAtPixelCentresAndLaterContoursOverwrite) {
  IslandGeometry geometry;
  geometry.control_opacity = 0.5;  // round(127.5) = 128
  geometry.contours = {rect(0, 0, 4, 2), rect(1, 0, 3, 2)};
  EXPECT_EQ(rasterize_shape_mask(geometry, 1.0, 4, 2), (Mask{255, 128, 128, 255, 255, 128, 128, 255}));

  // Crossings take floor(a) to ceil(b): a partly covered pixel counts as inside.
  geometry.contours = {rect(0.4, 0, 2.6, 1)};
  EXPECT_EQ(rasterize_shape_mask(geometry, 1.0, 4, 1), (Mask{255, 255, 255, 0}));
  // Half-resolution sampling: a 4 × 2 DIP body on a 2 × 1 mask.
  geometry.contours = {rect(0, 0, 4, 2)};
  EXPECT_EQ(rasterize_shape_mask(geometry, 0.5, 3, 1), (Mask{255, 255, 0}));
  geometry.contours = {{}, {{0, 0}, {1, 0}}};
  EXPECT_EQ(rasterize_shape_mask(geometry, 1.0, 2, 1), (Mask{0, 0}));
}

TEST(BoxBlur, AveragesWithZeroOutsideTheMask) {
  Mask single(9, 0);
  single[4] = 255;
  EXPECT_EQ(box_blur(single, 9, 1, 3, true), (Mask{0, 36, 36, 36, 36, 36, 36, 36, 0}));
  // The same column-wise.
  EXPECT_EQ(box_blur(single, 1, 9, 3, false), (Mask{0, 36, 36, 36, 36, 36, 36, 36, 0}));
  // At the border the missing neighbours count as 0.
  EXPECT_EQ(box_blur(Mask{255, 0, 0, 0, 0}, 5, 1, 3, true), (Mask{36, 36, 36, 36, 0}));
  // Rows are filtered on their own.
  EXPECT_EQ(box_blur(Mask{255, 255, 255, 0, 0, 0}, 3, 2, 1, true), (Mask{170, 255, 170, 0, 0, 0}));
  EXPECT_EQ(box_blur(Mask{1, 2, 3}, 3, 1, 0, true), (Mask{1, 2, 3}));
}

TEST(BoxBlur, EveryPixelIsTheFloorOfItsWindowsMean) {
  // Random masks, lines shorter and longer than the window, against the window summed afresh;
  // dense ones (mostly 255) bring the sums up to their largest, where a divisor's reciprocal
  // would first go wrong. Radii up to 16 across and up to 127 down take the vector paths.
  std::uint32_t state = 99;
  for (const auto& [width, height, radius, dense] : std::vector<std::array<std::uint32_t, 4>>{
           {37, 23, 3, 0}, {5, 4, 3, 0}, {2, 9, 6, 0}, {64, 3, 1, 0}, {9, 64, 10, 0}, {1, 1, 2, 0},
           {45, 41, 16, 1}, {61, 40, 17, 1}, {300, 3, 127, 1}, {3, 300, 127, 1}, {2, 300, 128, 1}, {21, 19, 7, 1}}) {
    Mask mask(static_cast<std::size_t>(width) * height);
    for (auto& byte : mask) {
      state = state * 1103515245 + 12345;
      const bool rare = (state >> 16) % (dense != 0 ? 29 : 3) == 0;
      const auto noise = static_cast<std::uint8_t>(state >> 8);
      byte = dense != 0 ? (rare ? noise : 255) : (rare ? 255 : noise);
    }
    for (const bool horizontal : {true, false}) {
      Mask expected(mask.size());
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          std::uint32_t sum = 0;
          for (std::int64_t d = -static_cast<std::int64_t>(radius); d <= radius; ++d) {
            const std::int64_t sx = horizontal ? x + d : x, sy = horizontal ? y : y + d;
            if (sx >= 0 && sx < width && sy >= 0 && sy < height) sum += mask[static_cast<std::size_t>(sy * width + sx)];
          }
          expected[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(sum / (2 * radius + 1));
        }
      }
      EXPECT_EQ(box_blur(mask, width, height, radius, horizontal), expected)
          << width << " x " << height << " radius " << radius << (horizontal ? " across" : " down");
    }
  }
}

TEST(IslandRegion, RunsMergeOnlyIntoTheLastRectangle) {
  using platform::RegionRect;
  EXPECT_EQ(mask_region_rects(parse({"####", "####"}), 4, 2), (std::vector<RegionRect>{{0, 0, 4, 2}}));
  // A row with two runs starts two rectangles; the full row after it starts its own.
  EXPECT_EQ(mask_region_rects(parse({"####", "#..#", "####"}), 4, 3),
            (std::vector<RegionRect>{{0, 0, 4, 1}, {0, 1, 1, 2}, {3, 1, 4, 2}, {0, 2, 4, 3}}));
  EXPECT_EQ(mask_region_rects(parse({"....", "...."}), 4, 2), std::vector<RegionRect>{});
}

TEST(IslandRegion, RunsAreFoundWhereverTheyStartAndEnd) {
  // Random rows of runs of every length, against a byte-by-byte reading of the same mask.
  constexpr std::uint32_t kWidth = 41, kHeight = 64;
  Mask mask(kWidth * kHeight);
  std::uint32_t state = 12345;
  for (auto& byte : mask) {
    state = state * 1103515245 + 12345;
    byte = (state >> 16) % 5 < 2 ? 0 : static_cast<std::uint8_t>(1 + (state >> 8) % 255);
  }
  for (std::uint32_t x = 0; x < kWidth; ++x) mask[5 * kWidth + x] = 7;  // a full row
  std::vector<platform::RegionRect> expected;
  for (std::uint32_t row = 0; row < kHeight; ++row) {
    for (std::uint32_t x = 0; x < kWidth;) {
      if (mask[row * kWidth + x] == 0) {
        ++x;
        continue;
      }
      const auto left = static_cast<std::int32_t>(x);
      while (x < kWidth && mask[row * kWidth + x] != 0) ++x;
      const platform::RegionRect run{left, static_cast<std::int32_t>(row), static_cast<std::int32_t>(x),
                                     static_cast<std::int32_t>(row + 1)};
      if (!expected.empty() && expected.back().left == run.left && expected.back().right == run.right &&
          expected.back().bottom == run.top) {
        expected.back().bottom = run.bottom;
      } else {
        expected.push_back(run);
      }
    }
  }
  EXPECT_EQ(mask_region_rects(mask, kWidth, kHeight), expected);
}

TEST(IslandRegion, BlockHasTheHeaderAndRectangles) {
  using platform::RegionRect;
  const std::vector<RegionRect> rects{{1, 0, 3, 1}, {0, 1, 2, 2}};
  const std::vector<std::uint8_t> expected{
      32, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 32, 0, 0, 0,  // size, type, count, data size
      0,  0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2,  0, 0, 0,  // bounds
      1,  0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1,  0, 0, 0,  //
      0,  0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2,  0, 0, 0};
  EXPECT_EQ(region_data(rects), expected);
  const auto empty = region_data({});
  ASSERT_EQ(empty.size(), 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(empty.begin() + 8, empty.end()), std::vector<std::uint8_t>(24, 0));
}

TEST(IslandRegion, BuildsASystemRegionOrSaysWhyNot) {
  auto& gdi = platform::gdi_model();
  gdi.reset();
  const auto region = build_island_region(parse({".##.", "####"}), 4, 2);
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(gdi.region_rects(*region), (std::vector<platform::RegionRect>{{1, 0, 3, 1}, {0, 1, 4, 2}}));
  const auto empty = build_island_region(Mask(4, 0), 2, 2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(gdi.region_rects(*empty), std::vector<platform::RegionRect>{});

  gdi.fail(platform::GdiCall::create_region);
  EXPECT_EQ(build_island_region(Mask(4, 255), 2, 2).error(), "Cannot allocate island region");
  gdi.reset();
}

}  // namespace
}  // namespace quillet::island_shape
