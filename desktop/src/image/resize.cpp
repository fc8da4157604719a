// The two resamplers: box through stb_image_resize, Lanczos-3 as a separable filter that keeps
// only the few horizontally filtered rows the current output row needs.
#include "image/resize.hpp"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillet::image {

namespace {

const std::string kNoMemory = "not enough memory to resize the image";

// Relies on alpha being the last channel: index 1 of two channels, 3 of four, and -1 when there is
// none.
int alpha_index(ColorType color) { return has_alpha(color) ? static_cast<int>(channel_count(color)) - 1 : -1; }

}  // namespace

// Given an alpha index and no flags, stb weights colour by alpha while filtering and divides it
// out afterwards. The linear colour space makes it average the samples as stored, with no gamma
// step. Both row strides are passed in bytes, also for 16-bit samples.
tl::expected<Image, std::string> resize_box(const Image& image, std::uint32_t width, std::uint32_t height) {
  auto out = allocate_image(width, height, image.color);
  if (!out) return tl::unexpected(kNoMemory);
  const int channels = static_cast<int>(channel_count(image.color));
  const int alpha = alpha_index(image.color) < 0 ? STBIR_ALPHA_CHANNEL_NONE : alpha_index(image.color);
  int ok = 0;
  if (is_16_bit(image.color)) {
    ok = stbir_resize_uint16_generic(reinterpret_cast<const stbir_uint16*>(image.pixels.data()),
                                     static_cast<int>(image.width), static_cast<int>(image.height),
                                     static_cast<int>(image.row_bytes()),
                                     reinterpret_cast<stbir_uint16*>(out->pixels.data()), static_cast<int>(width),
                                     static_cast<int>(height), static_cast<int>(out->row_bytes()), channels, alpha, 0,
                                     STBIR_EDGE_CLAMP, STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
  } else {
    ok = stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width),
                                    static_cast<int>(image.height), static_cast<int>(image.row_bytes()),
                                    out->pixels.data(), static_cast<int>(width), static_cast<int>(height),
                                    static_cast<int>(out->row_bytes()), channels, alpha, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
  }
  if (!ok) return tl::unexpected(kNoMemory);
  return std::move(*out);
}

namespace {

// This is sinc(x) × sinc(x / 3) with the two denominators merged. Near 0 the quotient would be 0 /
// 0, so its limit 1 is returned directly. Between 1 and 2 the result is negative, about -0.135 at
// 1.5, which is why filtered values can leave the range 0 to 1 and store_row has to clamp them.
double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position, the first source position and the normalised weights of the
// source positions from there on.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  // The fixed stride lets position o start at o × stride. Slots from count[o] on stay zero and are
  // not read.
  std::vector<float> weights;  // `stride` per output position
  std::uint32_t stride = 0;
};

// Both lengths must be at least 1. When shrinking, the filter is stretched by 1 / scale so that it
// covers all the source pixels that fold into one output pixel; when enlarging it keeps its
// natural reach of 3. Going from 400 to 100 gives scale 0.25, support 12 and stride 26. Output 50
// is then centred on 201.5 and takes the 24 sources 190 to 213.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(out) / in;
  const double widen = std::min(1.0, scale);
  const double support = 3.0 / widen;
  Taps taps;
  taps.stride = static_cast<std::uint32_t>(std::ceil(support * 2)) + 2;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(std::size_t{out} * taps.stride, 0.0f);
  for (std::uint32_t o = 0; o < out; ++o) {
    // The two halves map pixel centres to pixel centres. Without them the result would shift
    // against the source, by 1.5 source pixels at a reduction to a quarter.
    const double center = (o + 0.5) / scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::ceil(center - support)));
    const auto hi = static_cast<std::int64_t>(std::min(static_cast<double>(in) - 1, std::floor(center + support)));
    // Keeps the first tap inside the source, so that together with the limit on hi no index passes
    // in - 1.
    const auto first = static_cast<std::uint32_t>(std::min<std::int64_t>(lo, in - 1));
    std::uint32_t count = hi >= lo ? static_cast<std::uint32_t>(hi - lo + 1) : 1;
    count = std::min(count, taps.stride);
    double sum = 0;
    float* weights = &taps.weights[std::size_t{o} * taps.stride];
    for (std::uint32_t t = 0; t < count; ++t) {
      const double w = lanczos3((first + t - center) * widen);
      weights[t] = static_cast<float>(w);
      sum += w;
    }
    if (std::abs(sum) < 1e-12) {
      // A centre that falls between taps of zero weight: take the nearest pixel.
      std::fill(weights, weights + count, 0.0f);
      weights[0] = 1.0f;
    } else {
      // Weights that add up to 1 leave a flat area at its own value, also at the borders where
      // part of the filter falls outside the image and is dropped.
      for (std::uint32_t t = 0; t < count; ++t) weights[t] = static_cast<float>(weights[t] / sum);
    }
    taps.first[o] = first;
    taps.count[o] = count;
  }
  return taps;
}

// The channel count is a template argument so that the inner loops have a fixed length. The
// overload below picks the instance once per row instead of once per pixel.
template <int C>
void filter_row(const float* in, float* out, const Taps& taps, std::uint32_t out_width) {
  for (std::uint32_t o = 0; o < out_width; ++o) {
    const float* weights = &taps.weights[std::size_t{o} * taps.stride];
    const float* source = in + std::size_t{taps.first[o]} * C;
    float acc[C] = {};
    for (std::uint32_t t = 0; t < taps.count[o]; ++t) {
      const float w = weights[t];
      for (int c = 0; c < C; ++c) acc[c] += w * source[t * C + c];
    }
    for (int c = 0; c < C; ++c) out[std::size_t{o} * C + c] = acc[c];
  }
}

