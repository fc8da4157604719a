// Eight-lane float and integer vectors for pixel code, each two halves of the compiler's
// four-lane vector types (GCC and Clang; one SSE register a half on x86-64, whatever the target
// has elsewhere). Every operation gives in each lane exactly what the scalar expression named
// beside it gives, so vector code draws the same pixels as the scalar code it stands for (with
// floating-point contraction off in the file that uses it).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Kernels may come twice, the portable form and one for AVX2 chosen at run time, on x86-64 but
// not on 64-bit Windows: GCC spills 32-byte registers there with aligned moves to a stack that
// is only 16-byte aligned, so AVX code may fault at random.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define QUILLET_SIMD_AVX2 1
#endif

namespace base::simd {

#if defined(QUILLET_SIMD_AVX2)
inline bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

inline constexpr int kLanes = 8;

using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

// Lanes with every bit set where a comparison holds, else zero.
struct mask8 {
  i32x4 lo, hi;
};
struct i32x8 {
  i32x4 lo, hi;
};
struct f32x8 {
  f32x4 lo, hi;
  float operator[](int i) const { return i < 4 ? lo[i] : hi[i - 4]; }
};

inline f32x8 splat(float v) { return {f32x4{v, v, v, v}, f32x4{v, v, v, v}}; }
inline i32x8 splat_i(std::int32_t v) { return {i32x4{v, v, v, v}, i32x4{v, v, v, v}}; }

inline f32x8 load(const float* p) {
  f32x8 v;
  std::memcpy(&v.lo, p, sizeof v.lo);
  std::memcpy(&v.hi, p + 4, sizeof v.hi);
  return v;
}
inline void store(float* p, f32x8 v) {
  std::memcpy(p, &v.lo, sizeof v.lo);
  std::memcpy(p + 4, &v.hi, sizeof v.hi);
}
inline void store(std::int32_t* p, i32x8 v) {
  std::memcpy(p, &v.lo, sizeof v.lo);
  std::memcpy(p + 4, &v.hi, sizeof v.hi);
}
inline mask8 load_mask(const std::int32_t* p) {
  mask8 m;
  std::memcpy(&m.lo, p, sizeof m.lo);
  std::memcpy(&m.hi, p + 4, sizeof m.hi);
  return m;
}

#define QUILLET_SIMD_FLOAT_OP(op)                                                                             \
  inline f32x8 operator op(f32x8 a, f32x8 b) { return {a.lo op b.lo, a.hi op b.hi}; }                       \
  inline f32x8 operator op(f32x8 a, float s) { return {a.lo op s, a.hi op s}; }                             \
  inline f32x8 operator op(float s, f32x8 b) { return {s op b.lo, s op b.hi}; }
QUILLET_SIMD_FLOAT_OP(+)
QUILLET_SIMD_FLOAT_OP(-)
QUILLET_SIMD_FLOAT_OP(*)
QUILLET_SIMD_FLOAT_OP(/)
#undef QUILLET_SIMD_FLOAT_OP
inline f32x8 operator-(f32x8 a) { return {-a.lo, -a.hi}; }

#define QUILLET_SIMD_COMPARE(op)                                                                               \
  inline mask8 operator op(f32x8 a, f32x8 b) { return {a.lo op b.lo, a.hi op b.hi}; }                        \
  inline mask8 operator op(f32x8 a, float s) { return {a.lo op s, a.hi op s}; }                              \
  inline mask8 operator op(i32x8 a, i32x8 b) { return {a.lo op b.lo, a.hi op b.hi}; }
QUILLET_SIMD_COMPARE(<)
QUILLET_SIMD_COMPARE(>)
QUILLET_SIMD_COMPARE(<=)
QUILLET_SIMD_COMPARE(==)
#undef QUILLET_SIMD_COMPARE

inline mask8 operator&(mask8 a, mask8 b) { return {a.lo & b.lo, a.hi & b.hi}; }
inline mask8 operator|(mask8 a, mask8 b) { return {a.lo | b.lo, a.hi | b.hi}; }
inline mask8 operator^(mask8 a, mask8 b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
inline mask8 operator~(mask8 a) { return {~a.lo, ~a.hi}; }

inline i32x8 operator+(i32x8 a, std::int32_t s) { return {a.lo + s, a.hi + s}; }

inline i32x4 bits(f32x4 v) { return reinterpret_cast<i32x4>(v); }
inline f32x4 from_bits(i32x4 v) { return reinterpret_cast<f32x4>(v); }

// m ? a : b, lane by lane.
inline f32x8 select(mask8 m, f32x8 a, f32x8 b) {
  return {from_bits((m.lo & bits(a.lo)) | (~m.lo & bits(b.lo))), from_bits((m.hi & bits(a.hi)) | (~m.hi & bits(b.hi)))};
}
inline i32x8 select(mask8 m, i32x8 a, i32x8 b) { return {(m.lo & a.lo) | (~m.lo & b.lo), (m.hi & a.hi) | (~m.hi & b.hi)}; }

inline bool any(mask8 m) {
  const i32x4 either = m.lo | m.hi;
  return (either[0] | either[1] | either[2] | either[3]) != 0;
}

// std::min(a, b) and std::max(a, b): b < a ? b : a and a < b ? b : a, NaN lanes included.
inline f32x4 min(f32x4 a, f32x4 b) {
#if defined(__SSE2__)
  return _mm_min_ps(b, a);
#else
  return from_bits(((b < a) & bits(b)) | (~(b < a) & bits(a)));
#endif
}
inline f32x4 max(f32x4 a, f32x4 b) {
#if defined(__SSE2__)
  return _mm_max_ps(b, a);
#else
  return from_bits(((a < b) & bits(b)) | (~(a < b) & bits(a)));
#endif
}
inline f32x8 min(f32x8 a, f32x8 b) { return {min(a.lo, b.lo), min(a.hi, b.hi)}; }
inline f32x8 max(f32x8 a, f32x8 b) { return {max(a.lo, b.lo), max(a.hi, b.hi)}; }
// std::clamp(v, lo, hi) for lo <= hi.
inline f32x8 clamp(f32x8 v, f32x8 lo, f32x8 hi) { return max(min(v, hi), lo); }

// std::sqrt.
inline f32x4 sqrt(f32x4 v) {
#if defined(__SSE2__)
  return _mm_sqrt_ps(v);
#else
  return f32x4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}
inline f32x8 sqrt(f32x8 v) { return {sqrt(v.lo), sqrt(v.hi)}; }

// static_cast<std::int32_t> of lanes within the int32 range, and back.
inline i32x8 to_int(f32x8 v) { return {__builtin_convertvector(v.lo, i32x4), __builtin_convertvector(v.hi, i32x4)}; }
inline f32x8 to_float(i32x8 v) { return {__builtin_convertvector(v.lo, f32x4), __builtin_convertvector(v.hi, f32x4)}; }

// std::floor, signed zeros, infinities and NaN included.
inline f32x4 floor(f32x4 v) {
  const f32x4 magnitude = from_bits(bits(v) & 0x7FFFFFFF);
  const i32x4 fractional = magnitude < 8388608.0F;  // from 2^23 on every float is whole
  const f32x4 kept = from_bits(fractional & bits(v));
  const f32x4 truncated = __builtin_convertvector(__builtin_convertvector(kept, i32x4), f32x4);
  const f32x4 down = truncated - from_bits((truncated > v) & bits(f32x4{1.0F, 1.0F, 1.0F, 1.0F}));
  // A whole zero keeps the input's sign, as -0.0 floors to -0.0.
  const i32x4 with_sign = bits(down) | (bits(v) & INT32_MIN & (down == 0.0F));
  return from_bits((fractional & with_sign) | (~fractional & bits(v)));
}
inline f32x8 floor(f32x8 v) { return {floor(v.lo), floor(v.hi)}; }

// Two doubles (one SSE register), for pixel arithmetic in double precision.
using f64x2 = double __attribute__((vector_size(16)));
using i32x2 = std::int32_t __attribute__((vector_size(8)));

inline f64x2 load(const double* p) {
  f64x2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// v < hi ? v : hi (std::min(v, hi) for all but NaN lanes, which give hi).
inline f64x2 min(f64x2 v, double hi) {
#if defined(__SSE2__)
  return _mm_min_pd(v, f64x2{hi, hi});
#else
  return f64x2{v[0] < hi ? v[0] : hi, v[1] < hi ? v[1] : hi};
#endif
}
// static_cast<std::int32_t> of lanes within the int32 range.
inline i32x2 to_int(f64x2 v) { return __builtin_convertvector(v, i32x2); }

// Eight 16-bit lanes (one SSE register): byte arithmetic with room for products of two bytes.
using u16x8 = std::uint16_t __attribute__((vector_size(16)));
using u8x8 = std::uint8_t __attribute__((vector_size(8)));

inline u16x8 splat_u16(std::uint16_t v) { return u16x8{v, v, v, v, v, v, v, v}; }
// Eight bytes, each widened to a lane.
inline u16x8 load_bytes(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return reinterpret_cast<u16x8>(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
  u8x8 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, u16x8);
#endif
}
// m ? a : b for 16-bit lanes (m from comparing 16-bit lanes).
inline u16x8 select(u16x8 m, u16x8 a, u16x8 b) { return (m & a) | (~m & b); }
inline u16x8 min(u16x8 a, u16x8 b) { return select(reinterpret_cast<u16x8>(b < a), b, a); }
// x / 255 rounded down, for x up to 255 x 255.
inline u16x8 div255(u16x8 x) { return (x + 1 + (x >> 8)) >> 8; }
// (a × b) >> 16, lane by lane.
inline u16x8 mul_high(u16x8 a, u16x8 b) {
#if defined(__SSE2__)
  return reinterpret_cast<u16x8>(_mm_mulhi_epu16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
  using u32x8 = std::uint32_t __attribute__((vector_size(32)));
  return __builtin_convertvector((__builtin_convertvector(a, u32x8) * __builtin_convertvector(b, u32x8)) >> 16, u16x8);
#endif
}
// Eight lanes of at most 255 stored as bytes.
inline void store_bytes(std::uint8_t* p, u16x8 v) {
#if defined(__SSE2__)
  const __m128i packed = _mm_packus_epi16(reinterpret_cast<__m128i>(v), reinterpret_cast<__m128i>(v));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
#else
  const u8x8 bytes = __builtin_convertvector(v, u8x8);
  std::memcpy(p, &bytes, sizeof bytes);
#endif
}
inline u16x8 load_u16(const std::uint16_t* p) {
  u16x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_u16(std::uint16_t* p, u16x8 v) { std::memcpy(p, &v, sizeof v); }

// Pixels 0xAARRGGBB from lanes of bytes.
inline void store_argb(std::uint32_t* out, u16x8 a, u16x8 r, u16x8 g, u16x8 b) {
  const u16x8 gb = b | (g << 8), ar = r | (a << 8);
#if defined(__SSE2__)
  const __m128i low = reinterpret_cast<__m128i>(gb), high = reinterpret_cast<__m128i>(ar);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low, high));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(low, high));
#else
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint32_t>(ar[i]) << 16 | gb[i];
#endif
}

// static_cast<std::int32_t> of four doubles within the int32 range, two from each vector.
inline i32x4 to_int(f64x2 lo, f64x2 hi) {
#if defined(__SSE2__)
  return reinterpret_cast<i32x4>(_mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)));
#else
  return i32x4{static_cast<std::int32_t>(lo[0]), static_cast<std::int32_t>(lo[1]), static_cast<std::int32_t>(hi[0]),
               static_cast<std::int32_t>(hi[1])};
#endif
}
// Eight lanes of 0..32767 from two vectors of four.
inline u16x8 narrow(i32x4 lo, i32x4 hi) {
#if defined(__SSE2__)
  return reinterpret_cast<u16x8>(_mm_packs_epi32(reinterpret_cast<__m128i>(lo), reinterpret_cast<__m128i>(hi)));
#else
  return u16x8{static_cast<std::uint16_t>(lo[0]), static_cast<std::uint16_t>(lo[1]), static_cast<std::uint16_t>(lo[2]),
               static_cast<std::uint16_t>(lo[3]), static_cast<std::uint16_t>(hi[0]), static_cast<std::uint16_t>(hi[1]),
               static_cast<std::uint16_t>(hi[2]), static_cast<std::uint16_t>(hi[3])};
#endif
}

// Bit i set where byte i of the sixteen at p equals `value`.
inline std::uint32_t equal_bytes(const std::uint8_t* p, std::uint8_t value) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)))));
#else
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(p[i] == value) << i;
  return bits;
#endif
}

// The first byte from `from` on that equals `value` (find_equal) or differs from it
// (find_other), or `end`; sixteen bytes at a time.
inline const std::uint8_t* find_equal(const std::uint8_t* from, const std::uint8_t* end, std::uint8_t value) {
  for (; end - from >= 16; from += 16) {
    if (const std::uint32_t bits = equal_bytes(from, value)) return from + __builtin_ctz(bits);
  }
  while (from < end && *from != value) ++from;
  return from;
}
inline const std::uint8_t* find_other(const std::uint8_t* from, const std::uint8_t* end, std::uint8_t value) {
  for (; end - from >= 16; from += 16) {
    if (const std::uint32_t bits = equal_bytes(from, value) ^ 0xFFFFu) return from + __builtin_ctz(bits);
  }
  while (from < end && *from == value) ++from;
  return from;
}

}  // namespace base::simd
