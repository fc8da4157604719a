// Outline coverage, the aliased shape fill, the box blur and mask-to-region conversion.
#include "island_shape/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillet::island_shape {
namespace {

// Orders NaN after every number, so that sorting stays well defined for any input.
bool less_total(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

// floor/ceil results as indices: NaN and values below `lo` become `lo`, values above `hi` `hi`.
std::int64_t clamp_index(double value, std::int64_t lo, std::int64_t hi) {
  if (!(value >= static_cast<double>(lo))) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(value);
}

double clamp_unit(double value, double hi) {
  if (!(value >= 0.0)) return 0.0;
  return value > hi ? hi : value;
}

std::uint8_t to_byte(double value) {
  const double rounded = std::round(value);
  if (!(rounded >= 0.0)) return 0;
  return rounded >= 255.0 ? 255 : static_cast<std::uint8_t>(rounded);
}

}  // namespace

CoverageRows::CoverageRows(const Contours& contours, double scale, std::uint32_t width, std::uint32_t height)
    : width_(width) {
  shapes_.reserve(contours.size());
  for (const auto& contour : contours) {
    const std::size_t n = contour.size();
    Shape shape;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
      const GeometryPoint& p = contour[i];
      const GeometryPoint& q = contour[(i + 1) % n];
      lowest = std::min(lowest, p.y);
      highest = std::max(highest, p.y);
      if (p.y == q.y) continue;
      const bool p_lower = p.y < q.y;
      shape.edges.push_back({std::min(p.y, q.y) * scale, std::max(p.y, q.y) * scale, (p_lower ? p.x : q.x) * scale,
                             (q.x - p.x) / (q.y - p.y)});
    }
    if (shape.edges.empty()) continue;
    shape.first_row = clamp_index(std::floor(lowest * scale), 0, height);
    shape.end_row = clamp_index(std::ceil(highest * scale), 0, height);
    // A row's edges are those starting above its bottom and ending below its top. Rows go down,
    // so edges join in the order they start and leave once they have ended; which order the
    // active ones are in does not matter, as their crossings are sorted.
    for (std::uint32_t e = 0; e < shape.edges.size(); ++e) shape.starting.push_back(e);
    std::sort(shape.starting.begin(), shape.starting.end(),
              [&](std::uint32_t a, std::uint32_t b) { return less_total(shape.edges[a].ymin, shape.edges[b].ymin); });
    shapes_.push_back(std::move(shape));
  }
}

