// Random bytes from BCryptGenRandom with the system's preferred generator. It takes a 32-bit
// length, so large buffers are filled in parts.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/random.hpp"

namespace base {

void fill_random(std::span<std::uint8_t> out) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  for (std::size_t filled = 0; filled < out.size();) {
    const std::size_t part = std::min(out.size() - filled, kMostAtOnce);
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + filled, static_cast<ULONG>(part),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      std::fprintf(stderr, "BCryptGenRandom failed: status 0x%08lx\n", static_cast<unsigned long>(status));
      std::abort();
    }
    filled += part;
  }
}

}  // namespace base
