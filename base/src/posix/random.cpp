// Random bytes from getrandom(2), which can be interrupted or, for large requests, return
// fewer bytes than asked: it is called until the buffer is full.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/os_error.hpp"
#include "base/random.hpp"

namespace base {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "getrandom failed: %s\n", last_os_error_text().c_str());
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace base