void CoverageRows::row(std::uint32_t r, std::uint8_t* line) {
  std::memset(line, 0, width_);
  const double top = static_cast<double>(r);
  const double right = static_cast<double>(width_);
  for (Shape& shape : shapes_) {
    if (r < shape.first_row || r >= shape.end_row) continue;
    const auto& edges = shape.edges;
    while (shape.next < shape.starting.size() && edges[shape.starting[shape.next]].ymin < top + 1.0) {
      shape.active.push_back(shape.starting[shape.next++]);
    }
    std::erase_if(shape.active, [&](std::uint32_t e) { return !(edges[e].ymax > top); });
    if (shape.active.empty()) continue;
    bool single = true;
    for (const std::uint32_t e : shape.active) {
      const Edge& edge = edges[e];
      if (edge.slope != 0.0 || edge.ymin > top || edge.ymax < top + 1.0) single = false;
    }
    const int samples = single ? 1 : 8;
    const double w = 1.0 / samples;
    deltas_.clear();
    for (int k = 0; k < samples; ++k) {
      const double y = top + (k + 0.5) / samples;
      crossings_.clear();
      for (const std::uint32_t e : shape.active) {
        const Edge& edge = edges[e];
        if (edge.ymin <= y && y < edge.ymax) crossings_.push_back(edge.x0 + (y - edge.ymin) * edge.slope);
      }
      std::sort(crossings_.begin(), crossings_.end(), less_total);
      for (std::size_t c = 0; c + 1 < crossings_.size(); c += 2) {
        const double a = clamp_unit(crossings_[c], right);
        const double b = clamp_unit(crossings_[c + 1], right);
        const auto u = static_cast<std::int64_t>(std::floor(a));
        const auto v = static_cast<std::int64_t>(std::floor(b));
        if (u == v) {
          if (u < static_cast<std::int64_t>(width_)) {
            deltas_.push_back({u, (b - a) * w});
            deltas_.push_back({u + 1, -(b - a) * w});
          }
        } else if (u < v) {
          const double lead = (static_cast<double>(u) + 1.0 - a) * w;
          deltas_.push_back({u, lead});
          deltas_.push_back({u + 1, w - lead});
          deltas_.push_back({v, -w});
          if (v < static_cast<std::int64_t>(width_)) {
            const double tail = (b - static_cast<double>(v)) * w;
            deltas_.push_back({v, tail});
            deltas_.push_back({v + 1, -tail});
          }
        }
      }
    }
    std::stable_sort(deltas_.begin(), deltas_.end(), [](const Delta& a, const Delta& b) { return a.column < b.column; });
    double sum = 0.0;
    std::int64_t previous = 0;
    for (const Delta& delta : deltas_) {
      if (delta.column > previous) {
        const std::uint8_t value = to_byte(sum * 255.0);
        const std::int64_t end = std::min<std::int64_t>(delta.column, width_);
        const std::int64_t begin = std::max<std::int64_t>(previous, 0);
        // Most spans are empty or fully inside: nothing to raise, or everything to 255.
        if (value == 255 && begin < end) {
          std::fill(line + begin, line + end, std::uint8_t{255});
        } else if (value != 0) {
          for (std::int64_t i = begin; i < end; ++i) line[i] = std::max(line[i], value);
        }
      }
      previous = delta.column;
      sum += delta.value;
    }
  }
}

Mask rasterize_coverage(const Contours& contours, double scale, std::uint32_t width, std::uint32_t height) {
  Mask mask(static_cast<std::size_t>(width) * height, 0);
  if (width == 0 || height == 0) return mask;
  CoverageRows rows(contours, scale, width, height);
  for (std::uint32_t r = 0; r < height; ++r) rows.row(r, mask.data() + static_cast<std::size_t>(r) * width);
  return mask;
}

