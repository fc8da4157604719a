// The island's raster work over plain byte masks: anti-aliased coverage of outline polygons, the
// aliased fill the shadow is blurred from, a one-dimensional box blur, and the run-length
// rectangle list a window region is made of.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "platform/gdi.hpp"
#include "records/island.hpp"

namespace quillet::island_shape {

using Contour = std::vector<GeometryPoint>;
using Contours = std::vector<Contour>;
// One byte per pixel, row-major, 0 (empty) to 255 (fully covered).
using Mask = std::vector<std::uint8_t>;

inline constexpr std::string_view kRegionAllocationText = "Cannot allocate island region";

// Callers refuse a mask or surface side beyond this before they allocate one, so that no
// outline coordinate can ask for gigabytes.
inline constexpr std::int64_t kMaxSurfaceSide = 16384;

// std::round, clamped to 0..255 (NaN gives 0), without a library call: the fraction left by
// truncation is exact.
inline std::uint8_t round_to_byte(double value) {
  if (!(value >= 0.5)) return 0;
  if (value >= 254.5) return 255;
  const auto whole = static_cast<std::uint32_t>(value);
  return static_cast<std::uint8_t>(whole + (value - whole >= 0.5 ? 1 : 0));
}

// Even-odd coverage of each contour (coordinates times `scale`), merged by per-pixel maximum.
// Rows crossed only by vertical edges take one sample line, the others eight; horizontal
// coverage is exact.
Mask rasterize_coverage(const Contours& contours, double scale, std::uint32_t width, std::uint32_t height);

// The same coverage row by row, for a caller that uses each row once (a region, a surface)
// and needs no mask of the whole.
class CoverageRows {
 public:
  CoverageRows(const Contours& contours, double scale, std::uint32_t width, std::uint32_t height);
  // Writes row `row` of rasterize_coverage's mask into `line` (width bytes); rows come in
  // increasing order. Gives the widest stretch [begin, end) it knows to be all 255.
  std::pair<std::uint32_t, std::uint32_t> row(std::uint32_t row, std::uint8_t* line);
  // Instead, the runs [begin, end) of that row's non-zero bytes, left to right, for a caller
  // that needs only where the shape is (a region).
  void row_runs(std::uint32_t row, std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs);

 private:
  // Hands each span [begin, end) of one shape's non-zero coverage value to sink, the shapes
  // one after another.
  template <class Sink>
  void sweep(std::uint32_t row, Sink&& sink);

  struct Edge {
    double ymin;
    double ymax;
    double x0;
    double slope;
  };
  struct Delta {
    std::int64_t column;
    double value;
  };
  // One contour's edges: all of them, by where they start, and those the current row crosses.
  struct Shape {
    std::vector<Edge> edges;
    std::vector<std::uint32_t> starting;
    std::vector<std::uint32_t> active;
    std::size_t next = 0;
    std::int64_t first_row = 0;
    std::int64_t end_row = 0;
  };
  std::vector<Shape> shapes_;
  std::uint32_t width_;
  std::vector<double> crossings_;
  std::vector<Delta> deltas_;
  std::vector<Delta> spare_deltas_;
  // Sorting a row's deltas by column: each column's stamp, slot and the distinct columns.
  struct Column {
    std::int64_t column;
    std::uint32_t count;
  };
  void sort_deltas();
  std::vector<std::uint32_t> stamps_;
  std::vector<std::uint32_t> slots_;
  std::vector<Column> columns_;
  std::uint32_t generation_ = 0;
};

// Aliased fill sampled at pixel centres: the first contour with 255, later ones with
// round(controlOpacity × 255), each overwriting what the ones before it wrote.
Mask rasterize_shape_mask(const IslandGeometry& geometry, double scale, std::uint32_t width, std::uint32_t height);

// Box filter along rows (horizontal) or columns; samples outside the mask count as 0, so the
// divisor stays 2 × radius + 1 at the border.
Mask box_blur(const Mask& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius, bool horizontal);

// The runs of non-zero bytes as rectangles, a run merged into the rectangle appended last when
// it has the same extent and lies directly below it.
std::vector<platform::RegionRect> mask_region_rects(const Mask& mask, std::uint32_t width, std::uint32_t height);
// The same for one row of the mask, appended to `rects`.
void append_row_rects(const std::uint8_t* line, std::uint32_t width, std::uint32_t row,
                      std::vector<platform::RegionRect>& rects);
// One run [begin, end) of a row, appended or merged the same way.
void append_row_run(std::uint32_t begin, std::uint32_t end, std::uint32_t row, std::vector<platform::RegionRect>& rects);

// The region block of those rectangles: a 32-byte header (size 32, type 1 = rectangles, count,
// 16 × count, bounds) and the rectangles, every field little-endian.
std::vector<std::uint8_t> region_data(std::span<const platform::RegionRect> rects);

// A region of the mask's non-zero bytes, owned by the caller.
tl::expected<platform::RegionHandle, std::string> build_island_region(const Mask& mask, std::uint32_t width,
                                                                      std::uint32_t height);
// A region of those rectangles, owned by the caller.
tl::expected<platform::RegionHandle, std::string> region_of_rects(std::span<const platform::RegionRect> rects);

}  // namespace quillet::island_shape
