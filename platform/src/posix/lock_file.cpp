// flock-based lock files. flock locks belong to the open file description, so a second open()
// of the same file, even in this process, conflicts with the first.
#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.hpp"
#include "base/try.hpp"

namespace platform {

namespace {

// Whether `path` still names the open file: false when a holder removed it before releasing.
tl::expected<bool, std::string> names_file(const std::filesystem::path& path, int file) {
  struct stat held {};
  struct stat named {};
  if (::fstat(file, &held) != 0) return tl::unexpected(base::last_os_error_text());
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return tl::unexpected(base::last_os_error_text());
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

tl::expected<LockFile, std::string> LockFile::acquire(const std::filesystem::path& path) {
  // A removed file is replaced by the next opener; a few rounds cover holders that come and go.
  for (int round = 0; round < 8; ++round) {
    // O_CLOEXEC: a spawned program must not keep the lock alive after we release it.
    Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) return tl::unexpected(base::last_os_error_text());
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return tl::unexpected(base::last_os_error_text());
    }
    auto current = names_file(path, file.get());
    if (!current) return tl::unexpected(std::move(current.error()));
    if (*current) return LockFile(std::move(file));
  }
  return base::fail("the lock file keeps being removed: " + path.string());
}

void LockFile::remove_and_release(const std::filesystem::path& path) {
  if (file_.valid()) (void)::unlink(path.c_str());
  file_.reset();
}

tl::expected<bool, std::string> try_lock_shared(NativeHandle file) {
  while (::flock(file, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return tl::unexpected(base::last_os_error_text());
  }
  return true;
}

}  // namespace platform
