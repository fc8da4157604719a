// SHA-256 blocks with the x86 SHA extensions (SHA-NI), several times faster than the portable
// code; chosen at run time, so the same program runs on processors without them.
#include "sha256_blocks.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUILLET_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace base::detail {

#ifdef QUILLET_SHA256_X86

bool sha256_x86_available() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// Lanes are named from the highest down: "ABEF" holds A in lane 3 and F in lane 0.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_x86_blocks(Sha256State& state_words,
                                                                   const std::uint8_t* data,
                                                                   std::size_t blocks) {
  std::uint32_t* const state = state_words.data();
  const std::uint32_t* const round_constants = kSha256Rounds.data();
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[16];
    for (int group = 0; group < 16; ++group) {
      if (group < 4) {
        w[group] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byte_swap);
      } else {
        // W[t-16] + s0(W[t-15]), then + W[t-7], then + s1(W[t-2]).
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w[group - 4], w[group - 3]),
                                              _mm_alignr_epi8(w[group - 1], w[group - 2], 4));
        w[group] = _mm_sha256msg2_epu32(partial, w[group - 1]);
      }
      __m128i message = _mm_add_epi32(
          w[group], _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * group)));
      // Two rounds each; the halves swap roles, so after four rounds they hold ABEF and CDGH again.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#else

bool sha256_x86_available() { return false; }

void sha256_x86_blocks(Sha256State&, const std::uint8_t*, std::size_t) {}

#endif

}  // namespace base::detail
