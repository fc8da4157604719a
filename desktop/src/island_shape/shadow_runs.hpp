// Row kernels of the motion shadow surface: the horizontal blend of a blur row and the shade and
// composition of a run of pixels. Eight pixels at a time with the portable vectors, sixteen or
// four where the processor has AVX2; every path gives the bytes of the scalar expressions below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::island_shape {

// A premultiplied pixel 0xAARRGGBB.
inline std::uint32_t pack_argb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return a << 24 | r << 16 | g << 8 | b;
}

// One run of shadow pixels, every pointer at the run's first pixel.
struct ShadowRun {
  const double* upper;  // horizontal blends of the blur rows above and below
  const double* lower;
  double fv;                   // weight of the lower row
  double k;                    // shadow strength, 0 to 1e6
  const std::uint8_t* cover;   // c, the shape's coverage
  const std::uint8_t* colour;  // g, the colour's coverage
  const std::uint8_t* red;
  const std::uint8_t* green;
  const std::uint8_t* blue;
  std::uint32_t* out;
};

// With s the shadow's strength, the alpha is g plus s under what g leaves, the colour
// premultiplied by g (the blends are never negative, so the cast truncates):
//   s = trunc(min(255, (upper × (1 − fv) + lower × fv) × k))
//   under = g > 0 ? g : c;  alpha = min(255, g + (255 − under) × s / 255);  rgb = colour × g / 255
void paint_shadow_run(const ShadowRun& run, std::size_t count);

// values[i] = samples[x0[i]] × w0[i] + samples[x1[i]] × w1[i] for i in [from, to).
void blend_columns(const double* samples, const std::int32_t* x0, const std::int32_t* x1, const double* w0,
                   const double* w1, double* values, std::size_t from, std::size_t to);

// std::fill of pixels, in the widest stores the processor has.
void fill_pixels(std::uint32_t* out, std::size_t count, std::uint32_t value);

}  // namespace quillet::island_shape
