// The scanline rasteriser of the own SVG renderer: closed polygons in canvas pixels become a
// coverage mask under the non-zero or even-odd rule, anti-aliased with sixteen sub-rows a pixel
// and exact spans along each of them, or sampled at pixel centres when aliasing is asked for.
#pragma once

#include <cstddef>
#include <vector>

#include "svg_path.hpp"

namespace quillet::icons::svg {

enum class FillRule : unsigned char { nonzero, evenodd };

class Rasterizer {
 public:
  Rasterizer(int width, int height) : width_(width), height_(height) {}

  // One closed outline; the last point joins the first.
  void add_polygon(const std::vector<Point>& points);
  bool empty() const { return edges_.empty(); }
  void clear() { edges_.clear(); }

  // Adds coverage 0 to 1 for each pixel to a cleared mask of `width * height`, row by row;
  // pixels outside rows [top, bottom) and columns [left, right) are left untouched. `work` counts the rows each edge crosses
  // on the canvas; false, with nothing drawn, when the outline needs more than is left.
  struct Extent {
    int top = 0, bottom = 0, left = 0, right = 0;
    bool empty() const { return top >= bottom || left >= right; }
  };
  bool render(FillRule rule, bool antialias, std::vector<float>& mask, Extent& extent, std::size_t& work);

 private:
  struct Edge {
    double x0, y0, x1, y1;
    int direction;
  };
  int width_;
  int height_;
  std::vector<Edge> edges_;
};

}  // namespace quillet::icons::svg
