/*
 * Checks the vector operations against plain scalar arithmetic, lane by lane. Float operations run
 * over a table of edge cases followed by an even sweep, byte searches over every match position in
 * short buffers, and integer operations over pseudo-random lanes from a fixed seed. The lane tests
 * load arrays into vectors, apply an operation, and store or index the result to compare it with
 * the scalar answer.
 */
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
  // Bits are compared because == would call 0.0F and -0.0F equal. NaN pairs are accepted whatever
  // their sign and payload, which can differ between two ways of computing the same invalid
  // result.
  std::uint32_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y || (std::isnan(a) && std::isnan(b));
}

// Lanes the scalar functions treat with care: signed zeros, halves, the edge of whole floats,
// infinities, NaN and a spread of ordinary values.
std::vector<float> inputs() {
  const float inf = std::numeric_limits<float>::infinity();
  // 8388608 is 2^23, from where a float has no fraction bits left, so 8388607.5 is the largest
  // float with a fraction. 0.99999994 is the largest float below 1.
  std::vector<float> v = {0.0F,       -0.0F,       0.5F,       -0.5F,       0.99999994F, -0.99999994F, 1.0F,
                          -1.0F,      2.5F,        -2.5F,      8388607.5F,  -8388607.5F, 8388608.0F,   -8388609.0F,
                          1e-30F,     -1e-30F,     1e30F,      -1e30F,      inf,         -inf,         std::nanf(""),
                          65536.75F, -3.25F,      0.25F};
  // The table's 24 values and these 4001 make 4025; with eight lanes the padding below adds seven,
  // so that the last full load stays inside the vector.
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
    // Operand order matters for NaN: std::min(x, 0.25F) returns x, while std::max(0.25F, x)
    // returns 0.25. The vector calls take their operands in the same order as the scalar ones.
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
  // Lanes 0, 2, 4 and 6 are set, so select gives 1, -2, 3, -4 and so on.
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

TEST(Simd, ByteSearchFindsTheFirstMatchAtAnyOffset) {
  // Every length up to three vectors and a bit, the match at every place or nowhere.
  for (std::size_t length = 0; length <= 50; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      std::vector<std::uint8_t> zeros(length, 0), fulls(length, 255);
      // With at == length both buffers stay uniform, and each search must return its end pointer,
      // whose offset is again length.
      if (at < length) {
        zeros[at] = 255;
        fulls[at] = 0;
      }
      const std::uint8_t* z = zeros.data();
      const std::uint8_t* f = fulls.data();
      EXPECT_EQ(find_equal(z, z + length, 255) - z, static_cast<std::ptrdiff_t>(at)) << length << " " << at;
      EXPECT_EQ(find_other(z, z + length, 0) - z, static_cast<std::ptrdiff_t>(at)) << length << " " << at;
      EXPECT_EQ(find_equal(f, f + length, 0) - f, static_cast<std::ptrdiff_t>(at)) << length << " " << at;
      EXPECT_EQ(find_other(f, f + length, 255) - f, static_cast<std::ptrdiff_t>(at)) << length << " " << at;
    }
  }
}

TEST(Simd, ByteLanesAreTheScalarArithmetic) {
  std::uint32_t state = 7;
  // Unsigned overflow wraps, which this generator relies on. Callers shift the result right
  // because its low bits repeat with short periods.
  const auto next = [&state] { return state = state * 1103515245 + 12345; };
  for (int round = 0; round < 2000; ++round) {
    std::uint16_t a[8], b[8], lo[4], hi[4];
    std::uint8_t bytes[8], stored[8];
    double d[4];
    for (int l = 0; l < 8; ++l) {
      a[l] = static_cast<std::uint16_t>(next() >> 16);
      b[l] = static_cast<std::uint16_t>(next() >> 16);
      bytes[l] = static_cast<std::uint8_t>(next() >> 24);
    }
    for (int l = 0; l < 4; ++l) {
      // Fifteen bits remain, at most 32767, so the value fits a 16-bit lane whether signed or
      // unsigned and narrowing must keep it.
      lo[l] = static_cast<std::uint16_t>(next() >> 17);
      hi[l] = static_cast<std::uint16_t>(next() >> 17);
      // At most 24 bits divided by 256: exact in a double, mostly with a fraction, so the
      // conversion has to truncate.
      d[l] = static_cast<double>(next() >> 8) / 256.0;
    }
    const u16x8 products = mul_high(load_u16(a), load_u16(b));
    const u16x8 widened = load_bytes(bytes);
    store_bytes(stored, widened);
    const u16x8 narrowed = narrow(i32x4{lo[0], lo[1], lo[2], lo[3]}, i32x4{hi[0], hi[1], hi[2], hi[3]});
    const i32x4 whole = to_int(load(d), load(d + 2));
    std::uint32_t argb[8];
    // Different shifts expose swapped channels: byte 200 gives 200, 100, 50, 25, packed as
    // 0xC8643219.
    store_argb(argb, widened, widened >> 1, widened >> 2, widened >> 3);
    for (int l = 0; l < 8; ++l) {
      // Widened first, because two uint16_t operands would promote to int and 65535 * 65535
      // overflows it.
      EXPECT_EQ(products[l], (std::uint32_t{a[l]} * b[l]) >> 16);
      EXPECT_EQ(widened[l], bytes[l]);
      EXPECT_EQ(stored[l], bytes[l]);
      EXPECT_EQ(narrowed[l], l < 4 ? lo[l] : hi[l - 4]);
      const std::uint32_t v = bytes[l];
      EXPECT_EQ(argb[l], v << 24 | (v >> 1) << 16 | (v >> 2) << 8 | v >> 3);
      // Keeps x within 0 to 65025, the range of a product of two bytes.
      const std::uint32_t x = std::uint32_t{a[l]} % (255 * 255 + 1);
      EXPECT_EQ(div255(splat_u16(static_cast<std::uint16_t>(x)))[0], x / 255);
    }
    for (int l = 0; l < 4; ++l) EXPECT_EQ(whole[l], static_cast<std::int32_t>(d[l]));
  }
}

}  // namespace
}  // namespace base::simd
