// flock-based lock files. flock locks belong to the open file description, so a second open()
// of the same file, even in this process, conflicts with the first.
#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.hpp"

namespace platform {

tl::expected<LockFile, std::string> LockFile::acquire(const std::filesystem::path& path) {
  // O_CLOEXEC: a spawned program must not keep the lock alive after we release it.
  Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file.valid()) return tl::unexpected(base::last_os_error_text());
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return tl::unexpected(base::last_os_error_text());
  }
  return LockFile(std::move(file));
}

tl::expected<bool, std::string> try_lock_shared(NativeHandle file) {
  while (::flock(file, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return tl::unexpected(base::last_os_error_text());
  }
  return true;
}

}  // namespace platform
