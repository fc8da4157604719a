// Standard streams on POSIX.
#include "platform/console.hpp"

#include <unistd.h>

namespace platform {

// Thin wrappers over the standard streams; write_text succeeds only if both the write and the
// flush do.
NativeHandle standard_input() { return STDIN_FILENO; }

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool write_text(std::FILE* stream, std::string_view utf8) {
  const bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  // The flush stands first so that it runs even after a short write.
  return std::fflush(stream) == 0 && written;
}

}  // namespace platform
