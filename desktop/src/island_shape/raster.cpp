// Outline coverage, the aliased shape fill, the box blur and mask-to-region conversion.
#include "island_shape/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/simd.hpp"
#include "base/try.hpp"

#if defined(QUILLET_SIMD_AVX2)
#include <immintrin.h>
#endif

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

// A row's few crossings by insertion, many by std::sort. Crossings that compare equal (equal
// values, zeros of either sign, NaNs) give the same coverage in either order.
void sort_crossings(std::vector<double>& crossings) {
  if (crossings.size() > 16) {
    std::sort(crossings.begin(), crossings.end(), less_total);
    return;
  }
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    const double moving = crossings[i];
    std::size_t j = i;
    for (; j > 0 && less_total(moving, crossings[j - 1]); --j) crossings[j] = crossings[j - 1];
    crossings[j] = moving;
  }
}

double clamp_unit(double value, double hi) {
  if (!(value >= 0.0)) return 0.0;
  return value > hi ? hi : value;
}

}  // namespace

CoverageRows::CoverageRows(const Contours& contours, double scale, std::uint32_t width, std::uint32_t height)
    : width_(width), stamps_(static_cast<std::size_t>(width) + 2, 0), slots_(static_cast<std::size_t>(width) + 2, 0) {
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

template <class Sink>
void CoverageRows::sweep(std::uint32_t r, Sink&& sink) {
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
      sort_crossings(crossings_);
      for (std::size_t c = 0; c + 1 < crossings_.size(); c += 2) {
        const double a = clamp_unit(crossings_[c], right);
        const double b = clamp_unit(crossings_[c + 1], right);
        // a and b lie in [0, width]: truncation is their floor.
        const auto u = static_cast<std::int64_t>(a);
        const auto v = static_cast<std::int64_t>(b);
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
    sort_deltas();
    double sum = 0.0;
    std::int64_t previous = 0;
    for (const Delta& delta : deltas_) {
      if (delta.column > previous) {
        const std::uint8_t value = round_to_byte(sum * 255.0);
        const std::int64_t end = std::min<std::int64_t>(delta.column, width_);
        const std::int64_t begin = std::max<std::int64_t>(previous, 0);
        if (value != 0 && begin < end) sink(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), value);
      }
      previous = delta.column;
      sum += delta.value;
    }
  }
}

std::pair<std::uint32_t, std::uint32_t> CoverageRows::row(std::uint32_t r, std::uint8_t* line) {
  std::memset(line, 0, width_);
  std::pair<std::uint32_t, std::uint32_t> widest{0, 0};
  sweep(r, [line, &widest](std::uint32_t begin, std::uint32_t end, std::uint8_t value) {
    // Most spans are fully inside: everything to 255.
    if (value == 255) {
      std::memset(line + begin, 255, end - begin);
      if (end - begin > widest.second - widest.first) widest = {begin, end};
    } else {
      for (std::uint32_t i = begin; i < end; ++i) line[i] = std::max(line[i], value);
    }
  });
  return widest;
}

void CoverageRows::row_runs(std::uint32_t r, std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
  runs.clear();
  sweep(r, [&runs](std::uint32_t begin, std::uint32_t end, std::uint8_t) {
    if (!runs.empty() && runs.back().second == begin) {
      runs.back().second = end;
    } else {
      runs.emplace_back(begin, end);
    }
  });
  // Each shape's spans come in order, but the shapes' runs may overlap: sorted, then joined.
  if (runs.size() < 2) return;
  if (!std::is_sorted(runs.begin(), runs.end())) std::sort(runs.begin(), runs.end());
  std::size_t kept = 0;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[i].first <= runs[kept].second) {
      runs[kept].second = std::max(runs[kept].second, runs[i].second);
    } else {
      runs[++kept] = runs[i];
    }
  }
  runs.resize(kept + 1);
}

