// flock-based lock files. flock locks belong to the open file description, so a second open()
// of the same file, even in this process, conflicts with the first.
#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.hpp"
#include "unique_fd.hpp"

namespace platform {

tl::expected<LockFile, std::string> LockFile::acquire(const std::filesystem::path& path) {
  // O_CLOEXEC: a spawned program must not keep the lock alive after we release it.
  detail::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return tl::unexpected(base::last_os_error_text());
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return tl::unexpected(base::last_os_error_text());
  }
  return LockFile(fd.release());
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { release(); }

void LockFile::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace platform