Mask rasterize_shape_mask(const IslandGeometry& geometry, double scale, std::uint32_t width, std::uint32_t height) {
  Mask mask(static_cast<std::size_t>(width) * height, 0);
  if (width == 0 || height == 0) return mask;
  const std::uint8_t control = to_byte(geometry.control_opacity * 255.0);
  std::vector<double> crossings;
  for (std::size_t index = 0; index < geometry.contours.size(); ++index) {
    const Contour& contour = geometry.contours[index];
    if (contour.empty()) continue;
    const std::uint8_t value = index == 0 ? 255 : control;
    double lowest = contour.front().y;
    double highest = contour.front().y;
    for (const auto& point : contour) {
      lowest = std::min(lowest, point.y);
      highest = std::max(highest, point.y);
    }
    const std::int64_t first_row = clamp_index(std::floor(lowest * scale), 0, height);
    const std::int64_t end_row = clamp_index(std::ceil(highest * scale), 0, height);
    const std::size_t n = contour.size();
    for (std::int64_t r = first_row; r < end_row; ++r) {
      const double y = (static_cast<double>(r) + 0.5) / scale;
      crossings.clear();
      for (std::size_t i = 0; i < n; ++i) {
        const GeometryPoint& p = contour[i];
        const GeometryPoint& q = contour[(i + 1) % n];
        if ((y < p.y) != (y < q.y)) crossings.push_back(((q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) * scale);
      }
      if (crossings.size() < 2) continue;
      std::sort(crossings.begin(), crossings.end(), less_total);
      std::uint8_t* row = mask.data() + static_cast<std::size_t>(r) * width;
      for (std::size_t c = 0; c + 1 < crossings.size(); c += 2) {
        const std::int64_t from = clamp_index(std::floor(crossings[c]), 0, width);
        const std::int64_t to = clamp_index(std::ceil(crossings[c + 1]), 0, width);
        for (std::int64_t i = from; i < to; ++i) row[i] = value;
      }
    }
  }
  return mask;
}

namespace {

// The blur with sums of type Sum, which must hold 255 × the line length: a sample entering and
// one leaving the window then change a sum by their difference, which wraps back into range.
template <class Sum>
Mask blur_lines(const Mask& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius, bool horizontal) {
  Mask out(mask.size(), 0);
  const std::size_t lines = horizontal ? height : width;
  const std::int64_t length = horizontal ? width : height;
  const std::size_t line_step = horizontal ? width : 1;
  const std::int64_t r = radius;
  const std::uint64_t divisor = 2 * static_cast<std::uint64_t>(radius) + 1;
  // floor(sum / divisor) for every possible sum, when that table is small (the usual radii).
  std::vector<std::uint8_t> quotient;
  if (divisor <= 4096) {
    quotient.resize(static_cast<std::size_t>(255 * divisor + 1));
    for (std::size_t sum = 0; sum < quotient.size(); ++sum) quotient[sum] = static_cast<std::uint8_t>(sum / divisor);
  }
  const auto divide = [&](Sum sum) {
    return quotient.empty() ? static_cast<std::uint8_t>(sum / divisor) : quotient[static_cast<std::size_t>(sum)];
  };
  if (!horizontal) {
    // Columns all at once, row by row, so that memory is read in order.
    std::vector<Sum> sums(width, 0);
    const auto row_at = [&](std::int64_t row) { return mask.data() + static_cast<std::size_t>(row) * width; };
    for (std::int64_t j = 0; j <= std::min(r, length - 1); ++j) {
      const std::uint8_t* in = row_at(j);
      for (std::uint32_t c = 0; c < width; ++c) sums[c] += in[c];
    }
    for (std::int64_t i = 0; i < length; ++i) {
      std::uint8_t* target = out.data() + static_cast<std::size_t>(i) * width;
      for (std::uint32_t c = 0; c < width; ++c) target[c] = divide(sums[c]);
      const bool enters = i + r + 1 < length, leaves = i - r >= 0;
      if (enters && leaves) {
        const std::uint8_t* in = row_at(i + r + 1);
        const std::uint8_t* out_of = row_at(i - r);
        for (std::uint32_t c = 0; c < width; ++c) sums[c] += static_cast<Sum>(in[c]) - out_of[c];
      } else if (enters) {
        const std::uint8_t* in = row_at(i + r + 1);
        for (std::uint32_t c = 0; c < width; ++c) sums[c] += in[c];
      } else if (leaves) {
        const std::uint8_t* out_of = row_at(i - r);
        for (std::uint32_t c = 0; c < width; ++c) sums[c] -= out_of[c];
      }
    }
    return out;
  }
  for (std::size_t line = 0; line < lines; ++line) {
    const std::uint8_t* in = mask.data() + line * line_step;
    std::uint8_t* target = out.data() + line * line_step;
    Sum sum = 0;
    for (std::int64_t j = 0; j <= std::min(r, length - 1); ++j) sum += in[j];
    // Before the window is full on the left, while it is whole, and where it runs off the right.
    const std::int64_t whole_from = std::min(r, length), whole_to = std::max(whole_from, length - r - 1);
    std::int64_t i = 0;
    for (; i < whole_from; ++i) {
      target[i] = divide(sum);
      if (i + r + 1 < length) sum += in[i + r + 1];
    }
    for (; i < whole_to; ++i) {
      target[i] = divide(sum);
      sum += static_cast<Sum>(in[i + r + 1]) - in[i - r];
    }
    for (; i < length; ++i) {
      target[i] = divide(sum);
      if (i + r + 1 < length) sum += in[i + r + 1];
      if (i - r >= 0) sum -= in[i - r];
    }
  }
  return out;
}

}  // namespace

Mask box_blur(const Mask& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius, bool horizontal) {
  if (radius == 0 || width == 0 || height == 0) return mask;
  // 32-bit sums for every line up to 16 million samples.
  const std::uint64_t length = horizontal ? width : height;
  if (length * 255 <= std::numeric_limits<std::uint32_t>::max()) {
    return blur_lines<std::uint32_t>(mask, width, height, radius, horizontal);
  }
  return blur_lines<std::uint64_t>(mask, width, height, radius, horizontal);
}

namespace {

// The first non-zero byte from `from` on (or `end`), skipping empty stretches eight bytes at once.
const std::uint8_t* find_set(const std::uint8_t* from, const std::uint8_t* end) {
  for (std::uint64_t word = 0; end - from >= 8; from += 8) {
    std::memcpy(&word, from, 8);
    if (word != 0) break;
  }
  while (from < end && *from == 0) ++from;
  return from;
}

// The first zero byte from `from` on (or `end`), skipping eight bytes at once while none is zero.
const std::uint8_t* find_clear(const std::uint8_t* from, const std::uint8_t* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  for (std::uint64_t word = 0; end - from >= 8; from += 8) {
    std::memcpy(&word, from, 8);
    if (((word - kOnes) & ~word & kHighs) != 0) break;  // some byte is zero
  }
  while (from < end && *from != 0) ++from;
  return from;
}

}  // namespace

void append_row_rects(const std::uint8_t* line, std::uint32_t width, std::uint32_t row,
                      std::vector<platform::RegionRect>& rects) {
  std::uint32_t i = 0;
  while (i < width) {
    i = static_cast<std::uint32_t>(find_set(line + i, line + width) - line);
    if (i == width) break;
    const std::uint32_t start = i;
    i = static_cast<std::uint32_t>(find_clear(line + i, line + width) - line);
    const auto left = static_cast<std::int32_t>(start);
    const auto right = static_cast<std::int32_t>(i);
    const auto top = static_cast<std::int32_t>(row);
    if (!rects.empty() && rects.back().left == left && rects.back().right == right && rects.back().bottom == top) {
      rects.back().bottom = top + 1;
    } else {
      rects.push_back({left, top, right, top + 1});
    }
  }
}

std::vector<platform::RegionRect> mask_region_rects(const Mask& mask, std::uint32_t width, std::uint32_t height) {
  std::vector<platform::RegionRect> rects;
  for (std::uint32_t row = 0; row < height; ++row) {
    append_row_rects(mask.data() + static_cast<std::size_t>(row) * width, width, row, rects);
  }
  return rects;
}

std::vector<std::uint8_t> region_data(std::span<const platform::RegionRect> rects) {
  std::vector<std::uint8_t> data;
  data.reserve(32 + 16 * rects.size());
  const auto put = [&data](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  const auto put_rect = [&put](const platform::RegionRect& rect) {
    put(static_cast<std::uint32_t>(rect.left));
    put(static_cast<std::uint32_t>(rect.top));
    put(static_cast<std::uint32_t>(rect.right));
    put(static_cast<std::uint32_t>(rect.bottom));
  };
  platform::RegionRect bounds;
  if (!rects.empty()) {
    bounds = {rects.front().left, rects.front().top, rects.front().right, rects.back().bottom};
    for (const auto& rect : rects) {
      bounds.left = std::min(bounds.left, rect.left);
      bounds.right = std::max(bounds.right, rect.right);
    }
  }
  put(32);
  put(1);
  put(static_cast<std::uint32_t>(rects.size()));
  put(static_cast<std::uint32_t>(16 * rects.size()));
  put_rect(bounds);
  for (const auto& rect : rects) put_rect(rect);
  return data;
}

tl::expected<platform::RegionHandle, std::string> build_island_region(const Mask& mask, std::uint32_t width,
                                                                      std::uint32_t height) {
  return region_of_rects(mask_region_rects(mask, width, height));
}

tl::expected<platform::RegionHandle, std::string> region_of_rects(std::span<const platform::RegionRect> rects) {
  const auto region = platform::system_gdi().create_region(region_data(rects));
  if (!region) return tl::unexpected(std::string(kRegionAllocationText));
  return *region;
}

}  // namespace quillet::island_shape