void CoverageRows::sort_deltas() {
  const std::size_t n = deltas_.size();
  std::size_t i = 1;
  while (i < n && deltas_[i - 1].column <= deltas_[i].column) ++i;
  if (i >= n) return;
  // Each delta goes to its column's list, in the order they came; the lists are read by
  // column, the few distinct columns found through a table stamped anew for every row. This
  // gives std::stable_sort's order. Columns lie in [0, width]; any other falls back to it.
  if (++generation_ == 0) {
    std::fill(stamps_.begin(), stamps_.end(), 0u);
    generation_ = 1;
  }
  columns_.clear();
  for (const Delta& delta : deltas_) {
    if (delta.column < 0 || delta.column >= static_cast<std::int64_t>(stamps_.size())) {
      std::stable_sort(deltas_.begin(), deltas_.end(), [](const Delta& a, const Delta& b) { return a.column < b.column; });
      return;
    }
    const auto c = static_cast<std::size_t>(delta.column);
    if (stamps_[c] != generation_) {
      stamps_[c] = generation_;
      slots_[c] = static_cast<std::uint32_t>(columns_.size());
      columns_.push_back({delta.column, 0});
    }
    ++columns_[slots_[c]].count;
  }
  std::sort(columns_.begin(), columns_.end(), [](const Column& a, const Column& b) { return a.column < b.column; });
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    const std::uint32_t count = columns_[k].count;
    slots_[static_cast<std::size_t>(columns_[k].column)] = start;
    start += count;
  }
  spare_deltas_.resize(n);
  for (const Delta& delta : deltas_) spare_deltas_[slots_[static_cast<std::size_t>(delta.column)]++] = delta;
  deltas_.swap(spare_deltas_);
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
  const std::uint8_t control = round_to_byte(geometry.control_opacity * 255.0);
  std::vector<double> crossings;
  // The edges a row may cross: with y growing row by row, an edge joins once y reaches its
  // lower end and leaves once y reaches its upper one; an edge with a NaN end is tried on every
  // row. Each crossing is then tested and computed as for every edge, and sorted the same.
  const bool sweep = scale > 0.0 && std::isfinite(scale);
  std::vector<std::uint32_t> by_low, active, always;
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
    const auto start = [&](std::uint32_t i) { return &contour[i]; };
    const auto end = [&](std::uint32_t i) { return &contour[(i + 1) % n]; };
    by_low.clear();
    active.clear();
    always.clear();
    if (sweep) {
      for (std::uint32_t i = 0; i < n; ++i) {
        const double a = start(i)->y, b = end(i)->y;
        if (std::isnan(a) || std::isnan(b)) {
          always.push_back(i);
        } else if (a != b) {
          by_low.push_back(i);
        }
      }
      std::sort(by_low.begin(), by_low.end(), [&](std::uint32_t i, std::uint32_t j) {
        return std::min(start(i)->y, end(i)->y) < std::min(start(j)->y, end(j)->y);
      });
    }
    std::size_t next = 0;
    const auto cross = [&](std::uint32_t i, double y) {
      const GeometryPoint& p = *start(i);
      const GeometryPoint& q = *end(i);
      if ((y < p.y) != (y < q.y)) crossings.push_back(((q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) * scale);
    };
    for (std::int64_t r = first_row; r < end_row; ++r) {
      const double y = (static_cast<double>(r) + 0.5) / scale;
      crossings.clear();
      if (sweep) {
        while (next < by_low.size() && std::min(start(by_low[next])->y, end(by_low[next])->y) <= y) {
          active.push_back(by_low[next++]);
        }
        std::erase_if(active, [&](std::uint32_t i) { return !(y < std::max(start(i)->y, end(i)->y)); });
        for (const std::uint32_t i : active) cross(i, y);
        for (const std::uint32_t i : always) cross(i, y);
      } else {
        for (std::uint32_t i = 0; i < n; ++i) cross(i, y);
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

namespace {

// floor(x / divisor) as ((x × multiplier) >> 16) >> shift for every sum x of 2 × radius + 1
// bytes; none when the sums overflow 16 bits. With multiplier = ceil(2^n / divisor) and
// e = multiplier × divisor − 2^n, x × multiplier / 2^n exceeds x / divisor by x × e / (divisor × 2^n),
// less than 1 / divisor while x × e < 2^n, which leaves the quotient's floor as it is.
struct Reciprocal {
  std::uint16_t multiplier = 0;
  std::uint16_t shift = 0;
};
std::optional<Reciprocal> exact_reciprocal(std::uint32_t divisor) {
  const std::uint64_t top = 255 * std::uint64_t{divisor};
  if (top > 65535) return std::nullopt;
  for (std::uint32_t shift = 0; shift < 16; ++shift) {
    const std::uint64_t power = std::uint64_t{1} << (16 + shift);
    const std::uint64_t multiplier = (power + divisor - 1) / divisor;
    if (multiplier > 65535) break;
    if (top * (multiplier * divisor - power) < power) {
      return Reciprocal{static_cast<std::uint16_t>(multiplier), static_cast<std::uint16_t>(shift)};
    }
  }
  return std::nullopt;
}

#if defined(QUILLET_SIMD_AVX2)

// The loops below sixteen lanes at a time; each returns how far it went.
__attribute__((target("avx2"), always_inline)) inline __m256i blur_lanes(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"), always_inline)) inline void blur_store(std::uint8_t* p, __m256i sums,
                                                                       Reciprocal reciprocal) {
  const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(reciprocal.multiplier));
  const __m256i quotients = _mm256_srl_epi16(_mm256_mulhi_epu16(sums, multiplier), _mm_cvtsi32_si128(reciprocal.shift));
  // The pack works within each 128-bit half; the permute brings the two halves' bytes together.
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(quotients, quotients), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
}

__attribute__((target("avx2"))) std::uint32_t blur_row_avx2(const std::uint8_t* padded, std::uint8_t* line,
                                                            std::uint32_t width, std::uint32_t radius,
                                                            Reciprocal reciprocal) {
  std::uint32_t i = 0;
  for (; i + 16 <= width; i += 16) {
    __m256i sum = blur_lanes(padded + i);
    for (std::uint32_t d = 1; d <= 2 * radius; ++d) sum = _mm256_add_epi16(sum, blur_lanes(padded + i + d));
    blur_store(line + i, sum, reciprocal);
  }
  return i;
}

__attribute__((target("avx2"))) std::uint32_t blur_column_row_avx2(std::uint16_t* sum, std::uint8_t* target,
                                                                   const std::uint8_t* in,
                                                                   const std::uint8_t* out_of, std::uint32_t width,
                                                                   Reciprocal reciprocal) {
  std::uint32_t c = 0;
  for (; c + 16 <= width; c += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + c));
    blur_store(target + c, v, reciprocal);
    if (in != nullptr) v = _mm256_add_epi16(v, blur_lanes(in + c));
    if (out_of != nullptr) v = _mm256_sub_epi16(v, blur_lanes(out_of + c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + c), v);
  }
  return c;
}

#endif

// Eight sums at a time in 16-bit lanes: each row's window is the sum of its 2 × radius + 1
// shifted copies of a zero-padded line (radius kept small, as the work grows with it).
void blur_rows_vector(const Mask& mask, Mask& out, std::uint32_t width, std::uint32_t height, std::uint32_t radius,
                      Reciprocal reciprocal) {
  namespace simd = base::simd;
  std::vector<std::uint8_t> padded(width + 2 * radius + 16, 0);
  std::vector<std::uint8_t> line(width + 8);
  const simd::u16x8 multiplier = simd::splat_u16(reciprocal.multiplier);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* in = mask.data() + static_cast<std::size_t>(row) * width;
    std::memcpy(padded.data() + radius, in, width);
    std::uint32_t i = 0;
#if defined(QUILLET_SIMD_AVX2)
    if (base::simd::has_avx2()) i = blur_row_avx2(padded.data(), line.data(), width, radius, reciprocal);
#endif
    for (; i < width; i += 8) {
      simd::u16x8 sum = simd::load_bytes(padded.data() + i);
      for (std::uint32_t d = 1; d <= 2 * radius; ++d) sum += simd::load_bytes(padded.data() + i + d);
      simd::store_bytes(line.data() + i, simd::mul_high(sum, multiplier) >> reciprocal.shift);
    }
    std::memcpy(out.data() + static_cast<std::size_t>(row) * width, line.data(), width);
  }
}