void filter_row(int channels, const float* in, float* out, const Taps& taps, std::uint32_t out_width) {
  switch (channels) {
    case 1: return filter_row<1>(in, out, taps, out_width);
    case 2: return filter_row<2>(in, out, taps, out_width);
    case 3: return filter_row<3>(in, out, taps, out_width);
    default: return filter_row<4>(in, out, taps, out_width);
  }
}

// Source row to normalised floats, colour premultiplied by alpha.
void load_row(const Image& image, std::uint32_t y, float* out) {
  const int channels = static_cast<int>(channel_count(image.color));
  const int alpha = alpha_index(image.color);
  const std::size_t samples = std::size_t{image.width} * channels;
  if (is_16_bit(image.color)) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(image.row(y));
    for (std::size_t i = 0; i < samples; ++i) out[i] = row[i] * (1.0f / 65535.0f);
  } else {
    const std::uint8_t* row = image.row(y);
    for (std::size_t i = 0; i < samples; ++i) out[i] = row[i] * (1.0f / 255.0f);
  }
  if (alpha < 0) return;
  // A fully transparent red pixel becomes 0, 0, 0, 0 here and so adds no red to its neighbours.
  // Alpha itself is left as it was.
  for (std::size_t p = 0; p < samples; p += channels) {
    for (int c = 0; c < alpha; ++c) out[p + c] *= out[p + alpha];
  }
}

// Reverses load_row and overwrites values while doing so, so the caller has to refill the buffer
// for the next row. Alpha is clamped before colour is divided by it, and alpha 0 yields colour 0
// instead of a division by zero. Adding 0.5 before the cast rounds to nearest: 0.5 in 8 bits is
// 127.5 and is stored as 128.
void store_row(Image& image, std::uint32_t y, float* values) {
  const int channels = static_cast<int>(channel_count(image.color));
  const int alpha = alpha_index(image.color);
  const std::size_t samples = std::size_t{image.width} * channels;
  if (alpha >= 0) {
    for (std::size_t p = 0; p < samples; p += channels) {
      const float a = std::clamp(values[p + alpha], 0.0f, 1.0f);
      values[p + alpha] = a;
      for (int c = 0; c < alpha; ++c) values[p + c] = a > 0 ? values[p + c] / a : 0.0f;
    }
  }
  if (is_16_bit(image.color)) {
    auto* row = reinterpret_cast<std::uint16_t*>(image.row(y));
    for (std::size_t i = 0; i < samples; ++i) {
      row[i] = static_cast<std::uint16_t>(std::clamp(values[i], 0.0f, 1.0f) * 65535.0f + 0.5f);
    }
  } else {
    std::uint8_t* row = image.row(y);
    for (std::size_t i = 0; i < samples; ++i) {
      row[i] = static_cast<std::uint8_t>(std::clamp(values[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
}

}  // namespace

// Filters each needed source row across first, then blends those rows down into one output row.
// The working vectors throw when memory runs out, and the catch turns that into the same message
// as a failed allocate_image.
tl::expected<Image, std::string> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  auto out = allocate_image(width, height, image.color);
  if (!out) return tl::unexpected(kNoMemory);
  const int channels = static_cast<int>(channel_count(image.color));
  try {
    const Taps across = make_taps(image.width, width);
    const Taps down = make_taps(image.height, height);
    std::uint32_t ring_rows = 1;
    // The ring must hold the largest number of rows that one output row blends, or two of them
    // would share a slot.
    for (std::uint32_t y = 0; y < height; ++y) ring_rows = std::max(ring_rows, down.count[y]);
    const std::size_t filtered_row = std::size_t{width} * channels;
    std::vector<float> source_row(std::size_t{image.width} * channels);
    std::vector<float> ring(filtered_row * ring_rows);
    std::vector<float> result(filtered_row);
    std::uint32_t next_source = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t first = down.first[y];
      const std::uint32_t last = first + down.count[y] - 1;
      // next_source only moves forward, so a source row is loaded and filtered at most once. A new
      // row replaces the one ring_rows before it, which lies above first and is no longer needed.
      // From 100 rows to 50 the ring has 12 slots: output 10 blends rows 15 to 26, and output 11
      // needs 17 to 28, so rows 27 and 28 take the slots of 15 and 16.
      for (; next_source <= last; ++next_source) {
        load_row(image, next_source, source_row.data());
        filter_row(channels, source_row.data(), &ring[(next_source % ring_rows) * filtered_row], across, width);
      }
      std::fill(result.begin(), result.end(), 0.0f);
      const float* weights = &down.weights[std::size_t{y} * down.stride];
      for (std::uint32_t t = 0; t < down.count[y]; ++t) {
        const float w = weights[t];
        const float* row = &ring[((first + t) % ring_rows) * filtered_row];
        for (std::size_t i = 0; i < filtered_row; ++i) result[i] += w * row[i];
      }
      store_row(*out, y, result.data());
    }
  } catch (const std::bad_alloc&) {
    return tl::unexpected(kNoMemory);
  }
  return std::move(*out);
}

}  // namespace quillet::image
