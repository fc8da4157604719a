// Shadow row kernels: portable vectors everywhere, AVX2 where base/simd.hpp allows it and the
// processor has it.
#include "shadow_runs.hpp"

#include <algorithm>

#include "base/simd.hpp"

#if defined(QUILLET_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace quillet::island_shape {
namespace {

// Paints, blends and fills rows of pixels by letting the widest kernel take whole blocks from the
// front and narrower code finish the tail. Each block kernel returns the index of the first
// element it left undone, and the public functions carry on from there. Painting goes through AVX2
// in sixteens, the portable vectors in eights and then the scalar loop, so with AVX2 a run of 30
// pixels splits into 16, 8 and 6. The AVX2 kernels are entered only after has_avx2() has answered
// yes, since their instructions would fault on a processor without them.
void paint_scalar(const ShadowRun& run, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < count; ++i) {
    const double shade = (run.upper[i] * (1.0 - run.fv) + run.lower[i] * run.fv) * run.k;
    // The clamp must come before the cast: converting a double beyond the range of uint8_t is
    // undefined. The fraction is dropped, so 254.9 gives 254.
    const std::uint32_t s = static_cast<std::uint8_t>(shade >= 255.0 ? 255.0 : shade);
    const std::uint32_t gi = run.colour[i];
    // With g = 0 the shape's coverage hides the shadow: c = 255 gives alpha 0, c = 0 gives s. With
    // g = 100 and s = 51 the shadow adds 155 × 51 / 255 = 31, for an alpha of 131.
    const std::uint32_t under = gi > 0 ? gi : run.cover[i];
    const std::uint32_t alpha = std::min<std::uint32_t>(255, gi + (255 - under) * s / 255);
    run.out[i] = pack_argb(run.red[i] * gi / 255, run.green[i] * gi / 255, run.blue[i] * gi / 255, alpha);
  }
}

// Starts at the run's first pixel and returns how many it painted, a multiple of eight. The caller
// must finish the rest.
std::size_t paint_vector(const ShadowRun& run, std::size_t count) {
  namespace simd = base::simd;
  const double w0 = 1.0 - run.fv, w1 = run.fv, k = run.k;
  const auto shade2 = [&](std::size_t i) {
    return simd::min((simd::load(run.upper + i) * w0 + simd::load(run.lower + i) * w1) * k, 255.0);
  };
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Four pairs of doubles become eight 16-bit lanes. The clamp to 255 has already been applied,
    // so the narrowing loses nothing.
    const simd::u16x8 sv = simd::narrow(simd::to_int(shade2(i), shade2(i + 2)), simd::to_int(shade2(i + 4), shade2(i + 6)));
    const simd::u16x8 cv = simd::load_bytes(run.cover + i), gv = simd::load_bytes(run.colour + i);
    const simd::u16x8 under = simd::select(reinterpret_cast<simd::u16x8>(gv > 0), gv, cv);
    // Products reach at most 255 × 255 = 65025, which still fits an unsigned 16-bit lane.
    const simd::u16x8 alpha = simd::min(gv + simd::div255((255 - under) * sv), simd::splat_u16(255));
    simd::store_argb(run.out + i, alpha, simd::div255(simd::load_bytes(run.red + i) * gv),
                     simd::div255(simd::load_bytes(run.green + i) * gv), simd::div255(simd::load_bytes(run.blue + i) * gv));
  }
  return i;
}

#if defined(QUILLET_SIMD_AVX2)

// The helpers carry the same target as their callers, because the compiler refuses to inline a
// function whose instruction set the caller lacks.
#define QUILLET_AVX2 __attribute__((target("avx2"), always_inline)) inline

QUILLET_AVX2 __m128i shade4(const double* upper, const double* lower, __m256d w0, __m256d w1, __m256d k) {
  // Multiply and add stay separate so that they round as the scalar expression does; a fused step
  // rounds once and could truncate to another byte.
  const __m256d blend = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(upper), w0), _mm256_mul_pd(_mm256_loadu_pd(lower), w1));
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(blend, k), _mm256_set1_pd(255.0)));
}