// Column sums kept in 16-bit lanes, eight columns at a time; a sum changes by the row entering
// and the row leaving the window, the last few columns one by one.
void blur_columns_vector(const Mask& mask, Mask& out, std::uint32_t width, std::uint32_t height,
                         std::uint32_t radius, Reciprocal reciprocal) {
  namespace simd = base::simd;
  const std::int64_t r = radius, length = height;
  const std::uint32_t whole = width / 8 * 8;
  std::vector<std::uint16_t> sums(width, 0);
  const auto row_at = [&](std::int64_t row) { return mask.data() + static_cast<std::size_t>(row) * width; };
  for (std::int64_t j = 0; j <= std::min(r, length - 1); ++j) {
    const std::uint8_t* in = row_at(j);
    for (std::uint32_t c = 0; c < width; ++c) sums[c] = static_cast<std::uint16_t>(sums[c] + in[c]);
  }
  const simd::u16x8 multiplier = simd::splat_u16(reciprocal.multiplier);
  const std::uint32_t shift = reciprocal.shift;
  for (std::int64_t i = 0; i < length; ++i) {
    std::uint8_t* target = out.data() + static_cast<std::size_t>(i) * width;
    const std::uint8_t* in = i + r + 1 < length ? row_at(i + r + 1) : nullptr;
    const std::uint8_t* out_of = i - r >= 0 ? row_at(i - r) : nullptr;
    std::uint16_t* sum = sums.data();
    std::uint32_t c = 0;
#if defined(QUILLET_SIMD_AVX2)
    if (base::simd::has_avx2()) c = blur_column_row_avx2(sum, target, in, out_of, width, reciprocal);
#endif
    for (; c < whole; c += 8) {
      simd::u16x8 v = simd::load_u16(sum + c);
      simd::store_bytes(target + c, simd::mul_high(v, multiplier) >> shift);
      if (in != nullptr) v += simd::load_bytes(in + c);
      if (out_of != nullptr) v -= simd::load_bytes(out_of + c);
      simd::store_u16(sum + c, v);
    }
    for (; c < width; ++c) {
      target[c] = static_cast<std::uint8_t>((sum[c] * std::uint32_t{reciprocal.multiplier}) >> 16 >> shift);
      if (in != nullptr) sum[c] = static_cast<std::uint16_t>(sum[c] + in[c]);
      if (out_of != nullptr) sum[c] = static_cast<std::uint16_t>(sum[c] - out_of[c]);
    }
  }
}

}  // namespace

