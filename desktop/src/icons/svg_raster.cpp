// Coverage by sub-row spans: along each sub-row the crossings of the outline are sorted, the
// fill rule decides which runs are inside, and each run adds its exact horizontal extent.
#include "svg_raster.hpp"

#include <algorithm>
#include <cmath>

namespace quillet::icons::svg {
namespace {

constexpr int kSubRows = 16;

// Where an edge meets a sub-row, with 1 for an edge that ran towards larger y in its outline and
// -1 for the opposite.
struct Crossing {
  double x;
  int direction;
};

// Whole pixels of a run go into `runs` as a step up and a step down, summed once per row.
void add_span(float* row, float* runs, int width, double from, double to, float weight) {
  from = std::max(from, 0.0);
  to = std::min(to, static_cast<double>(width));
  if (!(from < to)) return;
  const int first = static_cast<int>(from);
  // This equals width when the run reaches the right border, so `runs` needs width + 1 entries and
  // the last partial pixel below is guarded.
  const int last = static_cast<int>(to);
  if (first == last) {
    row[first] += static_cast<float>(to - from) * weight;
    return;
  }
  // From 1.25 to 4.5, pixel 1 gets 0.75 of the weight and pixel 4 gets 0.5, while the step up at 2
  // and down at 4 covers pixels 2 and 3. For neighbouring end pixels the two steps cancel.
  row[first] += static_cast<float>(first + 1 - from) * weight;
  runs[first + 1] += weight;
  runs[last] -= weight;
  if (last < width) row[last] += static_cast<float>(to - last) * weight;
}

void add_centres(float* row, int width, double from, double to) {
  // A pixel counts when its centre is at or after `from` and before `to`, so two runs that meet on
  // a centre do not both take it. From 1.5 to 3.5 gives pixels 1 and 2.
  const int first = std::max(0, static_cast<int>(std::ceil(from - 0.5)));
  const int last = std::min(width, static_cast<int>(std::ceil(to - 0.5)));
  for (int x = first; x < last; ++x) row[x] += 1.0f;
}

}  // namespace

void Rasterizer::add_polygon(const std::vector<Point>& points) {
  const std::size_t n = points.size();
  if (n < 3) return;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % n];
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
    // A horizontal edge separates no sub-row, and dropping it keeps the division by y1 - y0 in
    // render away from zero.
    if (a.y == b.y) continue;
    // Edges are stored top to bottom; direction keeps the way the outline ran, which the winding
    // count needs.
    if (a.y < b.y) edges_.push_back({a.x, a.y, b.x, b.y, 1});
    else edges_.push_back({b.x, b.y, a.x, a.y, -1});
  }
}

bool Rasterizer::render(FillRule rule, bool antialias, std::vector<float>& mask, Extent& extent, std::size_t& work) {
  extent = {};
  if (edges_.empty()) return true;
  std::size_t rows = 0;
  for (const Edge& edge : edges_) {
    const double from = std::clamp(std::floor(edge.y0), 0.0, static_cast<double>(height_));
    const double to = std::clamp(std::ceil(edge.y1), 0.0, static_cast<double>(height_));
    // An edge from y 2.3 to 5.1 costs 6 - 2 + 1 = 5. The added one charges edges outside the
    // canvas too.
    rows += static_cast<std::size_t>(to - from) + 1;
  }
  if (rows > work) return false;
  work -= rows;
  // Sorted by top so that `next` can walk the list once. The active list points into edges_, which
  // must not change from here on.
  std::sort(edges_.begin(), edges_.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });
  double low = edges_.front().y0;
  double high = low;
  for (const Edge& edge : edges_) high = std::max(high, edge.y1);
  const int top = static_cast<int>(std::clamp(std::floor(low), 0.0, static_cast<double>(height_)));
  const int bottom = static_cast<int>(std::clamp(std::ceil(high), 0.0, static_cast<double>(height_)));
  if (top >= bottom) return true;
  double min_x = width_;
  double max_x = 0;
  for (const Edge& edge : edges_) {
    min_x = std::min({min_x, edge.x0, edge.x1});
    max_x = std::max({max_x, edge.x0, edge.x1});
  }
  const int left = static_cast<int>(std::clamp(std::floor(min_x), 0.0, static_cast<double>(width_)));
  // The extra column takes in the step down of a run that ends exactly on a pixel border: one
  // ending at 4 leaves its step in runs[4], which has to be summed and zeroed too.
  const int right = static_cast<int>(std::clamp(std::ceil(max_x) + 1, 0.0, static_cast<double>(width_)));
  if (left >= right) return true;
  extent = {top, bottom, left, right};

  const int samples = antialias ? kSubRows : 1;
  const float weight = 1.0f / static_cast<float>(samples);
  std::vector<const Edge*> active;
  std::vector<Crossing> crossings;
  std::vector<float> runs(static_cast<std::size_t>(width_) + 1, 0.0f);
  std::size_t next = 0;
  for (int y = top; y < bottom; ++y) {
    float* row = mask.data() + static_cast<std::size_t>(y) * width_;
    for (int s = 0; s < samples; ++s) {
      // The middle of the sub-row; without antialiasing there is one sample, at the pixel's centre
      // height.
      const double sample = y + (s + 0.5) / samples;
      while (next < edges_.size() && edges_[next].y0 <= sample) active.push_back(&edges_[next++]);
      crossings.clear();
      std::size_t kept = 0;
      for (const Edge* edge : active) {
        // An edge covers its top but not its bottom, so a corner joining two downward edges is
        // crossed once. Finished edges are dropped by packing the rest to the front.
        if (edge->y1 <= sample) continue;
        active[kept++] = edge;
        if (edge->y0 > sample) continue;
        const double t = (sample - edge->y0) / (edge->y1 - edge->y0);
        crossings.push_back({edge->x0 + t * (edge->x1 - edge->x0), edge->direction});
      }
      active.resize(kept);
      if (crossings.size() < 2) continue;
      std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
      int winding = 0;
      double start = 0;
      for (const Crossing& crossing : crossings) {
        // With two nested outlines in the same direction the winding reaches 2, which is inside
        // for nonzero and outside for evenodd.
        const bool was_inside = rule == FillRule::nonzero ? winding != 0 : (winding & 1) != 0;
        winding += crossing.direction;
        const bool inside = rule == FillRule::nonzero ? winding != 0 : (winding & 1) != 0;
        if (!was_inside && inside) start = crossing.x;
        else if (was_inside && !inside) {
          if (antialias) add_span(row, runs.data(), width_, start, crossing.x, weight);
          else add_centres(row, width_, start, crossing.x);
        }
      }
    }
    // Turns the steps of all sub-rows into whole-pixel coverage and zeroes them for the next row.
    // The limit of 1 absorbs rounding in the summed weights.
    float run = 0;
    for (int x = left; x < right; ++x) {
      run += runs[x];
      runs[x] = 0;
      row[x] = std::min(row[x] + run, 1.0f);
    }
    runs[right] = 0;
  }
  return true;
}

}  // namespace quillet::icons::svg