QUILLET_AVX2 __m256i widen16(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// x / 255 rounded down, for x up to 255 × 255.
QUILLET_AVX2 __m256i div255(__m256i x) {
  // Exact without a division: 254 gives 255 >> 8 = 0, 255 gives 256 >> 8 = 1, and 65025 gives
  // (65025 + 1 + 254) >> 8 = 255. The largest sum, 65280, does not overflow the lane.
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

__attribute__((target("avx2"))) std::size_t paint_avx2(const ShadowRun& run, std::size_t count) {
  const __m256d w0 = _mm256_set1_pd(1.0 - run.fv), w1 = _mm256_set1_pd(run.fv), k = _mm256_set1_pd(run.k);
  const __m256i full = _mm256_set1_epi16(255);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i s0 = _mm_packs_epi32(shade4(run.upper + i, run.lower + i, w0, w1, k),
                                       shade4(run.upper + i + 4, run.lower + i + 4, w0, w1, k));
    const __m128i s1 = _mm_packs_epi32(shade4(run.upper + i + 8, run.lower + i + 8, w0, w1, k),
                                       shade4(run.upper + i + 12, run.lower + i + 12, w0, w1, k));
    // The upper half comes first in the argument list. Joining two 128-bit packs keeps the pixels
    // in order, where a 256-bit pack would interleave the halves.
    const __m256i sv = _mm256_set_m128i(s1, s0);
    const __m256i cv = widen16(run.cover + i), gv = widen16(run.colour + i);
    const __m256i under = _mm256_blendv_epi8(gv, cv, _mm256_cmpeq_epi16(gv, _mm256_setzero_si256()));
    const __m256i alpha =
        _mm256_min_epu16(_mm256_add_epi16(gv, div255(_mm256_mullo_epi16(_mm256_sub_epi16(full, under), sv))), full);
    const __m256i r = div255(_mm256_mullo_epi16(widen16(run.red + i), gv));
    const __m256i g = div255(_mm256_mullo_epi16(widen16(run.green + i), gv));
    const __m256i b = div255(_mm256_mullo_epi16(widen16(run.blue + i), gv));
    // Blue sits below green here and red below alpha in the next line, so interleaving the 16-bit
    // lanes yields 0xAARRGGBB in each 32-bit pixel.
    const __m256i gb = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
    const __m256i ar = _mm256_or_si256(r, _mm256_slli_epi16(alpha, 8));
    // The unpacks work within each 128-bit half: pixels 0–3 and 8–11, then 4–7 and 12–15.
    const __m256i low = _mm256_unpacklo_epi16(gb, ar), high = _mm256_unpackhi_epi16(gb, ar);
    // 0x20 joins the two lower halves, pixels 0–7, and 0x31 the two upper ones, pixels 8–15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(run.out + i), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(run.out + i + 8), _mm256_permute2x128_si256(low, high, 0x31));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t blend_avx2(const double* samples, const std::int32_t* x0,
                                                       const std::int32_t* x1, const double* w0, const double* w1,
                                                       double* values, std::size_t from, std::size_t to) {
  // The masked gather: GCC 12 warns of the plain one's undefined start value.
  const __m256d zero = _mm256_setzero_pd(), all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  std::size_t i = from;
  for (; i + 4 <= to; i += 4) {
    const __m128i at0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + i));
    const __m128i at1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + i));
    // The scale of 8 is the size of a double. The mask selects all four lanes, so the zeros never
    // reach the result.
    const __m256d a = _mm256_mask_i32gather_pd(zero, samples, at0, all, 8);
    const __m256d b = _mm256_mask_i32gather_pd(zero, samples, at1, all, 8);
    _mm256_storeu_pd(values + i,
                     _mm256_add_pd(_mm256_mul_pd(a, _mm256_loadu_pd(w0 + i)), _mm256_mul_pd(b, _mm256_loadu_pd(w1 + i))));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t fill_avx2(std::uint32_t* out, std::size_t count, std::uint32_t value) {
  const __m256i pixels = _mm256_set1_epi32(static_cast<int>(value));
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
  return i;
}

#undef QUILLET_AVX2

#endif

}  // namespace

void paint_shadow_run(const ShadowRun& run, std::size_t count) {
  std::size_t done = 0;
#if defined(QUILLET_SIMD_AVX2)
  if (base::simd::has_avx2()) done = paint_avx2(run, count);
#endif
  // After the AVX2 kernel at most 15 pixels are left, so this adds one block at most; without AVX2
  // it takes the bulk of the run.
  if (count - done >= 8) {
    // paint_vector counts from zero, so each pointer moves on by the pixels done. paint_scalar
    // takes a start index and gets the original run.
    const ShadowRun rest{run.upper + done, run.lower + done, run.fv, run.k, run.cover + done, run.colour + done,
                         run.red + done, run.green + done, run.blue + done, run.out + done};
    done += paint_vector(rest, count - done);
  }
  paint_scalar(run, done, count);
}

void blend_columns(const double* samples, const std::int32_t* x0, const std::int32_t* x1, const double* w0,
                   const double* w1, double* values, std::size_t from, std::size_t to) {
#if defined(QUILLET_SIMD_AVX2)
  // Moving `from` itself makes the scalar loop start at the first column not yet blended.
  if (base::simd::has_avx2()) from = blend_avx2(samples, x0, x1, w0, w1, values, from, to);
#endif
  for (std::size_t i = from; i < to; ++i) values[i] = samples[x0[i]] * w0[i] + samples[x1[i]] * w1[i];
}

void fill_pixels(std::uint32_t* out, std::size_t count, std::uint32_t value) {
  std::size_t done = 0;
#if defined(QUILLET_SIMD_AVX2)
  if (base::simd::has_avx2()) done = fill_avx2(out, count, value);
#endif
  std::fill(out + done, out + count, value);
}

}  // namespace quillet::island_shape
