// Lock files: an open file holding an exclusive lock. The lock conflicts with any other open of
// the same file, in this process or another, and ends when the file is closed or the process
// exits. Spawned programs never inherit it. Also the shared lock a reader takes on an open file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "platform/descriptor.hpp"

namespace platform {

class LockFile {
 public:
  // Opens (creating if missing, never truncating) and locks the file without waiting, and makes
  // sure the path still names the locked file (a holder may have removed it). The folder must
  // exist. Fails with the OS error text, as a rule because another holder has it.
  static tl::expected<LockFile, std::string> acquire(const std::filesystem::path& path);

  LockFile() = default;
  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;

  bool held() const { return file_.valid(); }
  // Closes the file, which releases the lock.
  void release() { file_.reset(); }
  // Removes the file at `path` (this lock's own) while still holding it, then releases it. An
  // acquire that opened the removed file finds the path gone or renewed and opens it again,
  // so no two holders ever share the path.
  void remove_and_release(const std::filesystem::path& path);

 private:
  explicit LockFile(Descriptor file) : file_(std::move(file)) {}
  Descriptor file_;
};

// Takes a shared lock on an open file without waiting: false while another holder has it
// exclusively. The lock ends with the file.
tl::expected<bool, std::string> try_lock_shared(NativeHandle file);

}  // namespace platform