Mask box_blur(const Mask& mask, std::uint32_t width, std::uint32_t height, std::uint32_t radius, bool horizontal) {
  if (radius == 0 || width == 0 || height == 0) return mask;
  // Small radii, the island's, take the vector paths; they give the same bytes.
  if (radius <= 16 || !horizontal) {
    if (const auto reciprocal = exact_reciprocal(2 * radius + 1)) {
      Mask out(mask.size());
      if (horizontal) {
        blur_rows_vector(mask, out, width, height, radius, *reciprocal);
      } else {
        blur_columns_vector(mask, out, width, height, radius, *reciprocal);
      }
      return out;
    }
  }
  // 32-bit sums for every line up to 16 million samples.
  const std::uint64_t length = horizontal ? width : height;
  if (length * 255 <= std::numeric_limits<std::uint32_t>::max()) {
    return blur_lines<std::uint32_t>(mask, width, height, radius, horizontal);
  }
  return blur_lines<std::uint64_t>(mask, width, height, radius, horizontal);
}

void append_row_run(std::uint32_t begin, std::uint32_t end, std::uint32_t row, std::vector<platform::RegionRect>& rects) {
  const auto left = static_cast<std::int32_t>(begin);
  const auto right = static_cast<std::int32_t>(end);
  const auto top = static_cast<std::int32_t>(row);
  if (!rects.empty() && rects.back().left == left && rects.back().right == right && rects.back().bottom == top) {
    rects.back().bottom = top + 1;
  } else {
    rects.push_back({left, top, right, top + 1});
  }
}

void append_row_rects(const std::uint8_t* line, std::uint32_t width, std::uint32_t row,
                      std::vector<platform::RegionRect>& rects) {
  std::uint32_t i = 0;
  while (i < width) {
    i = static_cast<std::uint32_t>(base::simd::find_other(line + i, line + width, 0) - line);
    if (i == width) break;
    const std::uint32_t start = i;
    i = static_cast<std::uint32_t>(base::simd::find_equal(line + i, line + width, 0) - line);
    append_row_run(start, i, row, rects);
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
  if (!region) return base::fail(kRegionAllocationText);
  return *region;
}

}  // namespace quillet::island_shape
