// Standard streams on POSIX.
#include "platform/console.hpp"

#include <unistd.h>

namespace platform {

NativeHandle standard_input() { return STDIN_FILENO; }

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace platform
