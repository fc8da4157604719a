// Exclusive lock files: an open descriptor holding flock(LOCK_EX). The lock conflicts with any
// other open of the same file, in this process or another, and ends when the descriptor is
// closed or the process exits. Spawned programs never inherit it.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform {

class LockFile {
 public:
  // Opens (creating if missing, never truncating) and locks the file without waiting. The
  // folder must exist. Fails with the OS error text, as a rule because another holder has it.
  static tl::expected<LockFile, std::string> acquire(const std::filesystem::path& path);

  LockFile() = default;
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  bool held() const { return fd_ >= 0; }
  // Closes the descriptor, which releases the lock.
  void release();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
