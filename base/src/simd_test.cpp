#include "base/simd.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace base::simd {
namespace {

// Equal bit for bit, or both NaN.
bool same(float a, float b) {
  std::uint32_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y || (std::isnan(a) && std::isnan(b));
}

// Lanes the scalar functions treat with care: signed zeros, halves, the edge of whole floats,
// infinities, NaN and a spread of ordinary values.
std::vector<float> inputs() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {0.0F,       -0.0F,       0.5F,       -0.5F,       0.99999994F, -0.99999994F, 1.0F,
                          -1.0F,      2.5F,        -2.5F,      8388607.5F,  -8388607.5F, 8388608.0F,   -8388609.0F,
                          1e-30F,     -1e-30F,     1e30F,      -1e30F,      inf,         -inf,         std::nanf(""),
                          65536.75F, -3.25F,      0.25F};
  for (int k = -2000; k <= 2000; ++k) v.push_back(static_cast<float>(k) * 0.37F);
  while (v.size() % kLanes != 0) v.push_back(0.125F);
  return v;
}

TEST(Simd, EveryLaneIsTheScalarFunction) {
  const auto values = inputs();
  const f32x8 quarter = splat(0.25F), zero = splat(0.0F), one = splat(1.0F);
  for (std::size_t at = 0; at < values.size(); at += kLanes) {
    const f32x8 v = load(&values[at]);
    float floors[kLanes], roots[kLanes], mins[kLanes], maxs[kLanes], clamps[kLanes];
    store(floors, floor(v));
    store(roots, sqrt(v));
    store(mins, min(v, quarter));
    store(maxs, max(quarter, v));
    store(clamps, clamp(v, zero, one));
    for (int l = 0; l < kLanes; ++l) {
      const float x = values[at + static_cast<std::size_t>(l)];
      EXPECT_TRUE(same(floors[l], std::floor(x))) << x << ": " << floors[l];
      EXPECT_TRUE(same(roots[l], std::sqrt(x))) << x;
      EXPECT_TRUE(same(mins[l], std::min(x, 0.25F))) << x;
      EXPECT_TRUE(same(maxs[l], std::max(0.25F, x))) << x;
      EXPECT_TRUE(same(clamps[l], std::clamp(x, 0.0F, 1.0F))) << x;
    }
  }
}

TEST(Simd, MasksSelectAndReduceByLane) {
  const float a[kLanes] = {1, 2, 3, 4, 5, 6, 7, 8};
  const f32x8 v = load(a);
  const mask8 odd = (v == 1.0F) | (v == 3.0F) | (v == 5.0F) | (v == 7.0F);
  float picked[kLanes];
  store(picked, select(odd, v, -v));
  for (int l = 0; l < kLanes; ++l) EXPECT_EQ(picked[l], l % 2 == 0 ? a[l] : -a[l]);
  EXPECT_TRUE(any(v > 7.5F));  // the last lane only
  EXPECT_FALSE(any(v > 8.0F));
  std::int32_t ints[kLanes];
  store(ints, to_int(v * 2.0F + 0.5F));
  EXPECT_EQ(ints[7], 16);
  EXPECT_EQ(v[5], 6.0F);
}

}  // namespace
}  // namespace base::simd
